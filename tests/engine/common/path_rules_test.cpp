#include "engine/common/path_rules.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <span>

#include "core/error.hpp"
#include "core/quoted.hpp"
#include "core/utf8.hpp"
#include "support/no_file_override.hpp"
#include "support/scratch_dir.hpp"

namespace korva::engine::common {
namespace {

namespace fs = std::filesystem;
using Components = std::vector<std::string>;

std::string error_of(auto&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "ok";
}

TEST(SanitizeTransferPath, Table) {
  const std::string invalid = "invalid transfer path";
  const std::string absolute = "absolute paths are not allowed in transfers";
  const std::string unsafe = "unsafe relative path in transfer";
  struct Case {
    std::string path;
    std::string error;  // "ok" when accepted
  } cases[] = {
      {"a\\b", "ok"},
      {"\\a", absolute},
      {"/a", absolute},
      {"C:a", invalid},
      {"", invalid},
      {std::string("a\0b", 3), invalid},
      {std::string(4096, 'a'), "ok"},
      {std::string(4097, 'a'), invalid},
      {"a//b", unsafe},
      {"a/", unsafe},
      {"./a", unsafe},
      {"a/../b", unsafe},
      {"..", unsafe},
      {"a.", unsafe},
      {"a ", unsafe},
      {" a", "ok"},
      {"con", unsafe},
      {"Con.txt", unsafe},
      {"LPT9", unsafe},
      {"com1.tar.gz", unsafe},
      {"dir/nul", unsafe},
      {"COM0", "ok"},
      {"CONSOLE", "ok"},
      {"COM10", "ok"},
      {"xCON", "ok"},
      {"a\xc2\x85"
       "b",
       unsafe},
      {"a\x7f", unsafe},
      {"a\x01", unsafe},
      {"a\xc2\xa0"
       "b",
       "ok"},
      {"a<b", unsafe},
      {"a>b", unsafe},
      {"a\"b", unsafe},
      {"a|b", unsafe},
      {"a?b", unsafe},
      {"a*b", unsafe},
      {"photos/2024/a.jpg", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { sanitize_transfer_path(c.path); }), c.error) << c.path.substr(0, 40);
  }
  EXPECT_EQ(sanitize_transfer_path("a\\b"), (Components{"a", "b"}));
  EXPECT_EQ(sanitize_transfer_path("Dir/Sub/File.TXT"), (Components{"Dir", "Sub", "File.TXT"}));
}

TEST(PrepareSendEntries, NumberedSendName) {
  struct Case {
    const char* name;
    const char* out;
  } cases[] = {{"report.pdf", "report (1).pdf"}, {".env", ".env (1)"},
               {"notes.", "notes (1)."},         {"a.tar.gz", "a.tar (1).gz"},
               {"Makefile", "Makefile (1)"},     {".a.b", ".a (1).b"}};
  for (const auto& c : cases) EXPECT_EQ(numbered_send_name(c.name, 1), c.out) << c.name;
  // Within the name limit, never inside a character, the extension kept.
  const std::string e_acute = "\xc3\xa9";
  struct Long {
    std::string name;
    std::string out;
  } longs[] = {
      {std::string(255, 'Q'), std::string(251, 'Q') + " (1)"},
      {std::string(251, 'r') + ".pdf", std::string(247, 'r') + " (1).pdf"},
      {"a" + [&] {
         std::string s;
         for (int i = 0; i < 127; ++i) s += e_acute;
         return s;
       }(),
       "a" + [&] {
         std::string s;
         for (int i = 0; i < 125; ++i) s += e_acute;
         return s;
       }() + " (1)"},
  };
  for (const auto& c : longs) {
    SCOPED_TRACE(c.name.size());
    const std::string got = numbered_send_name(c.name, 1);
    EXPECT_EQ(got, c.out);
    EXPECT_LE(got.size(), 255u);
    EXPECT_TRUE(is_valid_utf8(got));
  }
}

// One name of a chosen folder <top> and the name it is offered under.
struct OfferCase {
  std::string local;    // under pick/<top>
  std::string offered;  // under <top>
  bool renamed;         // here, not by its folder
};

class SendEntries : public testing::Test {
 protected:
  test::ScratchDir dir;
  std::string error(const std::vector<SendEntry>& inputs) {
    return error_of([&] { prepare_send_entries(inputs); });
  }

