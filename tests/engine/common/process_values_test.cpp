/*
 * Checks that the UI language comes from the first usable entry of a preference list, with "en" as
 * the fallback, and that the process-wide values are computed once.
 */
#include "engine/common/process_values.hpp"

#include <gtest/gtest.h>

namespace korva::engine::common {
namespace {

TEST(ProcessValues, PickUiLanguage) {
  using List = std::vector<std::string>;
  struct Case {
    List preferred;
    std::string expected;
  } cases[] = {
      {{"de-CH", "en-US"}, "de"},      {{"pt-BR"}, "en"},  {{}, "en"},
      {{"C", "zh_CN.UTF-8"}, "zh-CN"}, {{"", "ko"}, "ko"}, {{"POSIX", "pt"}, "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_ui_language(c.preferred), c.expected);
}

TEST(ProcessValues, ComputedOnceAndStable) {
  const std::string& lang = system_ui_language();
  // Comparing addresses also catches a fresh copy that merely reads the same.
  EXPECT_EQ(&lang, &system_ui_language());
  EXPECT_FALSE(lang.empty());
  const std::string& bios = bios_product_name();
  EXPECT_EQ(&bios, &bios_product_name());
  EXPECT_LE(bios.size(), 80u * 4);
}

}  // namespace
}  // namespace korva::engine::common
