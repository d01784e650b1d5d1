/*
 * Checks that the preferred languages are gathered from four locale variables in a fixed order,
 * with LANGUAGE split at its colons and the later variables appended, not overridden.
 */
#include "platform/ui_languages.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace korva::platform {
namespace {

TEST(UiLanguages, FromLocaleVariablesInOrder) {
  using List = std::vector<std::string>;
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    List expected;
  } cases[] = {
      {"de_CH:en_US",
       "fr_FR.UTF-8",
       "it_IT",
       "ja_JP",
       {"de_CH", "en_US", "fr_FR.UTF-8", "it_IT", "ja_JP"}},
      {nullptr, nullptr, nullptr, "pt_BR.UTF-8", {"pt_BR.UTF-8"}},
      {"::ko", "", nullptr, "C", {"ko", "C"}},
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    // A null in the table means unset and differs from a variable set to nothing; the third case
    // shows that empty values and empty list items are skipped.
    test::ScopedEnv env;
    auto put = [&](const char* name, const char* v) {
      if (v) {
        env.set(name, v);
      } else {
        env.unset(name);
      }
    };
    put("LANGUAGE", c.language);
    put("LC_ALL", c.lc_all);
    put("LC_MESSAGES", c.lc_messages);
    put("LANG", c.lang);
    EXPECT_EQ(preferred_ui_languages(), c.expected);
  }
}

}  // namespace
}  // namespace korva::platform