  // Makes each case under pick/<top> (a folder where `folders` names it, else
  // a file holding its own name) and what the walk gives for it.
  void make_cases(const std::string& top, std::span<const OfferCase> cases,
                  const std::set<std::string>& folders, std::vector<BatchEntry>& expected,
                  std::vector<SendRename>& renames) {
    expected.push_back({top, std::nullopt, TransferItemKind::Directory});
    const fs::path root = dir / "pick" / top;
    for (const auto& c : cases) {
      const bool folder = folders.contains(c.local);
      if (folder) {
        dir.mkdir("pick/" + top + "/" + c.local);
      } else {
        dir.write("pick/" + top + "/" + c.local, c.local);
      }
      expected.push_back({top + "/" + c.offered,
                          folder ? std::nullopt : std::optional((root / c.local).native()),
                          folder ? TransferItemKind::Directory : TransferItemKind::File});
      if (c.renamed) renames.push_back({(root / c.local).native(), top + "/" + c.offered});
    }
  }

  // Renames in any order.
  static std::vector<std::pair<std::string, std::string>> pairs(
      const std::vector<SendRename>& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : list) out.emplace_back(r.local, r.offered);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SendEntries, TopLevelNamesAreUnique) {
  auto r1 = dir.write("x/report.pdf", "1");
  auto r2 = dir.write("y/report.pdf", "2");
  auto r3 = dir.write("z/report.pdf", "3");
  auto e1 = dir.write("x/.env", "");
  auto e2 = dir.write("y/.env", "");
  auto text = dir.write("t/typed.txt", "hi");
  auto list = prepare_send_entries({{r1, TransferItemKind::File},
                                    {r2, TransferItemKind::File},
                                    {r3, TransferItemKind::File},
                                    {e1, TransferItemKind::File},
                                    {e2, TransferItemKind::File},
                                    {text, TransferItemKind::Text}});
  std::vector<BatchEntry> expected = {
      {"report.pdf", r1, TransferItemKind::File},
      {"report (1).pdf", r2, TransferItemKind::File},
      {"report (2).pdf", r3, TransferItemKind::File},
      {".env", e1, TransferItemKind::File},
      {".env (1)", e2, TransferItemKind::File},
      {"typed.txt", text, TransferItemKind::Text},
  };
  EXPECT_EQ(list, expected);
}

TEST_F(SendEntries, FolderWalkOrder) {
  auto root = dir.mkdir("pick/Folder");
  dir.write("pick/Folder/b.txt", "b");
  dir.write("pick/Folder/a.txt", "a");
  dir.write("pick/Folder/c/d.txt", "d");
  dir.write("pick/Folder/B.txt", "B");  // upper case sorts first by bytes
  auto list = prepare_send_entries({{root, TransferItemKind::File}});
  // "b.txt" meets "B.txt" on the wire: numbered.
  std::vector<BatchEntry> expected = {
      {"Folder", std::nullopt, TransferItemKind::Directory},
      {"Folder/B.txt", root / "B.txt", TransferItemKind::File},
      {"Folder/a.txt", root / "a.txt", TransferItemKind::File},
      {"Folder/b(1).txt", root / "b.txt", TransferItemKind::File},
      {"Folder/c", std::nullopt, TransferItemKind::Directory},
      {"Folder/c/d.txt", root / "c" / "d.txt", TransferItemKind::File},
  };
  EXPECT_EQ(list, expected);
  // A trailing separator names the same folder.
  EXPECT_EQ(prepare_send_entries({{fs::path(root.string() + "/"), TransferItemKind::File}})[0].name,
            "Folder");
  auto empty = dir.mkdir("empty");
  EXPECT_EQ(prepare_send_entries({{empty, TransferItemKind::File}}),
            (std::vector<BatchEntry>{{"empty", std::nullopt, TransferItemKind::Directory}}));
}

// Names that share their first bytes, one that begins another, bytes above
// ASCII, and two names that are the same once made UTF-8 (ordered by their
// own bytes): the order is the names' UTF-8 bytes throughout.
TEST_F(SendEntries, LongNamesAreOrderedByAllTheirBytes) {
  auto root = dir.mkdir("pick/Trip");
  const std::vector<std::string> ordered = {
      "holiday",
      "holiday-2024-a.jpg",
      "holiday-2024-b.jpg",
      "holiday-2024.jpg",
      "holiday-\xc3\xa9t\xc3\xa9.jpg",
      "holiday-\xfe.bin",
      "holiday-\xff.bin",
      "holidays.txt",
      "z.txt",
      "\xc3\xa9t\xc3\xa9.txt",
  };
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    dir.write("pick/Trip/" + *it, *it);
  }
  const auto list = prepare_send_entries({{root, TransferItemKind::File}});
  ASSERT_EQ(list.size(), ordered.size() + 1);
  for (size_t i = 0; i < ordered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i + 1].source, (root / ordered[i]).native());
  }
  EXPECT_EQ(list[6].name, "Trip/holiday-\xef\xbf\xbd.bin");
}

