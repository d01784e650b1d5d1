/*
 * Gathers the names from a list of JSON values through one template shared by both JSON types;
 * duplicates are kept.
 */
#include "core/json_names.hpp"

namespace korva {

namespace {

template <class J>
std::vector<std::string> collect(std::span<const J> values) {
  std::vector<std::string> names;
  for (const auto& v : values) {
    if (!v.is_object()) continue;
    auto it = v.find("name");
    // Checking the type first keeps a numeric or null name from throwing in get.
    if (it != v.end() && it->is_string()) names.push_back(it->template get<std::string>());
  }
  return names;
}

}  // namespace

std::vector<std::string> collect_json_names(std::span<const Json> values) {
  return collect(values);
}

std::vector<std::string> collect_json_names(std::span<const OrderedJson> values) {
  return collect(values);
}

}  // namespace korva
