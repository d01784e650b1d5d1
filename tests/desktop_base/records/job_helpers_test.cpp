/*
 * Checks the small conversions that turn settings, child output and sizes into values the desktop
 * code can show or act on. Tables pair inputs with expected results, so a new rule mostly means a
 * new entry. Input that does not parse gives an empty optional, port 0 or the File kind. The
 * current time is passed in by the caller, so the expiry test needs no sleeping.
 */
#include "desktop/base/records/job_helpers.hpp"

#include <gtest/gtest.h>

#include "desktop/base/jobs/job_start.hpp"
#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

// Units step by 1024, with one decimal from KB up, and TB is the largest: 1ull << 50 is 1024 times
// 2^40, so it stays in TB. UINT64_MAX rounds up to 2^64 / 2^40 = 16777216.0.
TEST(JobHelpers, ByteSizes) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {1ull << 50, "1024.0 TB"},
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
}

TEST(JobHelpers, BindPorts) {
  struct Case {
    const char* setting;
    std::vector<JobKind> children;
    uint16_t send;
    uint16_t recv;
  };
  // A running Host or Send child makes the send port 0, and Receive or ReceiveService does the
  // same to the receive port; Other affects neither. A value above 65535 or with a leading blank
  // gives 0 for both.
  const Case cases[] = {
      {"+8000", {}, 8000, 8000},
      {"65535", {}, 65535, 65535},
      {"65536", {}, 0, 0},
      {"+", {}, 0, 0},
      {"-", {}, 0, 0},
      {"", {}, 0, 0},
      {" 80", {}, 0, 0},
      {"8000", {JobKind::Host}, 0, 8000},
      {"8000", {JobKind::Send}, 0, 8000},
      {"8000", {JobKind::ReceiveService}, 8000, 0},
      {"8000", {JobKind::Receive}, 8000, 0},
      {"8000", {JobKind::Other}, 8000, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const auto s =
        Settings::from_entries({{"sendBindPort", c.setting}, {"recvBindPort", c.setting}});
    EXPECT_EQ(effective_send_bind_port(s, c.children), c.send);
    EXPECT_EQ(effective_recv_bind_port(s, c.children), c.recv);
  }
  EXPECT_EQ(effective_send_bind_port({}, {}), 0);
  EXPECT_EQ(Settings{}.text_of("absent").value_or(""), "");
}

TEST(JobHelpers, KindsAndNumbers) {
  const std::pair<const char*, ItemKind> kinds[] = {
      {"text", ItemKind::Text},
      {"folder", ItemKind::Folder},
      {"directory", ItemKind::Folder},
      {"image", ItemKind::Image},
      {"clipboard-image", ItemKind::Image},
      {"Text", ItemKind::File},
      {"file", ItemKind::File},
      {"", ItemKind::File},
  };
  for (const auto& [word, kind] : kinds) EXPECT_EQ(parse_item_kind(word), kind) << word;
  EXPECT_EQ(item_kind_label(ItemKind::Image), "剪贴板图片");

  // Blanks around the number are accepted here, unlike in the port settings. One past UINT64_MAX
  // must be refused, not wrapped to 0.
  EXPECT_EQ(parse_decimal_u64(" +42 "), 42u);
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-", "-1", "1x", "18446744073709551616"}) {
    EXPECT_FALSE(parse_decimal_u64(bad).has_value()) << bad;
  }
}

TEST(JobHelpers, StatusMessageExpiresAfterFourSeconds) {
  StatusMessage m;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  set_status_message(m, ui_message("已复制"), t0);
  EXPECT_FALSE(clear_expired_status_message(m, t0 + std::chrono::milliseconds(3999)));
  EXPECT_EQ(m.text, ui_message("已复制"));
  // The limit is inclusive: 3999 ms keeps the message, 4000 ms clears text and expiry together.
  EXPECT_TRUE(clear_expired_status_message(m, t0 + std::chrono::seconds(4)));
  EXPECT_TRUE(m.text.empty());
  EXPECT_FALSE(m.expiry.has_value());
}

TEST(JobHelpers, LineHelpers) {
  EXPECT_EQ(first_field("a b | c | d"), "a b");
  // The separator is the bar with its blanks, so a bare bar stays part of the field.
  EXPECT_EQ(first_field("a|b"), "a|b");
  EXPECT_EQ(first_token("  hello world"), "hello");
  EXPECT_EQ(first_token("   "), "");
  const auto after = text_after("item-progress-bytes: 5/9", "bytes: ");
  ASSERT_TRUE(after);
  // start is where the marker begins, not the rest: "item-progress-" is 14 characters long.
  EXPECT_EQ(after->start, 14u);
  EXPECT_EQ(after->rest, "5/9");
  EXPECT_FALSE(text_after("abc", "x"));
  EXPECT_EQ(parse_progress_pair(" 5/9 "), (std::pair<uint64_t, uint64_t>{5, 9}));
  EXPECT_FALSE(parse_progress_pair("5/ 9"));
  EXPECT_FALSE(parse_progress_pair("59"));
  EXPECT_EQ(default_kind_word(), "file");
  EXPECT_EQ(default_method_text(), "P2P");

  std::map<std::string, std::string> kinds{{"docs", "file"}};
  const std::vector<std::string> folders{"docs", "pics"};
  // Overwrites the "file" already noted for docs and adds the absent pics.
  mark_folder_items(folders, kinds);
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"docs", "folder"}, {"pics", "folder"}}));

  test::TempDir dir;
  test::write_text(dir / "t.txt", "你好");
  EXPECT_EQ(read_item_text(dir / "t.txt"), "你好");
  EXPECT_FALSE(read_item_text(dir / "missing.txt"));
}

}  // namespace
}  // namespace korva::desktop
