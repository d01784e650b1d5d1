/*
 * Checks that the string "name" fields of JSON objects are collected in input order and that other
 * values are skipped without an error.
 */
#include "core/json_names.hpp"

#include <gtest/gtest.h>

namespace korva {
namespace {

TEST(CollectJsonNames, SkipsValuesWithoutTextName) {
  std::vector<OrderedJson> values = {
      OrderedJson{{"name", "A"}, {"item_count", 3}},
      OrderedJson(5),
      OrderedJson{{"name", 7}},
      OrderedJson::array({"name", "x"}),
      OrderedJson{{"other", "y"}},
      OrderedJson{{"name", ""}},
      OrderedJson{{"name", "B"}},
  };
  // The empty name is kept, while the numeric name and the array containing "name" are not.
  EXPECT_EQ(collect_json_names(values), (std::vector<std::string>{"A", "", "B"}));
  std::vector<Json> plain = {Json{{"name", "z"}}, Json(nullptr)};
  EXPECT_EQ(collect_json_names(plain), (std::vector<std::string>{"z"}));
  EXPECT_TRUE(collect_json_names(std::span<const Json>()).empty());
}

}  // namespace
}  // namespace korva
