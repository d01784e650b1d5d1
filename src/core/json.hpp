#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korva {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Throws korva::Error: `context`, then the parser's reason.
Json parse_json(std::string_view text, std::string_view context);
OrderedJson parse_ordered_json(std::string_view text, std::string_view context);

// One line, no white space outside strings, UTF-8 as is; ill-formed UTF-8 in
// strings becomes U+FFFD instead of throwing.
std::string dump_compact(const Json& j);
std::string dump_compact(const OrderedJson& j);

// Typed field access on an object. Missing field, wrong type or a non-object
// throws korva::Error naming the key. The opt_ forms give nullopt for a
// missing field or null, and still throw for a wrong type.
std::string get_string(const Json& j, std::string_view key);
uint64_t get_u64(const Json& j, std::string_view key);
int64_t get_i64(const Json& j, std::string_view key);
bool get_bool(const Json& j, std::string_view key);
std::optional<std::string> get_opt_string(const Json& j, std::string_view key);
std::optional<uint64_t> get_opt_u64(const Json& j, std::string_view key);
std::optional<int64_t> get_opt_i64(const Json& j, std::string_view key);
std::optional<bool> get_opt_bool(const Json& j, std::string_view key);

std::string get_string(const OrderedJson& j, std::string_view key);
uint64_t get_u64(const OrderedJson& j, std::string_view key);
int64_t get_i64(const OrderedJson& j, std::string_view key);
bool get_bool(const OrderedJson& j, std::string_view key);
std::optional<std::string> get_opt_string(const OrderedJson& j, std::string_view key);
std::optional<uint64_t> get_opt_u64(const OrderedJson& j, std::string_view key);
std::optional<int64_t> get_opt_i64(const OrderedJson& j, std::string_view key);
std::optional<bool> get_opt_bool(const OrderedJson& j, std::string_view key);

}  // namespace korva
