#include "core/display_text.hpp"

#include <gtest/gtest.h>

namespace korva {
namespace {

TEST(CleanDisplayText, Table) {
  const std::string eighty(80, 'x');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Latitude 7420 \t", "Latitude 7420"},
      {"Think\tPad X1", "ThinkPad X1"},
      {"a\x7f"
       "b\xc2\x85"
       "c\xc2\x9f"
       "d",
       "abcd"},  // DEL and C1 controls go
      {"\xc2\xa0"
       "name\xc2\xa0",
       "name"},  // NBSP is white space
      {"", ""},
      {"\t\n\r", ""},
      {eighty + "yz", eighty},
      // The cap counts characters, not bytes; trimming comes after the cap.
      {std::string(79, ' ') + "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad"},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_display_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korva
