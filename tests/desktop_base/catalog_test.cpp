// The translation catalogs as committed under ui/i18n: each one well formed.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "desktop/base/i18n/translate.hpp"

namespace korva::desktop {
namespace {

// Only the codes listed here are opened, so a new catalog under ui/i18n goes unchecked until its
// code is added.
const char* const kCatalogCodes[] = {"en", "de", "es", "fr", "it", "ja", "ko"};

// An unreadable file and an empty one both come back as an empty string. The caller has to treat
// empty as a failure, as EveryCatalogIsWellFormed does.
std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(KORVA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string catalog_path(const std::string& code) { return "ui/i18n/" + code + ".json"; }

// Using a set drops order and repeats, so "{0} / {1}" and "{1} of {0}" both give {0,1}. A
// translation may therefore move a placeholder or use it twice, but may not lose or add an index.
std::set<uint64_t> placeholder_indexes(std::string_view text) {
  std::set<uint64_t> out;
  for (const auto& p : parse_text_placeholders(text)) out.insert(p.index);
  return out;
}

std::string show_indexes(const std::set<uint64_t>& indexes) {
  std::string out = "{";
  // The text starts as "{", so its size exceeds 1 only once an index is in it: {0,1} prints as
  // "{0,1}" and the empty set as "{}".
  for (const uint64_t i : indexes) out += (out.size() > 1 ? "," : "") + std::to_string(i);
  return out + "}";
}

// Every fault of one catalog document, one line each; empty when it is sound.
// A plain parse keeps only one of two equal keys, so keys are collected while
// parsing.
std::vector<std::string> catalog_faults(std::string_view document) {
  std::vector<std::string> faults;
  std::set<std::string> seen;
  Json doc;
  try {
    doc = Json::parse(document, [&](int depth, Json::parse_event_t event, Json& parsed) {
      // Depth 1 holds the keys of the outermost object. Keys of nested objects lie deeper and must
      // not count as duplicates of them.
      if (depth == 1 && event == Json::parse_event_t::key) {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!seen.insert(key).second) faults.push_back("duplicate key \"" + key + "\"");
      }
      // Returning true keeps the parsed element, so the same pass also builds the full document
      // for the checks below.
      return true;
    });
  } catch (const Json::exception& e) {
    faults.push_back(std::string("does not parse: ") + e.what());
    // Nothing further can be checked without a document, but duplicates seen before the syntax
    // error stay in the list.
    return faults;
  }
  if (!doc.is_object()) {
    faults.push_back("not a JSON object");
    return faults;
  }
  for (const auto& [source, value] : doc.items()) {
    if (!value.is_string()) {
      faults.push_back("\"" + source + "\": value is not a string");
      // Taking a string reference to another type would throw, and this loop is outside the try
      // block.
      continue;
    }
    const auto& translation = value.get_ref<const std::string&>();
    // Source and translation must be both empty or both filled. The placeholder check still runs
    // afterwards, so "{0}" translated as "" yields two faults.
    if (translation.empty() != source.empty()) {
      faults.push_back("\"" + source + "\": empty translation");
    }
    const auto want = placeholder_indexes(source);
    const auto have = placeholder_indexes(translation);
    if (want != have) {
      faults.push_back("\"" + source + "\": placeholders " + show_indexes(have) + " instead of " +
                       show_indexes(want) + " in \"" + translation + "\"");
    }
  }
  return faults;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

TEST(catalog, FaultsOfBrokenDocuments) {
  struct Case {
    const char* label;
    const char* document;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"sound", R"({"就绪": "Ready", "来自：{0}": "From: {0}", "{0} 个": "{0}"})", {}},
      {"placeholders reordered", R"({"{0} / {1}": "{1} of {0}", "{} 与 {}": "{1} and {0}"})", {}},
      {"duplicate key", R"({"就绪": "Ready", "取消": "Cancel", "就绪": "Done"})",
       {"duplicate key \"就绪\""}},
      {"nested objects keep their own keys", R"({"a": {"x": "1", "x": "2"}})",
       {"\"a\": value is not a string"}},
      {"number value", R"({"就绪": 1})", {"\"就绪\": value is not a string"}},
      {"null value", R"({"就绪": null})", {"\"就绪\": value is not a string"}},
      {"empty translation", R"({"就绪": ""})", {"\"就绪\": empty translation"}},
      {"placeholder lost", R"({"来自：{0}": "From"})",
       {"\"来自：{0}\": placeholders {} instead of {0} in \"From\""}},
      {"placeholder added", R"({"就绪": "Ready {0}"})",
       {"\"就绪\": placeholders {0} instead of {} in \"Ready {0}\""}},
      {"index changed", R"({"共 {0}": "Total: {1}"})",
       {"\"共 {0}\": placeholders {1} instead of {0} in \"Total: {1}\""}},
      // "{}" counts on from the highest index before it.
      {"automatic index differs", R"({"{1} 与 {}": "{1} and {0}"})",
       {"\"{1} 与 {}\": placeholders {0,1} instead of {1,2} in \"{1} and {0}\""}},
      {"array", R"(["就绪"])", {"not a JSON object"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(catalog_faults(c.document), c.faults);
  }
  // Kept out of the table because the rest of the message is the JSON library's own wording; only
  // the prefix is fixed here.
  const auto truncated = catalog_faults(R"({"就绪": "Ready",)");
  ASSERT_EQ(truncated.size(), 1u);
  EXPECT_EQ(truncated[0].rfind("does not parse: ", 0), 0u) << truncated[0];
}

TEST(catalog, EveryCatalogIsWellFormed) {
  for (const std::string code : kCatalogCodes) {
    SCOPED_TRACE(code);
    const std::string document = read_source_file(catalog_path(code));
    // An unreadable catalog ends the whole test, while faults in a readable one are reported and
    // the loop goes on to the next.
    ASSERT_FALSE(document.empty()) << "cannot read " << catalog_path(code);
    const auto faults = catalog_faults(document);
    EXPECT_TRUE(faults.empty()) << catalog_path(code) << ":" << joined(faults);
  }
}

}  // namespace
}  // namespace korva::desktop
