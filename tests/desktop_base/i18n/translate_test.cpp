#include "desktop/base/i18n/translate.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/error.hpp"
#include "desktop/base/i18n/embedded_catalogs.hpp"
#include "desktop/base/i18n/message.hpp"

namespace korva::desktop {
namespace {

CatalogMap fixture() {
  CatalogMap m;
  m["en"] = {
      {"就绪", "Ready"},
      {"来自：{0}", "From: {0}"},
      {"共 {0}", "Total: {0}"},
      {"{0} 个", "{0}"},
      {"共 {0} 个项目 · 已完成 {1} 个 · 还剩 {2} 个", "{1} of {0} items complete · {2} remaining"},
      {"成功发送 {} 台，失败 {} 台。首个错误：{}。日志：{}",
       "Sent to {} devices; {} failed. First error: {}. Log: {}"},
      {"{0}文件夹：{1} · {2}", "{0} folder: {1} · {2}"},
      {"跳过 {2} 个", "skips {2} {}"},
      {"超时", "Timed out"},
  };
  m["de"] = {{"就绪", "Bereit"}, {"来自：{0}", "Von: {0}"}};
  m["fr"] = {};
  return m;
}

TEST(Placeholders, ParseIndicesAndRanges) {
  using P = TextPlaceholder;
  struct Case {
    std::string text;
    std::vector<P> expected;
  };
  const Case cases[] = {
      {"{} {0} {}", {{0, 2, 0}, {3, 6, 0}, {7, 9, 1}}},
      {"{2} {}", {{0, 3, 2}, {4, 6, 3}}},
      {"a{+3}b", {{1, 5, 3}}},
      {"{x} {-1} {+} { 0} {0 }", {}},
      {"{a{0}", {}},  // the first "}" closes the brace opened at the start
      {"{0", {}},
      {"{18446744073709551615}{}", {{0, 22, 18446744073709551615ull}, {22, 24, 0}}},
      {"{18446744073709551616}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_text_placeholders(c.text), c.expected);
  }
}

TEST(Placeholders, FillByIndex) {
  const std::vector<std::string> two{"A", "B"};
  const std::vector<std::string> four{"A", "B", "C", "D"};
  EXPECT_EQ(fill_text_placeholders("{0} and {1} and {2}", two), "A and B and {2}");
  EXPECT_EQ(fill_text_placeholders("{x} {-1} { 0} {+1}", two), "{x} {-1} { 0} B");
  EXPECT_EQ(fill_text_placeholders("{2} {}", four), "C D");
  EXPECT_EQ(fill_text_placeholders("{} {0} {}", two), "A A B");
  EXPECT_EQ(fill_text_placeholders("plain", two), "plain");
}

TEST(Language, SettingAndResolution) {
  const CatalogMap catalogs = fixture();
  const Translator german_system(catalogs, "de");
  struct Case {
    std::string setting;
    std::string resolved;
    std::string stored;
  };
  const Case cases[] = {
      {"system", "de", "system"},  {" System ", "de", "system"},
      {"SYSTEM", "de", "system"},  {"fr ", "en", "en"},
      {"french", "en", "en"},      {"zh-TW", "zh-CN", "zh-CN"},
      {"ZH_tw", "zh-CN", "zh-CN"}, {"", "en", "en"},
      {"de-AT", "de", "de"},       {"EN-us", "en", "en"},
      {"pt-BR", "en", "en"},       {"xx", "en", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(german_system.resolve_ui_language(c.setting), c.resolved);
    EXPECT_EQ(normalize_language_setting(c.setting), c.stored);
  }
  EXPECT_EQ(pick_system_language(std::vector<std::string>{"pt-BR", "de-DE"}), "de");
  EXPECT_EQ(pick_system_language(std::vector<std::string>{"pt-BR"}), "en");
  EXPECT_EQ(pick_system_language(std::vector<std::string>{}), "en");
}

TEST(Translate, ExactLookup) {
  const CatalogMap catalogs = fixture();
  const Translator t(catalogs, "de");
  EXPECT_EQ(t.translate_ui_text("en", "就绪"), "Ready");
  EXPECT_EQ(t.translate_ui_text("system", "就绪"), "Bereit");
  EXPECT_EQ(t.translate_ui_text("zh-CN", "就绪"), "就绪");
  EXPECT_EQ(t.translate_ui_text("fr", "就绪"), "就绪");    // empty catalog
  EXPECT_EQ(t.translate_ui_text("ja", "就绪"), "就绪");    // no catalog
  EXPECT_EQ(t.translate_ui_text("en", "就绪 "), "就绪 ");  // no trimming
  const std::vector<std::string> args{"Alice"};
  EXPECT_EQ(t.translate_and_fill("en", "来自：{0}", args), "From: Alice");
}

TEST(Translate, DynamicTextsThroughTemplates) {
  const CatalogMap catalogs = fixture();
  const Translator t(catalogs, "en");
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"就绪", "Ready"},
      {"来自：{0}", "From: {0}"},  // a key itself: exact hit, unfilled
      {"来自：Alice", "From: Alice"},
      // The longest template wins over "共 {0}", which would match too.
      {"共 3 个项目 · 已完成 1 个 · 还剩 2 个", "1 of 3 items complete · 2 remaining"},
      {"共 12", "Total: 12"},
      // Equal lengths: "{0} 个" sorts first and captures "共 3".
      {"共 3 个", "共 3"},
      {"3 个 4 个", "3 个 4 个"},  // the first " 个" after the capture is not at the end
      {"成功发送 2 台，失败 1 台。首个错误：超时。日志：a.log",
       "Sent to 2 devices; 1 failed. First error: 超时. Log: a.log"},
      {"正在发送文件夹：docs · 3 MB", "正在发送 folder: docs · 3 MB"},
      // An index without a capture below the highest one fills empty; above stays.
      {"跳过 5 个", "skips 5 {}"},
      {"no match at all", "no match at all"},
      {"前缀 来自：Bob", "前缀 来自：Bob"},  // the first literal must match at the start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(t.translate_dynamic_text("en", c.text), c.expected);
  }
  EXPECT_EQ(t.translate_dynamic_text("zh-CN", "来自：Alice"), "来自：Alice");
  EXPECT_EQ(t.translate_dynamic_text("de", "共 12"), "共 12");
}

// A text kept in the language it was made in, said again in another.
// A message's arguments are shown as values, as source texts, as texts said
// elsewhere (a history entry's note inside a notice of several lines) or as
// peer labels.
TEST(Messages, ArgumentsAreSaidByTheirKind) {
  CatalogMap catalogs = fixture();
  catalogs["en"]["配对码 {0}"] = "Pairing code {0}";
  const auto peer = [](std::string label) {
    return ui_message("来自：{0}", {std::move(label)}, ArgsAre::PeerLabels);
  };
  const Translator t(catalogs, "en");
  const struct {
    const char* name;
    Message message;
    std::string said;
  } cases[] = {
      {"values", ui_message("来自：{0}", {"就绪"}), "From: 就绪"},
      {"source texts", ui_message("来自：{0}", {"就绪"}, ArgsAre::SourceTexts), "From: Ready"},
      {"a source text is looked up whole", ui_message("来自：{0}", {"共 5"}, ArgsAre::SourceTexts),
       "From: 共 5"},
      {"composed texts", ui_message("{0}\n{1}", {"就绪", "共 5"}, ArgsAre::ComposedTexts),
       "Ready\nTotal: 5"},
      {"composed", composed_message("共 5"), "Total: 5"},
      // A peer's name stays as it is, even where it looks like our words; a
      // send by code's label is said.
      {"peer label of a send by code", peer("配对码 QW34ER"), "From: Pairing code QW34ER"},
      {"peer name", peer("共 5"), "From: 共 5"},
      {"peer name like a label", peer("配对码 QW34"), "From: 配对码 QW34"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_message(t, "en", c.message), c.said) << c.name;
}

TEST(Translate, TemplatesLongestFirstThenByteOrder) {
  const CatalogMap catalogs = fixture();
  const Translator t(catalogs, "en");
  std::vector<std::string> order;
  for (const auto& tmpl : t.templates("en")) order.push_back(tmpl.source);
  ASSERT_EQ(order.size(), 7u);
  EXPECT_EQ(order.front(), "成功发送 {} 台，失败 {} 台。首个错误：{}。日志：{}");
  EXPECT_EQ(order[1], "共 {0} 个项目 · 已完成 {1} 个 · 还剩 {2} 个");
  EXPECT_EQ(order[order.size() - 2], "{0} 个");
  EXPECT_EQ(order.back(), "共 {0}");
}

TEST(Catalogs, BrokenDocumentNamesLanguageAndReason) {
  for (const char* bad : {"[1,2]", "{\"a\": 1}", "{\"a\": \"b\""}) {
    SCOPED_TRACE(bad);
    try {
      parse_translation_catalog("fr", bad);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("fr, UI translation catalog must be valid JSON: ", 0),
                0u)
          << e.what();
    }
  }
  EXPECT_EQ(parse_translation_catalog("en", "{\"a\":\"b\"}\r\n  ").at("a"), "b");
}

TEST(Catalogs, BuiltInCatalogsAreWellFormed) {
  const auto& catalogs = ui_translation_catalogs();
  EXPECT_EQ(catalogs.size(), 7u);
  for (const char* code : {"en", "fr", "it", "ja", "es", "de", "ko"}) {
    EXPECT_NE(translation_catalog(code), nullptr) << code;
  }
  EXPECT_EQ(translation_catalog("zh-CN"), nullptr);
  const auto* en = translation_catalog("en");
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(en->at("就绪"), "Ready");
  EXPECT_EQ(en->at("来自：{0}"), "From: {0}");
  // The built-in English templates behave as the run-time texts expect.
  const auto& t = ui_translator();
  EXPECT_EQ(t.translate_dynamic_text("en", "共 3 个项目 · 已完成 1 个 · 还剩 2 个"),
            "1 of 3 items complete · 2 remaining");
  EXPECT_EQ(t.translate_dynamic_text("en", "共 12"), "Total: 12");
  EXPECT_EQ(t.translate_dynamic_text("en", "来自：Alice"), "From: Alice");
  EXPECT_EQ(t.translate_dynamic_text("zh-CN", "来自：Alice"), "来自：Alice");
  // Every translation keeps only placeholders its source has.
  for (const auto& [code, catalog] : catalogs) {
    for (const auto& [source, translation] : catalog) {
      std::set<uint64_t> have;
      for (const auto& p : parse_text_placeholders(source)) have.insert(p.index);
      for (const auto& p : parse_text_placeholders(translation)) {
        EXPECT_TRUE(have.contains(p.index)) << code << ": " << source << " -> " << translation;
      }
    }
  }
}

TEST(Catalogs, BuiltInDocumentsUseCrLfLinesAndUniqueKeys) {
  for (const auto& doc : embedded_catalogs()) {
    SCOPED_TRACE(std::string(doc.code));
    EXPECT_TRUE(doc.json.ends_with("}\r\n"));
    size_t entries = 0;
    for (size_t pos = 0; pos < doc.json.size();) {
      const size_t nl = doc.json.find('\n', pos);
      ASSERT_NE(nl, std::string_view::npos);
      ASSERT_GT(nl, pos);
      EXPECT_EQ(doc.json[nl - 1], '\r') << "bare line feed at byte " << nl;
      // One entry per line, indented by two spaces.
      if (doc.json.substr(pos, 3) == "  \"") ++entries;
      pos = nl + 1;
    }
    // A key written twice would silently lose one of its translations.
    EXPECT_EQ(entries, parse_translation_catalog(doc.code, doc.json).size());
  }
}

}  // namespace
}  // namespace korva::desktop