TEST_F(SendEntries, Errors) {
  auto file = dir.write("f.txt", "x");
  auto folder = dir.mkdir("folder");
  dir.write("folder/inner.txt", "x");
  fs::create_symlink(file, dir / "link");
  fs::create_directory_symlink(folder, dir / "dirlink");
  auto walked = dir.mkdir("walked");
  fs::create_symlink(file, walked / "inner-link");

  EXPECT_EQ(error({}), "a transfer must contain between 1 and 100000 entries");
  EXPECT_EQ(error({{dir / "link", TransferItemKind::File}}),
            "symbolic links cannot be sent: " + (dir / "link").string());
  EXPECT_EQ(error({{dir / "dirlink", TransferItemKind::File}}),
            "symbolic links cannot be sent: " + (dir / "dirlink").string());
  EXPECT_EQ(error({{walked, TransferItemKind::File}}),
            "folder transfer does not follow symbolic links: " + (walked / "inner-link").string());
  EXPECT_EQ(error({{dir / "missing", TransferItemKind::File}}),
            "input file unavailable: " + (dir / "missing").string());
  EXPECT_EQ(error({{folder, TransferItemKind::Image}}),
            "typed text/image inputs must be files: " + folder.string());
  EXPECT_EQ(error({{"/", TransferItemKind::File}}), "send path has no file name");
  EXPECT_EQ(error({{folder / "..", TransferItemKind::File}}), "send path has no file name");

  try {
    prepare_send_entries({{dir / "missing", TransferItemKind::File}});
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(e.chain().size(), 2u);
  }
}

// A name the receiver would split at a backslash into folders of its own, or
// one with a control character, is refused here, by name, in a chosen folder
// or chosen itself. Names with characters the receiver refuses are offered
// changed (below).
TEST_F(SendEntries, NamesTheReceiverWouldSplitAreRefusedByName) {
  const std::string unsafe = "unsafe relative path in transfer: ";
  struct Case {
    std::string name;
    std::string error;  // before the quoted transfer name; empty when accepted
  } cases[] = {
      {"a\\b.txt", unsafe},
      {"\\lead", unsafe},
      {"trail\\", unsafe},
      {"a\\..", unsafe},
      {"say \"hi\".txt", ""},
      {"a:b", ""},
      {" lead space", ""},
      {"\xc3\xa9t\xc3\xa9", ""},
      // Control characters: the receiver would refuse them once connected.
      {"line\nbreak", unsafe},
      {"tab\there", unsafe},
      {"bell\x07", unsafe},
      {"\x1b[31mred", unsafe},
      {"del\x7f", unsafe},
      {"nel\xc2\x85", unsafe},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string folder = "pick" + std::to_string(i);
    const auto file = dir.write(folder + "/" + c.name, "x");
    const auto expect = [&](const fs::path& chosen, const std::string& name) {
      EXPECT_EQ(error({{chosen, TransferItemKind::File}}),
                c.error.empty() ? "ok" : c.error + korva::quoted(name));
    };
    expect(dir / folder, folder + "/" + c.name);
    expect(file, c.name);
  }
}

