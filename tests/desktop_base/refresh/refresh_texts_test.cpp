/*
 * Pins down the wording and sizing rules a refresh uses, by feeding literal inputs to free
 * functions and comparing whole results. The groups cover transfer summaries, pairing labels,
 * history visibility, device labels, thumbnail sizes and clipboard image checks. Most text tests
 * go through the fixture's small translator, whose German catalog holds just two entries, so
 * missing translations show up as the Chinese source text. The tests share no changing state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include "desktop/base/refresh/image_rules.hpp"
#include "desktop/base/refresh/texts.hpp"
#include "desktop_base/refresh_fixture.hpp"

namespace korva::desktop::refresh {
namespace {

using test::refresh_translator;

// The third field stays empty because the summaries checked here depend on name, kind and text.
HistoryItem item(std::string name, std::string kind, std::string text = {}) {
  return HistoryItem{std::move(name), std::move(kind), "", std::move(text)};
}

TEST(ContentSummary, PartsInOrderJoinedPerLanguage) {
  // "hello" gives the 5 bytes, and the kinds "image" and "clipboard-image" add up to one count of
  // 2. Three files are the fewest that shorten the list to two names plus a total.
  const std::vector<HistoryItem> items = {item("note", "text", "hello"),
                                          item("a.png", "image"),
                                          item("b", "clipboard-image"),
                                          item("D", "folder"),
                                          item("A", "file"),
                                          item("B", "file"),
                                          item("C", "file")};
  // Chinese marks join only Chinese and Japanese texts.
  EXPECT_EQ(summarize_transfer_content(Tr("en", refresh_translator()), items),
            "Text: 5 bytes · Images: 2 · Folder D · Files A, B and more (total: 3)");
  // Each part falls back on its own: German has the text and image entries, while folder and files
  // stay in Chinese. The joining marks still follow the language, so even the untranslated names
  // are split by ", ".
  EXPECT_EQ(summarize_transfer_content(Tr("de", refresh_translator()), items),
            "Text: 5 Bytes · Bilder: 2 · 目录 D · 文件 A, B 等 3 个文件");
  EXPECT_EQ(summarize_transfer_content(Tr("zh-CN", refresh_translator()), items),
            "文本 5 字节，图片 2 张，目录 D，文件 A、B 等 3 个文件");
  // The fixture has no Japanese catalog, so the words equal the Chinese ones, but the parts are
  // joined by "、" where Chinese uses "，".
  EXPECT_EQ(summarize_transfer_content(Tr("ja", refresh_translator()), items),
            "文本 5 字节、图片 2 张、目录 D、文件 A、B 等 3 个文件");
  // An entry without items gets a general label instead of an empty string.
  EXPECT_EQ(summarize_transfer_content(Tr("zh-CN", refresh_translator()), {}), "查看本次传输内容");
  EXPECT_EQ(summarize_transfer_content(Tr("en", refresh_translator()), {}),
            "View transfer contents");
  // Loose pictures sent as files are files; an item stored without a kind
  // word with an upper-case image extension counts as an image.
  const std::vector<HistoryItem> loose = {item("PHOTO.JPG", "file")};
  EXPECT_EQ(summarize_transfer_content(Tr("zh-CN", refresh_translator()), loose),
            "文件 PHOTO.JPG");
  const std::vector<HistoryItem> one = {item("PHOTO.JPG", "")};
  EXPECT_EQ(summarize_transfer_content(Tr("zh-CN", refresh_translator()), one), "图片 1 张");
  // Two files are both named, so no total is added.
  const std::vector<HistoryItem> two = {item("A", "file"), item("B", "file")};
  EXPECT_EQ(summarize_transfer_content(Tr("zh-CN", refresh_translator()), two), "文件 A、B");
}

// The count after the first two names is every file of the entry, and each
// language says so: never "and N other files".
TEST(ContentSummary, TheFileCountIsTheTotalInEveryLanguage) {
  const std::vector<HistoryItem> three = {item("A", "file"), item("B", "file"), item("C", "file")};
  const std::pair<const char*, const char*> cases[] = {
      {"zh-CN", "文件 A、B 等 3 个文件"},
      {"en", "Files A, B and more (total: 3)"},
      {"de", "Dateien A, B und weitere (gesamt: 3)"},
      {"es", "Archivos A, B y más (total: 3)"},
      {"fr", "Fichiers A, B et autres (total : 3)"},
      {"it", "File A, B e altri (totale: 3)"},
      {"ja", "ファイル A、B など、合計 3 個"},
      {"ko", "파일 A, B 등 총 3개"},
  };
  // Tr is built without the fixture's translator here, since the fixture has no file wording for
  // most of these languages.
  for (const auto& [code, said] : cases) {
    EXPECT_EQ(summarize_transfer_content(Tr(code), three), said) << code;
  }
}

// The peer label of a send by code is translated also inside another text;
// a name that only looks alike stays.
TEST(PairingLabels, TranslatedWhereverTheyAppear) {
  const Tr en("en", refresh_translator());
  struct Case {
    std::string text;
    std::string en;
  };
  // The accepted codes have 6 or 8 upper-case letters and digits. Lower case, 4 characters or 9
  // characters leave the label in Chinese, although the sentence around it is still translated.
  // The third row shows that two labels in one text are both replaced.
  const Case cases[] = {
      {"配对码 QW34ER", "Pairing code QW34ER"},
      {"发送任务已启动：配对码 QW34ER", "Send task started: Pairing code QW34ER"},
      {"配对码 AB12CD34 / 配对码 EF56GH", "Pairing code AB12CD34 / Pairing code EF56GH"},
      {"发送任务已启动：配对码 qw34er", "Send task started: 配对码 qw34er"},
      {"发送任务已启动：配对码 QW34", "Send task started: 配对码 QW34"},
      {"发送任务已启动：配对码 QW34ER789", "Send task started: 配对码 QW34ER789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(en.dynamic(c.text), c.en);
    // Chinese is the source language, so the text must come back unchanged.
    EXPECT_EQ(Tr("zh-CN", refresh_translator()).dynamic(c.text), c.text);
  }
}

// Direction is fixed to Received; the filter cases vary just kind, peer, time and location.
HistoryRecord received(std::string kind, std::string peer, int64_t ms, std::string location) {
  HistoryRecord r;
  r.direction = HistoryDirection::Received;
  r.kind = std::move(kind);
  r.peer_name = std::move(peer);
  r.finished_at_ms = static_cast<uint64_t>(ms);
  r.location = std::move(location);
  r.title = "t";
  return r;
}

TEST(HistoryFilterRules, ReceivedFolderHidesItsEarlierOrEqualItems) {
  const auto file = received("file", "P", 1000, "/in/F/x.txt");
  struct Case {
    const char* label;
    HistoryRecord folder;
    bool visible;
  };
  // The file finished at 1000 in /in/F. A folder record hides it when the peer matches, the
  // folder's time is 999 rather than 1001, and its location is a real parent directory. "/in/F/x"
  // is a prefix of the file's path as text but not its parent, so the file stays visible.
  const Case cases[] = {
      {"earlier folder of the same peer", received("folder", "P", 999, "/in/F"), false},
      {"later folder", received("folder", "P", 1001, "/in/F"), true},
      {"other peer", received("folder", "Q", 999, "/in/F"), true},
      {"same location", received("folder", "P", 999, "/in/F/x.txt"), true},
      {"name prefix only", received("folder", "P", 999, "/in/F/x"), true},
      {"trailing separator", received("folder", "P", 999, "/in/F/"), false},
  };
  for (const auto& c : cases) {
    const std::vector<HistoryRecord> all = {c.folder, file};
    // The judged record is itself an element of the list, next to the folder that may hide it.
    EXPECT_EQ(history_record_visible(all, "all", "", all[1]), c.visible) << c.label;
  }
}

TEST(HistoryFilterRules, DirectionAndSearch) {
  HistoryRecord sent;
  sent.direction = HistoryDirection::Sent;
  sent.title = "Report.PDF";
  sent.peer_name = "Desk";
  const std::vector<HistoryRecord> all = {sent};
  EXPECT_TRUE(history_record_visible(all, "all", "", sent));
  // "report" finds "Report.PDF", so the search ignores letter case; the last check below finds the
  // peer name "Desk" the same way.
  EXPECT_TRUE(history_record_visible(all, "sent", "report", sent));
  EXPECT_FALSE(history_record_visible(all, "received", "", sent));
  // An unknown direction filter matches nothing rather than acting like "all".
  EXPECT_FALSE(history_record_visible(all, "other", "", sent));
  EXPECT_FALSE(history_record_visible(all, "all", "missing", sent));
  EXPECT_TRUE(history_record_visible(all, "all", "desk", sent));
}

TEST(DeviceLabels, DefaultNamesAndAliases) {
  const Tr en("en", refresh_translator());
  const Tr zh("zh-CN", refresh_translator());
  // The default name takes the first six characters of the id: "abcdef1234" becomes "abcdef".
  EXPECT_EQ(default_device_name("abcdef1234"), "设备 abcdef");
  // A stored default name is recognised and translated, and an empty name is treated alike; a name
  // the device chose is shown as it is.
  EXPECT_EQ(device_display_label(en, "设备 abcdef", "abcdef1234"), "Device abcdef");
  EXPECT_EQ(device_display_label(en, "", "abcdef1234"), "Device abcdef");
  EXPECT_EQ(device_display_label(en, "Laptop", "abcdef1234"), "Laptop");
  // The alias steps in just for a default name; "Laptop" wins over "Home" in the next check.
  EXPECT_EQ(device_label_or_alias(zh, "设备 abcdef", "abcdef1234", "Home"), "Home");
  EXPECT_EQ(device_label_or_alias(zh, "Laptop", "abcdef1234", "Home"), "Laptop");
  // Here the alias is returned when it adds something to a chosen name. An alias equal to the
  // name, a default name or an empty alias gives an empty string.
  EXPECT_EQ(device_label_with_alias("Laptop", "abcdef1234", "Home"), "Home");
  EXPECT_EQ(device_label_with_alias("Laptop", "abcdef1234", "Laptop"), "");
  EXPECT_EQ(device_label_with_alias("设备 abcdef", "abcdef1234", "Home"), "");
  EXPECT_EQ(device_label_with_alias("Laptop", "abcdef1234", ""), "");
}

TEST(ImageRules, ThumbnailSizes) {
  struct Case {
    uint64_t w, h;
    PixelSize out;
  };
  // Pictures are scaled to fit 320 by 180 with their proportions kept, and small ones grow: 1x1
  // becomes 180x180. For 3200x900 the width decides, a factor of 0.1, giving 320x90. A side that
  // would round down to 0 is held at 1, as in the last row, while a zero input side gives 0x0.
  const Case cases[] = {{1, 1, {180, 180}},     {3200, 900, {320, 90}}, {320, 180, {320, 180}},
                        {100, 1000, {18, 180}}, {0, 5, {0, 0}},         {1, 4294967295, {1, 180}}};
  for (const auto& c : cases) EXPECT_EQ(thumbnail_size(c.w, c.h), c.out) << c.w << "x" << c.h;
}

TEST(ImageRules, ClipboardImageChecksInOrder) {
  struct Case {
    uint64_t w, h, bytes;
    const char* problem;
  };
  // The first failing check names the problem: width, height, zero size, then data length. The
  // length must be width * height * 4, so 2x2 needs 16 bytes and 15 fails. For the largest sides
  // that product does not fit in 64 bits, and the data must still be refused.
  const Case cases[] = {
      {4294967296, 1, 4, "剪贴板图片宽度无效"},
      {1, 4294967296, 4, "剪贴板图片高度无效"},
      {0, 1, 4, "剪贴板图片尺寸无效"},
      {1, 1, 0, "剪贴板图片数据无效"},
      {2, 2, 15, "剪贴板图片数据无效"},
      {4294967295, 4294967295, 1000, "剪贴板图片数据无效"},
      {2, 2, 16, nullptr},
  };
  for (const auto& c : cases) {
    const auto p = clipboard_image_problem(c.w, c.h, c.bytes);
    // A null problem stands for an accepted image, which returns no value.
    if (c.problem == nullptr) {
      EXPECT_FALSE(p.has_value());
    } else {
      EXPECT_EQ(p.value_or(""), c.problem) << c.w << "x" << c.h << " " << c.bytes;
    }
  }
  EXPECT_EQ(clipboard_image_file_name("20260101-120000", "1700000000000-42-7"),
            "clipboard-image-20260101-120000-1700000000000-42-7.png");
}

}  // namespace
}  // namespace korva::desktop::refresh
