#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace korva {

// The "name" texts of the values that are objects with a text "name", in
// order; every other value is skipped.
std::vector<std::string> collect_json_names(std::span<const Json> values);
std::vector<std::string> collect_json_names(std::span<const OrderedJson> values);

}  // namespace korva