// The receiver takes two paths of a batch that differ only in ASCII case, or
// that became one text (bytes that are not UTF-8 are offered as U+FFFD), as
// one, and refuses the batch. Such names in a folder are numbered apart as the
// receiver numbers a taken name; every file keeps its own bytes.
TEST_F(SendEntries, NamesThatMeetOnTheWireAreNumberedApart) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::string longest = std::string(251, 'n') + ".txt";  // 255 bytes
  std::string longest_upper = longest;
  longest_upper[0] = 'N';
  const OfferCase cases[] = {
      {longest_upper, longest_upper, false},
      {"Sub", "Sub", false},
      {"Sub/f.txt", "Sub/f.txt", false},
      {"a\xfe.txt", "a" + fffd + ".txt", false},
      {"a\xff.txt", "a" + fffd + "(1).txt", true},
      // Numbered within the name limit, the extension kept.
      {longest, std::string(248, 'n') + "(1).txt", true},
      {"sub", "sub(1)", true},
      {"sub/F.TXT", "sub(1)/F.TXT", false},
      {"sub/f.TXT", "sub(1)/f(1).TXT", true},
      {"sub/f.txt", "sub(1)/f(2).txt", true},
      {"xt_CONNMARK.h", "xt_CONNMARK.h", false},
      // An existing name is not taken by a numbered one.
      {"xt_connmark(1).h", "xt_connmark(1).h", false},
      {"xt_connmark.h", "xt_connmark(2).h", true},
  };
  std::vector<BatchEntry> expected;
  std::vector<SendRename> expected_renames;
  make_cases("K", cases, {"Sub", "sub"}, expected, expected_renames);
  const fs::path root = dir / "pick" / "K";
  // A chosen file whose name meets the chosen folder's, and typed text too.
  const auto k = dir.write("other/k", "k");
  const auto typed = dir.write("t/K", "typed");
  expected.push_back({"k (1)", k, TransferItemKind::File});
  expected.push_back({"K (2)", typed, TransferItemKind::Text});
  expected_renames.push_back({k.native(), "k (1)"});
  expected_renames.push_back({typed.native(), "K (2)"});

  std::vector<SendRename> renamed;
  const auto list = prepare_send_entries({{root, TransferItemKind::File},
                                          {k, TransferItemKind::File},
                                          {typed, TransferItemKind::Text}},
                                         &renamed);
  EXPECT_EQ(list, expected);
  // A folder's renames are found as it is listed, before what lies below it.
  EXPECT_EQ(pairs(renamed), pairs(expected_renames));
}

// Names the receiver refuses (device names, refused characters, a final dot
// or space) are offered as names it takes, numbered where the new name meets
// another, in nested folders and at the top alike; every name offered passes
// the receiver's own check, and every file keeps its own bytes.
TEST_F(SendEntries, NamesTheReceiverRefusesAreOfferedAsNamesItTakes) {
  const std::string longest_device = "aux." + std::string(251, 'x');  // 255 bytes
  const OfferCase cases[] = {
      {"CON", "CON(1)", true},
      {"CON/nul.txt", "CON(1)/nul(1).txt", true},
      {"CON/sub.", "CON(1)/sub_", true},
      {"CON/sub./lpt9.x", "CON(1)/sub_/lpt9(1).x", true},
      {"a\"b", "a_b(1)", true},
      {"a*b", "a_b(2)", true},
      {"a:b", "a_b(3)", true},
      {"a<b", "a_b(4)", true},
      {"a>b", "a_b(5)", true},
      {"a?b", "a_b(6)", true},
      // An existing name keeps its own; the changed ones are numbered apart.
      {"a_b", "a_b", false},
      {"a|b", "a_b(7)", true},
      {"aux(1).h", "aux(1).h", false},
      {"aux.h", "aux(2).h", true},
      {"aux.h.c", "aux(1).h.c", true},
      {"com1", "com1(1)", true},
      {"com10", "com10", false},
      {"console.txt", "console.txt", false},
      {longest_device, "aux(1)." + std::string(248, 'x'), true},
      {"trail ", "trail_", true},
      {"trail.", "trail_(1)", true},
  };
  std::vector<BatchEntry> expected;
  std::vector<SendRename> expected_renames;
  make_cases("T", cases, {"CON", "CON/sub."}, expected, expected_renames);
  const fs::path root = dir / "pick" / "T";
  // Chosen themselves: numbered at the top, the number after the device part.
  const auto nul = dir.write("top/nul.tar.gz", "n");
  const auto ask = dir.write("top/why?", "w");
  const auto twin = dir.write("top2/why_", "t");
  expected.push_back({"nul (1).tar.gz", nul, TransferItemKind::File});
  expected.push_back({"why_ (1)", ask, TransferItemKind::File});
  expected.push_back({"why_", twin, TransferItemKind::File});
  expected_renames.push_back({nul.native(), "nul (1).tar.gz"});
  expected_renames.push_back({ask.native(), "why_ (1)"});

  std::vector<SendRename> renamed;
  const auto list = prepare_send_entries({{root, TransferItemKind::File},
                                          {nul, TransferItemKind::File},
                                          {ask, TransferItemKind::File},
                                          {twin, TransferItemKind::File}},
                                         &renamed);
  // The entries in their walk order: sorted by the names on disk.
  auto by_name = [](std::vector<BatchEntry> v) {
    std::sort(v.begin(), v.end(), [](const BatchEntry& a, const BatchEntry& b) {
      return a.name < b.name;
    });
    return v;
  };
  EXPECT_EQ(by_name(list), by_name(expected));
  EXPECT_EQ(pairs(renamed), pairs(expected_renames));
  for (const auto& e : list) {
    EXPECT_EQ(error_of([&] { check_transfer_path(e.name); }), "ok") << e.name;
    size_t start = 0;
    for (size_t end = 0; end <= e.name.size(); ++end) {
      if (end < e.name.size() && e.name[end] != '/') continue;
      EXPECT_LE(end - start, 255u) << e.name;
      start = end + 1;
    }
  }
}

