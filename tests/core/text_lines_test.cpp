/*
 * Checks how for_each_line cuts text, using a helper that copies each line into a vector so that
 * order, count and empty lines are all compared.
 */
#include "core/text_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korva {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

TEST(TextLines, SplitsAtNewlinesAndDropsCarriageReturns) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // A line follows every newline, even the last, so two newlines give three lines.
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"a\r\nb\r", {"a", "b\r"}},  // a lone '\r' at the very end is data
      {"\n\n", {"", "", ""}},
      {"a\rb\n", {"a\rb", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.text), c.lines) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace korva
