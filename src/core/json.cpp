/*
 * Wraps nlohmann JSON so that parse failures and field mismatches reach callers as Error with
 * readable text. The work is done by templates over the JSON type, and the public functions are
 * thin instances for the sorted and the ordered variant. A getter first looks up the field, then
 * hands the value to a converter that checks its stored type before reading it.
 */
#include "core/json.hpp"

#include <fmt/format.h>

#include "core/error.hpp"

namespace korva {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string parser_reason(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

template <class J>
J parse_as(std::string_view text, std::string_view context) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // The context becomes the outermost message and the parser's reason its cause; the error code
    // stays empty.
    throw Error(std::vector<std::string>{std::string(context), parser_reason(e)}, {});
  }
}

template <class J>
std::string dump_as(const J& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The field, or null when `j` has no such key (or it is null).
template <class J>
const J* field(const J& j, std::string_view key) {
  if (!j.is_object()) throw Error(fmt::format("expected a JSON object with field \"{}\"", key));
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

template <class J>
const J& required(const J& j, std::string_view key) {
  const J* f = field(j, key);
  if (!f) {
    // The lookup above gives null both for an absent key and for a null value, so a second look at
    // the object tells which message fits.
    if (j.contains(key)) throw Error(fmt::format("field \"{}\" is null", key));
    throw Error(fmt::format("missing field \"{}\"", key));
  }
  return *f;
}

Error wrong_type(std::string_view key, std::string_view expected, const char* actual) {
  return Error(fmt::format("field \"{}\" is not {} (found {})", key, expected, actual));
}

template <class J>
std::string as_string(const J& v, std::string_view key) {
  if (!v.is_string()) throw wrong_type(key, "a string", v.type_name());
  return v.template get<std::string>();
}

template <class J>
uint64_t as_u64(const J& v, std::string_view key) {
  // Parsed non-negative integers are stored as unsigned, but a value built from a signed int in
  // code is stored as signed, so 5 may arrive either way. Negative numbers and floating-point ones
  // such as 1.0 end in the throw.
  if (v.is_number_unsigned()) return v.template get<uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.template get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
  }
  throw wrong_type(key, "an unsigned integer", v.type_name());
}

template <class J>
int64_t as_i64(const J& v, std::string_view key) {
  // The unsigned case must come first, because is_number_integer is also true for unsigned values
  // and reading one as int64_t would convert it unchecked. Thus 9223372036854775808, one above
  // INT64_MAX, is reported as out of range instead of turning negative.
  if (v.is_number_unsigned()) {
    const auto u = v.template get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    throw Error(fmt::format("field \"{}\" is out of range", key));
  }
  if (v.is_number_integer()) return v.template get<int64_t>();
  throw wrong_type(key, "an integer", v.type_name());
}

template <class J>
bool as_bool(const J& v, std::string_view key) {
  if (!v.is_boolean()) throw wrong_type(key, "a boolean", v.type_name());
  return v.template get<bool>();
}

template <class T, class J, class F>
std::optional<T> optional_of(const J& j, std::string_view key, F convert) {
  // Only absence and null give nullopt; a non-object still throws in the lookup, and a wrong type
  // throws in the converter.
  const J* f = field(j, key);
  if (!f) return std::nullopt;
  return convert(*f, key);
}

}  // namespace

Json parse_json(std::string_view text, std::string_view context) {
  return parse_as<Json>(text, context);
}
OrderedJson parse_ordered_json(std::string_view text, std::string_view context) {
  return parse_as<OrderedJson>(text, context);
}

std::string dump_compact(const Json& j) { return dump_as(j); }
std::string dump_compact(const OrderedJson& j) { return dump_as(j); }

// Defines the whole set of getters for one JSON type. The converters are named with an explicit
// <J> because a bare template name could not be deduced as the callable argument.
#define KORVA_JSON_GETTERS(J)                                                                  \
  std::string get_string(const J& j, std::string_view key) {                                   \
    return as_string(required(j, key), key);                                                   \
  }                                                                                            \
  uint64_t get_u64(const J& j, std::string_view key) { return as_u64(required(j, key), key); } \
  int64_t get_i64(const J& j, std::string_view key) { return as_i64(required(j, key), key); }  \
  bool get_bool(const J& j, std::string_view key) { return as_bool(required(j, key), key); }   \
  std::optional<std::string> get_opt_string(const J& j, std::string_view key) {                \
    return optional_of<std::string>(j, key, as_string<J>);                                     \
  }                                                                                            \
  std::optional<uint64_t> get_opt_u64(const J& j, std::string_view key) {                      \
    return optional_of<uint64_t>(j, key, as_u64<J>);                                           \
  }                                                                                            \
  std::optional<int64_t> get_opt_i64(const J& j, std::string_view key) {                       \
    return optional_of<int64_t>(j, key, as_i64<J>);                                            \
  }                                                                                            \
  std::optional<bool> get_opt_bool(const J& j, std::string_view key) {                         \
    return optional_of<bool>(j, key, as_bool<J>);                                              \
  }

KORVA_JSON_GETTERS(Json)
KORVA_JSON_GETTERS(OrderedJson)

#undef KORVA_JSON_GETTERS

}  // namespace korva
