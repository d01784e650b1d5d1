/*
 * Checks that locale names reduce to a supported language code, ignoring case and whatever follows
 * '-' or '_'.
 */
#include "core/lang.hpp"

#include <gtest/gtest.h>

namespace korva {
namespace {

TEST(NormalizeLanguageCode, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"zh", "zh-CN"}, {"zh_TW", "zh-CN"}, {"ZH-Hant", "zh-CN"},
      {"en", "en"},    {"en-US", "en"},    {"EN_gb.UTF-8", "en"},
      {"de-CH", "de"}, {"fr", "fr"},       {"it_IT", "it"},
      {"ja", "ja"},    {"es-419", "es"},   {"ko_KR", "ko"},
      {"pt-BR", {}},   {"", {}},           {"-en", {}},
      {"_", {}},       {"C", {}},          {"eng", {}},
  };
  // Every zh form gives zh-CN, and "eng" gives nullopt because the whole language part must match,
  // not just its start.
  for (const auto& c : cases) EXPECT_EQ(normalize_language_code(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korva
