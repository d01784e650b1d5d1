/*
 * Checks JSON parsing, compact output and typed field access, with failures surfacing as Error. A
 * required getter throws when the field is missing or null; the optional form returns nullopt for
 * both, but still throws on a wrong type or when the value is not an object.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/error.hpp"

namespace korva {
namespace {

TEST(Json, ParseErrorCarriesContextAndReason) {
  EXPECT_EQ(parse_json(R"({"a":1})", "read x")["a"], 1);
  for (std::string_view bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{} x"}) {
    try {
      parse_json(bad, "read room response");
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      // ASSERT stops the test here if the chain is shorter, since the next lines index both
      // entries. The caller's context comes first, the parser's reason second.
      ASSERT_EQ(e.chain().size(), 2u);
      EXPECT_EQ(e.chain()[0], "read room response");
      EXPECT_NE(e.chain()[1].find("parse error"), std::string::npos) << e.chain()[1];
      // The library's own "[json.exception" prefix must not reach the message.
      EXPECT_EQ(e.chain()[1].find("[json.exception"), std::string::npos) << e.chain()[1];
    }
  }
}

TEST(Json, DumpCompactKeepsUtf8OrderAndReplacesBadBytes) {
  auto j = parse_ordered_json(R"({ "z": [1, 2], "a": "caf\u00e9", "m": {"k": null} })", "t");
  EXPECT_EQ(dump_compact(j), "{\"z\":[1,2],\"a\":\"caf\xc3\xa9\",\"m\":{\"k\":null}}");
  // The literal is split because 'b' is a hex digit and would otherwise become part of the \xff
  // escape.
  Json bad = {{"s", std::string("a\xff"
                                "b\n")}};
  EXPECT_EQ(dump_compact(bad),
            "{\"s\":\"a\xef\xbf\xbd"
            "b\\n\"}");
  // A sequence cut off at the end of the string also becomes one U+FFFD.
  EXPECT_EQ(dump_compact(OrderedJson(std::string("\xc3"))), "\"\xef\xbf\xbd\"");
}

// Runs `f` and returns the error text, or "" when it did not throw.
template <class F>
std::string error_of(F f) {
  try {
    f();
    return "";
  } catch (const Error& e) {
    return e.full_text();
  }
}

TEST(Json, TypedGetters) {
  const Json j = parse_json(
      R"({"s":"x","u":7,"neg":-3,"big":18446744073709551615,"f":1.5,"b":true,"n":null})", "t");
  EXPECT_EQ(get_string(j, "s"), "x");
  EXPECT_EQ(get_u64(j, "u"), 7u);
  // This is 2^64 - 1, the largest uint64_t; get_i64 rejects the same field below as out of range.
  EXPECT_EQ(get_u64(j, "big"), 18446744073709551615u);
  EXPECT_EQ(get_i64(j, "neg"), -3);
  EXPECT_EQ(get_i64(j, "u"), 7);
  EXPECT_TRUE(get_bool(j, "b"));
  EXPECT_EQ(get_u64(Json{{"i", 5}}, "i"), 5u);  // built from a signed int

  EXPECT_EQ(get_opt_string(j, "s"), "x");
  EXPECT_EQ(get_opt_string(j, "missing"), std::nullopt);
  EXPECT_EQ(get_opt_string(j, "n"), std::nullopt);
  EXPECT_EQ(get_opt_u64(j, "n"), std::nullopt);
  EXPECT_EQ(get_opt_bool(j, "b"), true);
  EXPECT_EQ(get_opt_i64(j, "neg"), -3);

  struct Case {
    std::function<void()> call;
    std::string_view error;
  };
  // The calls run later, inside error_of. The expected text is matched as a substring, so a case
  // may leave out the "(found ...)" part.
  const Case cases[] = {
      {[&] { get_string(j, "missing"); }, "missing field \"missing\""},
      {[&] { get_string(j, "n"); }, "field \"n\" is null"},
      {[&] { get_string(j, "u"); }, "field \"u\" is not a string (found number)"},
      {[&] { get_u64(j, "neg"); }, "field \"neg\" is not an unsigned integer"},
      {[&] { get_u64(j, "f"); }, "field \"f\" is not an unsigned integer"},
      {[&] { get_u64(j, "s"); }, "field \"s\" is not an unsigned integer (found string)"},
      {[&] { get_i64(j, "big"); }, "field \"big\" is out of range"},
      {[&] { get_bool(j, "u"); }, "field \"u\" is not a boolean"},
      {[&] { get_opt_string(j, "b"); }, "field \"b\" is not a string"},
      {[&] { get_opt_u64(j, "s"); }, "field \"s\" is not an unsigned integer"},
      {[&] { get_string(Json::array(), "s"); }, "expected a JSON object"},
      {[&] { get_opt_bool(Json("x"), "s"); }, "expected a JSON object"},
  };
  for (const auto& c : cases) {
    const auto text = error_of(c.call);
    EXPECT_NE(text.find(c.error), std::string::npos) << c.error << " vs " << text;
  }

  const OrderedJson o = parse_ordered_json(R"({"s":"x","u":1})", "t");
  EXPECT_EQ(get_string(o, "s"), "x");
  EXPECT_EQ(get_opt_u64(o, "u"), 1u);
  EXPECT_NE(error_of([&] { get_bool(o, "s"); }), "");
}

}  // namespace
}  // namespace korva