// Two top-level names of 255 bytes that differ only in letter case: the
// second is numbered within the name limit.
TEST_F(SendEntries, TopLevelNumbersStayWithinTheNameLimit) {
  const auto upper = dir.write("x/" + std::string(255, 'Q'), "upper");
  const auto lower = dir.write("y/" + std::string(255, 'q'), "lower");
  const auto list =
      prepare_send_entries({{upper, TransferItemKind::File}, {lower, TransferItemKind::File}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, std::string(255, 'Q'));
  EXPECT_EQ(list[1].name, std::string(251, 'q') + " (1)");
}

// A folder renamed apart makes the paths below it longer: where one would pass
// the path limit, the folder's new name is held shorter so that it does not.
TEST_F(SendEntries, ARenamedFolderKeepsThePathsBelowItWithinTheLimit) {
  const std::string upper(100, 'S');
  const std::string lower(100, 's');
  dir.mkdir("pick/P/" + upper);
  // Below the folder that is renamed, a file whose path in the batch would be
  // exactly the limit under the folder's own name.
  std::string chain = "pick/P/" + lower;
  std::string in_batch = "P/" + lower;
  for (int i = 0; i < 18; ++i) {
    chain += "/" + std::string(200, 'd');
    in_batch += "/" + std::string(200, 'd');
  }
  const size_t last = kMaxTransferPathBytes - in_batch.size() - 2 - 255;
  chain += "/" + std::string(last, 'e');
  in_batch += "/" + std::string(last, 'e');
  ASSERT_EQ(in_batch.size() + 1 + 255, kMaxTransferPathBytes);
  // The file's whole path is past what the system opens: made from its folder.
  const fs::path deepest = dir.mkdir(chain);
  const std::string file_name(255, 'f');
  const int folder_fd = ::open(deepest.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder_fd, 0);
  const int file_fd = ::openat(folder_fd, file_name.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file_fd, 0);
  ::close(file_fd);
  const fs::path file = deepest / file_name;

  std::vector<SendRename> renamed;
  const auto list = prepare_send_entries({{dir / "pick" / "P", TransferItemKind::File}}, &renamed);
  const std::string held = std::string(97, 's') + "(1)";
  ASSERT_EQ(list.back().source, file.native());
  EXPECT_EQ(list.back().name.size(), kMaxTransferPathBytes);
  EXPECT_TRUE(list.back().name.starts_with("P/" + held + "/")) << list.back().name.substr(0, 120);
  EXPECT_EQ(renamed, (std::vector<SendRename>{{(dir / "pick" / "P" / lower).native(),
                                               "P/" + held}}));
  ::unlinkat(folder_fd, file_name.c_str(), 0);
  ::close(folder_fd);
}

// Links in a chosen folder are not sent: one error says how many and names
// the first few, escaped.
TEST_F(SendEntries, LinksInAFolderAreCountedInOneError) {
  const auto target = dir.write("target.txt", "t");
  const auto root = dir.mkdir("linked");
  dir.write("linked/plain.txt", "p");
  for (const std::string name : {"a", "b", "c\nd", "e", "f"}) {
    fs::create_symlink(target, root / ("link-" + name));
  }
  const std::string prefix = "folder transfer does not follow symbolic links: ";
  EXPECT_EQ(error({{root, TransferItemKind::File}}),
            prefix + (root / "link-a").string() + ", " + (root / "link-b").string() + ", " +
                (root / "link-c").string() + "\\nd and 2 more (5 links)");
}

// A batch whose header would pass what a receiver takes in is refused while
// it is listed, before anyone is dialled: the listing stops at the entry that
// passes it.
TEST_F(SendEntries, AHeaderPastTheReceiversCapIsRefusedWhileListing) {
  const auto root = dir.mkdir("wide");
  for (int i = 1000; i < 1200; ++i) dir.write("wide/" + std::string(200, 'f') + std::to_string(i), "");
  // The folder's entry and nine files fit; the tenth file passes the cap.
  const uint64_t cap = header_entry_bytes(4, true) + 9 * header_entry_bytes(209, false) + 100;
  EXPECT_EQ(error_of([&] { prepare_send_entries({{root, TransferItemKind::File}}, nullptr, cap); }),
            "transfer header is too large: the first 11 entries' names already pass the " +
                std::to_string(cap) + " bytes a receiver takes");
  EXPECT_EQ(prepare_send_entries({{root, TransferItemKind::File}}).size(), 201u);
}

// Many names that all meet one another (every byte that is not UTF-8 alone
// offered as the same text): each gets a number of its own.
TEST_F(SendEntries, ManyNamesThatMeetGetNumbersOfTheirOwn) {
  for (int b = 0x80; b <= 0xff; ++b) dir.write(std::string("many/x") + static_cast<char>(b), "x");
  const auto list = prepare_send_entries({{dir / "many", TransferItemKind::File}});
  ASSERT_EQ(list.size(), 129u);
  std::set<std::string> keys;
  for (const auto& e : list) keys.insert(to_ascii_lower(e.name));
  EXPECT_EQ(keys.size(), list.size());
  EXPECT_EQ(list[1].name, "many/x\xef\xbf\xbd");
  EXPECT_EQ(list.back().name, "many/x\xef\xbf\xbd(127)");
}

TEST_F(SendEntries, UnreadableFolderFailsAsUnavailable) {
  auto locked = dir.mkdir("locked");
  dir.write("locked/a.txt", "x");
  fs::permissions(locked, fs::perms::none);
  // Root reads every folder: the check runs in a child without that power.
  const std::string expected = "input file unavailable: " + locked.string();
  EXPECT_TRUE(test::without_file_override([&] {
    const std::string got = error({{locked, TransferItemKind::File}});
    if (got != expected) std::fprintf(stderr, "got: %s\n", got.c_str());
    return got == expected;
  }));
  fs::permissions(locked, fs::perms::owner_all);
}

// Builds a chain of `depth` folders named "d" below `root` without long paths,
// and removes it the same way.
void make_chain(const fs::path& root, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

void remove_chain(const fs::path& root, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth - 1; ++i) {
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  for (int i = 0; i < depth; ++i) {
    ::unlinkat(fd, "d", AT_REMOVEDIR);
    int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = up;
  }
  ::close(fd);
}

TEST_F(SendEntries, DeepTreesDoNotExhaustTheStack) {
  // Deep but within the system's path limit: every level is listed.
  auto shallow = dir.mkdir("shallow");
  constexpr int kWithin = 1500;
  make_chain(shallow, kWithin);
  auto list = prepare_send_entries({{shallow, TransferItemKind::File}});
  ASSERT_EQ(list.size(), static_cast<size_t>(kWithin + 1));
  EXPECT_EQ(list.back().name.size(), std::string("shallow").size() + 2 * kWithin);
  remove_chain(shallow, kWithin);

  // Deeper than any path the system can open: a clean error, not a crash.
  auto deep = dir.mkdir("deep");
  constexpr int kBeyond = 5000;
  make_chain(deep, kBeyond);
  EXPECT_EQ(error({{deep, TransferItemKind::File}}).rfind("input file unavailable: ", 0), 0u);
  remove_chain(deep, kBeyond);
}

}  // namespace
}  // namespace korva::engine::common
