/*
 * Checks the small desktop helpers that turn paths, requests, peer names and history records into
 * what the window shows or what gets launched. Most tests are tables of input and expected output,
 * and many print the input when a row fails. Tests that need real files build them under a TempDir
 * of their own. A few change state that the whole process shares (working directory, PATH, TZ) and
 * put it back before they end, because later tests run in the same process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "desktop_base/desktop_temp_dir.hpp"
#include "desktop/base/history/history_items.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/jobs/job_start.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// A path is covered when it equals a listed folder or lies below it at a slash; a shared prefix is
// not enough. So docs covers itself and docs/x.txt, and a/b covers a/b/c.
TEST(PathHelpers, CoveredPaths) {
  const std::vector<std::string> folders{"docs", "a/b"};
  const std::set<std::string> paths{"docs", "docs/x.txt", "docs2/x", "a", "a/b/c", "a/bc"};
  EXPECT_EQ(count_uncovered_paths(paths, folders), 3u);  // docs2/x, a, a/bc
  // With no folders nothing can be covered, so all six paths count.
  EXPECT_EQ(count_uncovered_paths(paths, {}), paths.size());
  EXPECT_FALSE(is_uncovered_path("photos/a.jpg", std::vector<std::string>{"photos"}));
  EXPECT_TRUE(is_uncovered_path("photos2/a.jpg", std::vector<std::string>{"photos"}));
}

// Broken entries are filled in, not dropped: a missing name gets the placeholder, a missing kind
// becomes file, and a negative or fractional size becomes 0. Even the bare number 7 yields an
// entry, so the result keeps the length of the request.
TEST(PathHelpers, RequestItems) {
  const Json request = Json::parse(
      R"({"items":[{"name":"a.txt","kind":"text","size":5},{"kind":"image","size":-3},7,)"
      R"({"name":"docs/b","kind":"clipboard-image","size":2},{"name":"n","size":1.5}]})");
  const auto items = request_items(request);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[1], (RequestItem{"未命名文件", "image", 0}));
  EXPECT_EQ(items[2], (RequestItem{"未命名文件", "file", 0}));
  EXPECT_EQ(items[4], (RequestItem{"n", "file", 0}));
  // Both image kinds count: image at index 1 and clipboard-image at index 3.
  EXPECT_EQ(count_image_items(items), 2u);
  // Only a.txt has the kind text, so the 2 bytes of docs/b stay out of the sum.
  EXPECT_EQ(total_text_bytes_of_items(items), 5u);
  // docs/b lies under the known folder docs, which leaves four of the five as new.
  EXPECT_EQ(count_new_items(items, {{"docs", "folder"}}), 4u);
  // An object where the array belongs gives no items and does not throw.
  EXPECT_TRUE(request_items(Json::parse(R"({"items":{}})")).empty());
}

TEST(PathHelpers, SizesAndCountsNeverFollowLinks) {
  TempDir dir;
  write_text(dir / "big" / "huge.bin", std::string(5000, 'x'));
  write_text(dir / "tree" / "a.txt", "12345");
  write_text(dir / "tree" / "b.txt", "1");
  write_text(dir / "tree" / "sub" / "c.txt", "123");
  // Both links lead to the 5000-byte file, so following either one would push the total far above
  // the 5 + 1 + 3 = 9 bytes that really lie in the tree.
  fs::create_directory_symlink(dir / "big", dir / "tree" / "link-to-big");
  fs::create_symlink(dir / "big" / "huge.bin", dir / "tree" / "file-link");
  fs::create_directories(dir / "empty");

  EXPECT_EQ(path_total_size(dir / "tree"), 9u);
  EXPECT_EQ(path_total_size(dir / "tree" / "a.txt"), 5u);
  // The rule holds for the starting path too: a link handed in directly counts as 0, just like a
  // missing path.
  EXPECT_EQ(path_total_size(dir / "tree" / "link-to-big"), 0u);
  EXPECT_EQ(path_total_size(dir / "missing"), 0u);

  EXPECT_EQ(count_files(dir / "tree"), 3u);
  EXPECT_EQ(count_files(dir / "tree" / "a.txt"), 1u);
  EXPECT_EQ(count_files(dir / "empty"), 0u);
  EXPECT_EQ(count_files(dir / "tree" / "link-to-big"), 0u);
  EXPECT_EQ(count_files(dir / "missing"), 0u);

  // The starting folder counts itself: tree and sub make 2 folders, with 3 files and 9 bytes. That
  // is why the empty folder below gives 1 and not 0.
  EXPECT_EQ(scan_folder_entries(dir / "tree"), (FolderCounts{2, 3, 9}));
  EXPECT_EQ(scan_folder_entries(dir / "empty"), (FolderCounts{1, 0, 0}));
  // A plain file is no folder to scan and gives the default counts, whereas count_files takes the
  // same path as 1.
  EXPECT_EQ(scan_folder_entries(dir / "tree" / "a.txt"), (FolderCounts{}));
}

TEST(PathHelpers, DeepTreeDoesNotExhaustTheStack) {
  TempDir dir;
  fs::path p = dir.path();
  // The 300 levels add 600 characters to the path, and a walk that recursed would go 300 calls
  // deep.
  for (int i = 0; i < 300; ++i) p /= "d";
  std::error_code ec;
  // The error_code overload reports a refused path instead of throwing, so the test can skip where
  // such a length is not possible.
  fs::create_directories(p, ec);
  if (ec) GTEST_SKIP() << "path too long here";
  // The only file sits at the very bottom, so the counts of 1 file and 2 bytes are right only if
  // the walk gets all the way down.
  write_text(p / "leaf", "ab");
  EXPECT_EQ(count_files(dir.path()), 1u);
  EXPECT_EQ(path_total_size(dir.path()), 2u);
}

TEST(PathHelpers, CacheKeys) {
  TempDir dir;
  const std::string base = dir.path().string();
  // Nothing here exists on disk, so the key comes from the text alone: dot segments are resolved
  // and case is folded, also outside ASCII, which turns Ä into ä.
  EXPECT_EQ(path_cache_key(base + "/Docs/Ä.TXT"), path_cache_key(base + "/docs/./x/../ä.txt"));
  EXPECT_NE(path_cache_key(base + "/a.txt"), path_cache_key(base + "/b.txt"));
  const fs::path cwd = fs::current_path();
  // A relative path is keyed as if it stood under the working directory. That directory belongs to
  // the whole process, so it is set back right after the check.
  fs::current_path(dir.path());
  EXPECT_EQ(path_cache_key("rel/File"), path_cache_key(base + "/REL/file"));
  fs::current_path(cwd);
  // Without a slash the key cannot fall apart into several path components.
  EXPECT_EQ(path_cache_key("/A/B").find('/'), std::string::npos);
}

TEST(PathHelpers, RelayArguments) {
  std::vector<std::string> args{"send"};
  // The first flag wins over the address text, which is left out altogether. What args held before
  // stays in front.
  push_relay_args(args, true, "https://a.example/");
  EXPECT_EQ(args, (std::vector<std::string>{"send", "--no-relay"}));
  args.clear();
  // The text holds one address per line. Carriage returns and spaces around an address are
  // trimmed, the blank line is dropped, and each address gets a flag of its own.
  push_relay_args(args, false, "https://a.example/\r\n  \r\n https://b.example/ \n");
  EXPECT_EQ(args, (std::vector<std::string>{"--relay-url", "https://a.example/", "--relay-url",
                                            "https://b.example/"}));
  args.clear();
  // With relays allowed and no address there is nothing to pass, not even an empty value.
  push_relay_args(args, false, "");
  EXPECT_TRUE(args.empty());
}

TEST(PathHelpers, OpeningChecksThePathFirst) {
  TempDir dir;
  // The result compares with a std::error_code, where false means no error: blank text is nothing
  // to open, not a failure.
  EXPECT_FALSE(open_in_explorer("   "));
  EXPECT_FALSE(select_in_explorer("   "));
  EXPECT_EQ(open_in_explorer((dir / "missing").string()),
            std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(select_in_explorer((dir / "missing").string()));
  reveal_in_explorer("  ");
  // Revealing a file in a missing folder creates the folder first.
  const auto target = dir / "new" / "folder" / "file.txt";
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string path_env = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);  // nothing gets launched from a test
  reveal_in_explorer(target.string());
  ::setenv("PATH", path_env.c_str(), 1);
  // Both missing levels, new and folder, must exist now, although no program could be started.
  EXPECT_TRUE(fs::is_directory(target.parent_path()));
}

// "Show in folder": a file is selected in its folder through the file
// manager's interface, a folder is opened, and an item that is gone opens
// nothing and brings no folder back.
TEST(PathHelpers, RevealingAnItemSelectsItAndCreatesNothing) {
  TempDir dir;
  const fs::path launched = dir / "launched.txt";
  for (const char* tool : {"gdbus", "xdg-open"}) {
    const fs::path script = dir / "bin" / tool;
    write_text(script, std::string("#!/bin/sh\necho \"") + tool + " $*\" >> '" + launched.string() +
                           "'\n");
    // Without the execute bit the scripts could not be started through PATH.
    fs::permissions(script, fs::perms::owner_all);
  }
  const std::string path_env = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  // The tool runs as a process of its own and may write after reveal_item has returned, so this
  // looks up to 100 times, 50 ms apart, about 5 s in all.
  const auto said = [&](const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (test::read_text(launched).find(text) != std::string::npos) return true;
      ::usleep(50 * 1000);
    }
    return false;
  };

  const fs::path gone = dir / "deleted" / "photo.png";
  EXPECT_EQ(reveal_item(gone.string()), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(fs::exists(dir / "deleted"));

  const fs::path file = dir / "kept" / "a b.txt";
  write_text(file, "x");
  // The spaces around the path are trimmed, but the one inside the name belongs to it and reaches
  // the file manager as %20.
  EXPECT_FALSE(reveal_item(" " + file.string() + " "));
  EXPECT_TRUE(said("org.freedesktop.FileManager1.ShowItems ['file://" +
                   (dir / "kept").string() + "/a%20b.txt']"))
      << test::read_text(launched);
  // A folder is handed over as a plain path, not as a file URI.
  EXPECT_FALSE(reveal_item((dir / "kept").string()));
  EXPECT_TRUE(said("xdg-open " + (dir / "kept").string())) << test::read_text(launched);
  ::setenv("PATH", path_env.c_str(), 1);
  EXPECT_FALSE(reveal_item("  "));
}

// Names are trimmed and cut to 64 characters. A blank or generic name, compared without regard to
// case, is replaced by a label with the first six characters of the id. Those are characters, not
// bytes, as the row with the Chinese id shows. Only the whole generic name counts, so "Korva
// device 2" stays.
TEST(DeviceText, DisplayNames) {
  const std::string long_name(100, 'n');
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"  Laptop  ", "abcdef123", "Laptop"},
      {"   ", "abcdef123", "设备 abcdef"},
      {"KORVA DEVICE", "abc", "设备 abc"},
      {"korva 设备", "设备编号一二三四五六七", "设备 设备编号一二"},
      {"Korva device 2", "x", "Korva device 2"},
      {long_name, "x", std::string(64, 'n')},
      {std::string(70, 'x') + "设", "x", std::string(64, 'x')},
  };
  for (const auto& [name, id, shown] : cases) {
    EXPECT_EQ(display_device_name(name, id), shown) << name;
  }
}

// A peer's name or file name next to our words: direction controls are
// shown escaped, right-to-left text is isolated, anything else stays as it came.
TEST(DeviceText, PeerTextsCannotTurnTheirSurroundings) {
  // U+2068 opens an isolate that takes its direction from its first strong character, and U+2069
  // closes it, so the name inside cannot reorder the words around it.
  const std::string fsi = "\u2068", pdi = "\u2069";
  const auto esc = [](const char* hex) { return "\\u{" + std::string(hex) + "}"; };
  // Rows that need no isolate come back unchanged, the left-to-right mark included. The
  // right-to-left mark is not escaped but does call for an isolate, as Hebrew or Arabic letters
  // do. The invalid byte \xff passes through untouched.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"Laptop (2)", "Laptop (2)"},
      {"书房的台式机", "书房的台式机"},
      {"🐱 <b>Cat</b> & $&", "🐱 <b>Cat</b> & $&"},
      {"left\u200Emark", "left\u200Emark"},
      // The override that shows "invoiceexe.txt".
      {"invoice\u202Etxt.exe", fsi + "invoice" + esc("202e") + "txt.exe" + pdi},
      {"\u202Anested\u202B embeds\u202C",
       fsi + esc("202a") + "nested" + esc("202b") + " embeds" + esc("202c") + pdi},
      {"\u2066left\u2069 \u2067right\u2069 \u2068first\u2069",
       fsi + esc("2066") + "left" + esc("2069") + " " + esc("2067") + "right" + esc("2069") + " " +
           esc("2068") + "first" + esc("2069") + pdi},
      {"\u202D\u202E", fsi + esc("202d") + esc("202e") + pdi},
      {"שלום", fsi + "שלום" + pdi},
      {"جهاز 2", fsi + "جهاز 2" + pdi},
      {"a\u200Fb", fsi + "a\u200Fb" + pdi},
      {"x\xff\u202E", fsi + "x\xff" + esc("202e") + pdi},
  };
  for (const auto& c : cases) EXPECT_EQ(isolated_peer_text(c.name), c.shown) << c.name;
}

// Our own sentences with names inside: stray direction controls are shown
// escaped, the isolates around an already isolated name stay.
TEST(DeviceText, SentencesKeepOnlyTheIsolatesAroundNames) {
  const std::string fsi = "\u2068", pdi = "\u2069";
  const auto esc = [](const char* hex) { return "\\u{" + std::string(hex) + "}"; };
  // Unlike a bare name, a sentence with Hebrew in it gets no isolate. A pair of isolates survives
  // only when closed and free of raw controls: the pair around the escaped invoice name stays,
  // while the pair around x, U+202E and y is escaped together with what it holds.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"已接受来自 Desk 的请求，等待接收文件", "已接受来自 Desk 的请求，等待接收文件"},
      {"Accepted <b>x</b> $& %1 🐱 שלום", "Accepted <b>x</b> $& %1 🐱 שלום"},
      {"来自 invoice\u202Etxt.exe 的请求", "来自 invoice" + esc("202e") + "txt.exe 的请求"},
      {"来自 " + isolated_peer_text("invoice\u202Etxt.exe") + " 的请求",
       "来自 " + fsi + "invoice" + esc("202e") + "txt.exe" + pdi + " 的请求"},
      // An isolate left open would turn everything after it.
      {"a \u2067txt.exe b", "a " + esc("2067") + "txt.exe b"},
      {"a \u2068open b", "a " + esc("2068") + "open b"},
      {"a " + fsi + "x\u202Ey" + pdi + " b",
       "a " + esc("2068") + "x" + esc("202e") + "y" + esc("2069") + " b"},
      {"stray " + pdi + " and \u202A\u202B\u202C\u202D\u2066",
       "stray " + esc("2069") + " and " + esc("202a") + esc("202b") + esc("202c") + esc("202d") +
           esc("2066")},
      {"x\xff\u202E", "x\xff" + esc("202e")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_sentence(c.text), c.shown) << c.text;
    // The two functions must agree: the check is true exactly for the rows that shown_sentence
    // changes.
    EXPECT_EQ(has_stray_direction_controls(c.text), c.shown != c.text) << c.text;
  }
}

TEST(DeviceText, GoodbyeDatagrams) {
  EXPECT_EQ(parse_lan_bye(format_lan_bye("peer-1"), "me"), "peer-1");
  // The first is well formed but carries the reader's own id, which must not count as a neighbour
  // leaving. The others have a field too many, an empty id, another tag, a space for the tab, and
  // a byte that is not UTF-8.
  for (const char* bad : {"KORVALINE_BYE2\tme", "KORVALINE_BYE2\tpeer\textra", "KORVALINE_BYE2\t",
                          "KORVALINE_BYE\tpeer", "KORVALINE_BYE2 peer", "KORVALINE_BYE2\t\xff"}) {
    EXPECT_FALSE(parse_lan_bye(bad, "me")) << bad;
  }
}

TEST(DesktopHelpers, PlatformsQuotingAndPackages) {
  for (const char* p : {"ios", "linux", "macos", "windows", "android"}) {
    EXPECT_FALSE(is_other_platform(p)) << p;
  }
  // The match is exact, so a capital letter or a trailing space already makes a name unknown.
  for (const char* p : {"Windows", "ipad", "", "linux "}) EXPECT_TRUE(is_other_platform(p)) << p;
  // Inside PowerShell's single quotes a quote is written twice, and a backslash needs no escape.
  EXPECT_EQ(powershell_quote("C:\\it's"), "'C:\\it''s'");
  EXPECT_EQ(update_package_file_name(0, "1.2.3"), "KorvaLine-1.2.3.exe");
  EXPECT_EQ(update_package_file_name(1, "1.2.3"), "KorvaLine-1.2.3-macos.zip");
  // Numbers other than 0 and 1 fall through to the Linux package, as 7 does here.
  EXPECT_EQ(update_package_file_name(7, "1.2.3"), "KorvaLine-1.2.3-linux.tar.gz");
  // In the address the version stands in the folder, v1.2.3, and not in the file name, unlike the
  // names above.
  EXPECT_EQ(update_download_url("https://dl.example", 2, "1.2.3"),
            "https://dl.example/downloads/korvaline/v1.2.3/KorvaLine-linux.tar.gz");
  EXPECT_EQ(text_missing(), "missing");
  EXPECT_EQ(text_object_missing(), "object_missing");
  EXPECT_EQ(text_ok(), "ok");
}

// The set holds at most one entry: choosing another replaces it, choosing the same again clears
// it.
TEST(DesktopHelpers, SingleSelection) {
  std::set<std::string> s;
  toggle_single_selection(s, "a");
  EXPECT_EQ(s, std::set<std::string>{"a"});
  toggle_single_selection(s, "b");
  EXPECT_EQ(s, std::set<std::string>{"b"});
  toggle_single_selection(s, "b");
  EXPECT_TRUE(s.empty());
}

TEST(DesktopHelpers, LinkChecks) {
  // The link has to be the page itself. The host ignores case, so DL.example passes, but the
  // fragment does not, so #Linux fails. A query, a port, a trailing slash or plain http is refused
  // as well.
  const std::pair<const char*, bool> download[] = {
      {"https://dl.example/korvaline", true},         {"https://dl.example/korvaline#linux", true},
      {"https://DL.example/korvaline#windows", true}, {"https://dl.example/korvaline#Linux", false},
      {"https://dl.example/korvaline?x=1", false},    {"https://dl.example:8443/korvaline", false},
      {"https://dl.example/korvaline/", false},       {"http://dl.example/korvaline", false},
      {"https://other.example/korvaline", false},     {"not a url", false},
  };
  for (const auto& [link, ok] : download) {
    EXPECT_EQ(is_download_page_link(link, "dl.example"), ok) << link;
  }
  // Here the host is free and a query and fragment may follow, but it must be https without a user
  // name or password.
  EXPECT_TRUE(validate_announcement_link("https://news.example/a?b#c"));
  EXPECT_FALSE(validate_announcement_link("https://user:pw@news.example/"));
  EXPECT_FALSE(validate_announcement_link("http://news.example/"));
  EXPECT_FALSE(validate_announcement_link("javascript:alert(1)"));
  EXPECT_FALSE(open_announcement_link("file:///etc/passwd"));
}

TEST(DesktopHelpers, Timestamps) {
  const char* old_tz = std::getenv("TZ");
  // The text is copied before setenv can invalidate it. Afterwards old_tz only tells whether TZ
  // was set at all, so that an unset variable is unset again and not left empty.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC-8", 1);  // eight hours east of UTC
  ::tzset();
  EXPECT_EQ(format_timestamp_ms(0, true), "1970-01-01 08:00");
  EXPECT_EQ(format_timestamp_ms(0, false), "08:00");
  // The value is 06:05:09.042 UTC; eight hours on it is 14:05, and the seconds are cut off.
  EXPECT_EQ(format_timestamp_ms(1719727509042, true), "2024-06-30 14:05");
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // The text follows the current time, so only its length can be checked.
  EXPECT_EQ(file_timestamp().size(), 15u);
}

TEST(HistoryItems, FromNamesAndReceived) {
  TempDir dir;
  // Of the five names only folderA exists on disk, and that is what makes it a folder below;
  // notes.md is not found and counts as a file.
  fs::create_directories(dir / "sent" / "folderA");
  HistoryRecord batch;
  batch.location = (dir / "sent").string();
  batch.kind = "batch";
  batch.item_names = {"文本消息", "剪贴板图片", "photo.JPG", "folderA", "notes.md"};
  const auto items = history_items_from_names(batch);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].kind, "text");
  EXPECT_EQ(items[1].kind, "clipboard-image");
  // An image ending is enough for this kind, whatever its case.
  EXPECT_EQ(items[2].kind, "clipboard-image");
  EXPECT_EQ(items[3].kind, "folder");
  EXPECT_EQ(items[4].kind, "file");
  EXPECT_EQ(items[4].path, (dir / "sent" / "notes.md").string());

  HistoryRecord single;
  // For a single item the location is already the item, so no name is appended. Nothing creates
  // this path, so the kind comes from the record.
  single.location = "/gone/project";
  single.kind = "folder";
  single.item_names = {"project"};
  const auto one = history_items_from_names(single);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].kind, "folder");
  EXPECT_EQ(one[0].path, "/gone/project");

  // The second text decides the kind, the third stands in when the second is empty, and file is
  // the last resort.
  const ReceivedItem received[] = {{"a.txt", "text", "file"}, {"b", "", "folder"}, {"c", "", ""}};
  auto got = history_items_from_received(received, "/recv");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, "text");
  EXPECT_EQ(got[1].kind, "folder");
  EXPECT_EQ(got[2].kind, "file");
  // Never written: no path, which would name whatever lies there now.
  EXPECT_EQ(got[2].path, "");
  // Without a path the place is worked out from folder and name; once a path is set, it wins.
  EXPECT_EQ(received_item_place(got[2], "/recv"), "/recv/c");
  got[2].path = "/recv/c (1)";
  EXPECT_EQ(received_item_place(got[2], "/recv"), "/recv/c (1)");
}

// A received item is listed under the name it was written as, relative to
// the receive folder; a text keeps the name it was asked under.
TEST(HistoryItems, ReceivedItemsTakeTheNameTheyWereWrittenAs) {
  struct Case {
    std::string folder, requested, kind, destination, name;
  };
  // A destination inside the folder gives the name relative to it, with or without a slash after
  // the folder. One outside it leaves the requested name, as does a text. Dot segments stay as
  // they are.
  const Case cases[] = {
      {"/recv", "a.txt", "file", "/recv/a.txt", "a.txt"},
      {"/recv", "a.txt", "file", "/recv/a (1).txt", "a (1).txt"},
      {"/recv", "sub/b.txt", "file", "/recv/sub/b.txt", "sub/b.txt"},
      {"/recv", "sub/b.txt", "file", "/recv/sub (1)/b.txt", "sub (1)/b.txt"},
      {"/recv/", "c.txt", "file", "/recv/c.txt", "c.txt"},
      {"/recv", "d.txt", "file", "/elsewhere/d.txt", "d.txt"},
      {"/recv", "x/../y", "file", "/recv/x/../y", "x/../y"},
      {"/recv", "note", "text", "/messages/note-1.txt", "note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    ReceivedItem item;
    item.path = c.requested;
    item.saved_kind = c.kind;
    item.destination = c.destination;
    const HistoryItem got = history_item_from_received(item, c.folder);
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.path, c.destination);
  }
}

TEST(HistoryItems, OrderingsAndFolderSummaries) {
  std::vector<std::string> keys{"a", "b", "c", "d"};
  const std::map<std::string, uint64_t> latest{{"b", 5}, {"d", 9}};
  // Keys with a time come first, newest first: d with 9, then b with 5. The others compare as
  // equal, so only a stable sort keeps a before c.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
    return order_keys_by_latest(x, y, latest);
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"d", "b", "a", "c"}));

  FavoriteDevice online{"C1", "zed", "1", std::string("t"), false};
  FavoriteDevice upper{"C2", "Émile", "2", std::nullopt, false};
  FavoriteDevice lower{"C3", "éa", "3", std::nullopt, false};
  // A device with a ticket goes before one without, even though zed sorts after Émile by name.
  EXPECT_TRUE(order_favorite_rows(online, upper));
  EXPECT_TRUE(order_favorite_rows(lower, upper));  // "éa" < "émile" once lower-cased

  std::map<std::string, std::pair<uint64_t, uint64_t>> folders;
  // A negative or missing number becomes 0, and a summary without a name adds nothing, so three
  // calls leave two folders.
  parse_folder_summary(Json::parse(R"({"name":"docs","item_count":3,"total_bytes":10})"), folders);
  parse_folder_summary(Json::parse(R"({"name":"pics","item_count":-1})"), folders);
  parse_folder_summary(Json::parse(R"({"item_count":1})"), folders);
  EXPECT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders["docs"], (std::pair<uint64_t, uint64_t>{3, 10}));
  EXPECT_EQ(folders["pics"], (std::pair<uint64_t, uint64_t>{0, 0}));

  FavoriteMap favorites;
  favorites["e1"] = {"ABCDE23456", "Office", "e1", std::nullopt, false};
  favorites["e2"] = {"ZZZZZ23456", "Home", "e2", std::nullopt, false};
  EXPECT_EQ(find_device_by_name_or_id(favorites, "Home", "")->endpoint_id, "e2");
  // The last argument is matched against the device code, not the endpoint id. When it is empty
  // and the name is unknown, the result is null.
  EXPECT_EQ(find_device_by_name_or_id(favorites, "x", "ABCDE23456")->endpoint_id, "e1");
  EXPECT_EQ(find_device_by_name_or_id(favorites, "x", ""), nullptr);
}

}  // namespace
}  // namespace korva::desktop
