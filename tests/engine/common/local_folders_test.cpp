/*
 * Checks where received items are stored and under what names. Numbered names are tested first on
 * their own, then the messages folder and the partial-file paths, and last the planner that brings
 * names and folders together. The planner tests share a fixture with two scratch folders, one for
 * output and one behind LOCALAPPDATA, and put files there to make names taken. Paths and kinds go
 * in as parallel lists, and one planned path comes out for each item.
 */
#include "engine/common/local_folders.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace korva::engine::common {
namespace {

namespace fs = std::filesystem;

// The number goes before the extension, and .tar plus a second ending counts as one extension in
// either case. A leading dot starts no extension and a final dot ends none, so the number is
// appended there. In ".tar.gz" the compound form would leave no stem, so only ".gz" is split off.
TEST(LocalFolders, NumberedReceiveName) {
  struct Case {
    const char* name;
    uint64_t n;
    const char* out;
  } cases[] = {
      {"report.pdf", 1, "report(1).pdf"},
      {"report.pdf", 2, "report(2).pdf"},
      {"backup.TAR.GZ", 1, "backup(1).TAR.GZ"},
      {"a.tar.zst", 3, "a(3).tar.zst"},
      {".bashrc", 1, ".bashrc(1)"},
      {"notes.", 1, "notes.(1)"},
      {"a.b.c", 1, "a.b(1).c"},
      {".tar.gz", 1, ".tar(1).gz"},
      {"photos", 12, "photos(12)"},
      {"x.tar.lzma", 1, "x(1).tar.lzma"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_receive_name(c.name, c.n), c.out) << c.name;
}

// Repeats part n times. The length in bytes is n times part.size(), which the cases below rely on
// for multi-byte characters.
std::string times(std::string_view part, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += part;
  return out;
}

// A numbered name longer than its folder takes loses bytes from its stem
// only, whole characters at a time; one that fits is as it always was.
TEST(LocalFolders, NumberedReceiveNameFitsTheNameLimit) {
  const std::string ja = "\u6700";         // 3 bytes
  const std::string emoji = "\U0001F600";  // 4 bytes
  struct Case {
    std::string what;
    std::string name;
    uint64_t n;
    size_t limit;
    std::string out;
  };
  const Case cases[] = {
      {"ascii, 250 bytes", times("a", 246) + ".bin", 1, 255, times("a", 246) + "(1).bin"},
      {"ascii, 252 bytes: fits exactly", times("a", 248) + ".bin", 1, 255,
       times("a", 248) + "(1).bin"},
      {"ascii, 253 bytes", times("a", 249) + ".bin", 1, 255, times("a", 248) + "(1).bin"},
      {"ascii, 255 bytes", times("a", 251) + ".bin", 1, 255, times("a", 248) + "(1).bin"},
      {"ascii, 251 bytes, n = 10", times("a", 247) + ".bin", 10, 255, times("a", 247) + "(10).bin"},
      {"ascii, 252 bytes, n = 10", times("a", 248) + ".bin", 10, 255, times("a", 247) + "(10).bin"},
      {"3-byte, 253 bytes", times(ja, 83) + ".bin", 1, 255, times(ja, 82) + "(1).bin"},
      {"3-byte, 253 bytes, n = 10", times(ja, 83) + ".bin", 10, 255, times(ja, 82) + "(10).bin"},
      {"3-byte, 254 bytes", "a" + times(ja, 83) + ".bin", 1, 255, "a" + times(ja, 82) + "(1).bin"},
      {"4-byte, 252 bytes: fits exactly", times(emoji, 62) + ".txt", 1, 255,
       times(emoji, 62) + "(1).txt"},
      {"4-byte, 252 bytes, n = 10", times(emoji, 62) + ".txt", 10, 255,
       times(emoji, 61) + "(10).txt"},
      {"no extension, 255 bytes", times("a", 255), 1, 255, times("a", 252) + "(1)"},
      {"no extension, 3-byte, 255 bytes", times(ja, 85), 1, 255, times(ja, 84) + "(1)"},
      {"no extension, 4-byte, 252 bytes, n = 10", times(emoji, 63), 10, 255,
       times(emoji, 62) + "(10)"},
      {"dotfile, 255 bytes", "." + times("b", 254), 1, 255, "." + times("b", 251) + "(1)"},
      {"compound extension", times("x", 248) + ".tar.gz", 1, 255, times("x", 245) + "(1).tar.gz"},
      {"an extension with no room for a stem", "a." + times("e", 253), 1, 255,
       "a." + times("e", 250) + "(1)"},
      {"a smaller limit", "report.pdf", 1, 12, "repor(1).pdf"},
      {"a smaller limit, 3-byte", times(ja, 4) + ".pdf", 1, 15, times(ja, 2) + "(1).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With 83 three-byte characters and ".bin" the name has 253 bytes, and "(1)" makes 256. One
    // byte too many costs a whole character, so 82 remain and the result has 253 bytes. When the
    // extension alone nearly fills the limit, as in "a." and 253 e's, the number goes at the very
    // end and the tail is cut instead.
    const std::string got = numbered_receive_name(c.name, c.n, c.limit);
    EXPECT_EQ(got, c.out);
    EXPECT_LE(got.size(), c.limit);
    // Fails if a cut ever lands inside a multi-byte character.
    EXPECT_TRUE(is_valid_utf8(got));
  }
}

// LOCALAPPDATA comes first, then USERPROFILE with AppData/Local added, then APPDATA. As an empty
// value counts as set, it gives a relative path instead of moving on to the next variable.
TEST(LocalFolders, MessagesDirSources) {
  struct Case {
    std::optional<std::string> local, profile, appdata;
    fs::path expected;
  } cases[] = {
      {"/l", "/p", "/a", "/l/KorvaLine/Messages"},
      {std::nullopt, "/p", "/a", "/p/AppData/Local/KorvaLine/Messages"},
      {std::nullopt, std::nullopt, "/a", "/a/KorvaLine/Messages"},
      {"", "/p", "/a", "KorvaLine/Messages"},  // an empty value counts as set
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    auto put = [&](const char* name, const std::optional<std::string>& v) {
      if (v) {
        env.set(name, *v);
      } else {
        env.unset(name);
      }
    };
    put("LOCALAPPDATA", c.local);
    put("USERPROFILE", c.profile);
    put("APPDATA", c.appdata);
    EXPECT_EQ(messages_dir(), c.expected);
  }
  test::ScopedEnv env;
  env.unset("LOCALAPPDATA").unset("USERPROFILE").unset("APPDATA");
  env.set("XDG_DATA_HOME", "/xdg").set("HOME", "/home/u");
  // With the three variables above unset, XDG_DATA_HOME is used, ahead of HOME, which is set as
  // well.
  EXPECT_EQ(messages_dir(), fs::path("/xdg/KorvaLine/Messages"));
}

TEST(LocalFolders, PartialFilePathIsStableAndKeyed) {
  std::array<uint8_t, 32> digest{};
  digest[0] = 1;
  // Gives three paths in one folder that share a key: the data file and two meta files.
  auto a = partial_file_path("/out", "/out/a.bin", 10, digest);
  EXPECT_EQ(a[0].parent_path(), fs::path("/out/.korvaline-partials"));
  // A SHA-256 digest is 32 bytes, hence 64 hex digits before the suffix.
  const std::string key = a[0].filename().string().substr(0, 64);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a[0].filename(), key + ".part");
  EXPECT_EQ(a[1].filename(), key + ".meta0");
  EXPECT_EQ(a[2].filename(), key + ".meta1");
  EXPECT_EQ(partial_file_path("/out", "/out/a.bin", 10, digest), a);
  auto other_digest = digest;
  other_digest[31] = 9;
  // Each variant changes a single input: the path, the size, or the last byte of the digest. Every
  // one must lead to another key.
  for (const auto& other : {partial_file_path("/out", "/out/b.bin", 10, digest),
                            partial_file_path("/out", "/out/a.bin", 11, digest),
                            partial_file_path("/out", "/out/a.bin", 10, other_digest)}) {
    EXPECT_NE(other[0], a[0]);
  }
  // The key is SHA-256 of the UTF-8 path, the size as 8 bytes LE and the digest.
  EXPECT_EQ(key, "a833858059a45e01f93a36ddbb5426bcf53d3da0d16d9af2bc7ce2ea5a4993b5");
}

class ReceivePlan : public testing::Test {
 protected:
  test::ScratchDir out;
  test::ScratchDir appdata;
  test::ScopedEnv env;
  // Points the messages folder into the scratch folder, so that plans for message items stay out
  // of the user's own data.
  void SetUp() override { env.set("LOCALAPPDATA", appdata.path().string()); }
  fs::path msgs() const { return appdata / "KorvaLine" / "Messages"; }

  std::vector<fs::path> plan(const std::vector<std::string>& paths,
                             const std::vector<uint8_t>& kinds, const TakeAgain& take = {}) {
    // The planner returns strings; turning them into fs::path lets the tests compare by path
    // components. The byte-exact check calls the planner directly.
    const auto planned = plan_receive_paths(out.path(), paths, kinds, take);
    return {planned.begin(), planned.end()};
  }
};

TEST_F(ReceivePlan, TakenNamesGetNumbers) {
  out.write("report.pdf", "x");
  EXPECT_EQ(plan({"report.pdf"}, {1}), std::vector<fs::path>{out / "report(1).pdf"});
  out.write("report(1).pdf", "x");
  // With report.pdf and report(1).pdf both on disk, the next number that is free is 2.
  EXPECT_EQ(plan({"report.pdf"}, {1}), std::vector<fs::path>{out / "report(2).pdf"});
  // Items sharing a top-level name share its chosen name.
  EXPECT_EQ(plan({"new.txt", "new.txt"}, {1, 1}),
            (std::vector<fs::path>{out / "new.txt", out / "new.txt"}));
}

// The folder is taken, so it becomes photos(1), and the first part of each path below it changes
// too. Otherwise the content would land in the older folder.
TEST_F(ReceivePlan, FolderContentFollowsTheFolder) {
  out.mkdir("photos");
  EXPECT_EQ(plan({"photos", "photos/x.jpg", "photos/sub/y.jpg"}, {2, 1, 1}),
            (std::vector<fs::path>{out / "photos(1)", out / "photos(1)/x.jpg",
                                   out / "photos(1)/sub/y.jpg"}));
  // A "\\" below the top-level name is written as "/", byte for byte.
  EXPECT_EQ(plan_receive_paths(out.path(), {"photos", "photos\\sub\\y.jpg"}, {2, 1}),
            (std::vector<std::string>{(out / "photos(1)").native(),
                                      (out / "photos(1)").native() + "/sub/y.jpg"}));
}

// A taken top-level name is used again only where the caller accepts what is
// on disk; the other taken names are numbered as before.
TEST_F(ReceivePlan, TakeAgainIsAskedForTakenNamesOnly) {
  out.mkdir("photos");
  out.mkdir("photos(1)");
  out.write("notes.txt", "x");
  std::vector<std::pair<std::string, std::string>> asked;
  auto take = [&](const std::string& name, const std::string& candidate) {
    asked.emplace_back(name, candidate);
    // Refuses "photos" and accepts "photos(1)", so numbering stops at a folder that already
    // exists.
    return candidate == "photos(1)";
  };
  EXPECT_EQ(plan({"photos", "photos/a", "notes.txt", "fresh"}, {2, 1, 1, 1}, take),
            (std::vector<fs::path>{out / "photos(1)", out / "photos(1)/a", out / "notes(1).txt",
                                   out / "fresh"}));
  // "photos/a" follows the choice made for "photos" without another question. "notes.txt" is
  // refused, and notes(1).txt is not on disk, so it is taken without asking; "fresh" is not asked
  // about either.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                       {"photos", "photos"}, {"photos", "photos(1)"}, {"notes.txt", "notes.txt"}}));
}

TEST_F(ReceivePlan, ReservedNamesAndMessagesFolder) {
  // The output folder is empty here, so the numbers come from the names being reserved. The match
  // is case-sensitive: the lower-case spelling keeps its name.
  EXPECT_EQ(plan({".korvaline-partials", "KorvaLine Messages", "korvaline messages"}, {1, 2, 1}),
            (std::vector<fs::path>{out / ".korvaline-partials(1)", out / "KorvaLine Messages(1)",
                                   out / "korvaline messages"}));
  // Kinds 3 and 4 go to the messages folder and kind 1 to the output folder. Names are chosen
  // separately for each, so note.txt can appear in both without a number.
  EXPECT_EQ(plan({"note.txt", "note.txt", "pic.png"}, {3, 1, 4}),
            (std::vector<fs::path>{msgs() / "note.txt", out / "note.txt", msgs() / "pic.png"}));
}

TEST_F(ReceivePlan, DanglingLinkCountsAsTaken) {
  // The target does not exist, so a check that follows links, as fs::exists does, would call the
  // name free.
  fs::create_symlink(out / "missing-target", out / "a.txt");
  EXPECT_EQ(plan({"a.txt"}, {1}), std::vector<fs::path>{out / "a(1).txt"});
}

TEST_F(ReceivePlan, Errors) {
  auto error_of = [&](const std::vector<std::string>& paths, const std::vector<uint8_t>& kinds) {
    try {
      plan(paths, kinds);
    } catch (const Error& e) {
      return e.full_text();
    }
    return std::string("ok");
  };
  EXPECT_EQ(error_of({"a", "b"}, {1}), "transfer item paths and kinds do not match");
  // One bad path refuses the whole plan, even though the item before it is fine.
  EXPECT_EQ(error_of({"a", "../b"}, {1, 1}), "unsafe relative path in transfer");
  EXPECT_EQ(error_of({"/etc/passwd"}, {1}), "absolute paths are not allowed in transfers");
}

// A name the folder cannot hold is refused, naming it, wherever it stands in
// the path; the longest one it can hold is planned as it came, and a taken
// one gets a numbered name that fits too.
TEST_F(ReceivePlan, NamesFitTheFolder) {
  // The limit depends on the file system behind the scratch folder, so it is asked for and not
  // assumed to be 255.
  const size_t limit = name_limit(out.path());
  // Keeps limit - 4 below from wrapping around, as size_t has no negative values, and leaves room
  // for a number.
  ASSERT_GE(limit, 16u);
  const std::string longest = std::string(limit - 4, 'a') + ".bin";
  const std::string too_long = "b" + longest;
  const std::string refused = "file name too long to write in " + out.path().string() + " (" +
                              std::to_string(limit + 1) + " bytes, at most " +
                              std::to_string(limit) + "): ";
  // The long name is tried alone, below a folder and as a folder. The message counts the bytes of
  // that name only, but quotes the whole path.
  for (const auto& path : {too_long, "top/" + too_long, too_long + "/x"}) {
    SCOPED_TRACE(path);
    try {
      plan({path}, {1});
      ADD_FAILURE() << "planned";
    } catch (const Error& e) {
      EXPECT_EQ(e.full_text(), refused + "\"" + path + "\"");
    }
  }
  EXPECT_EQ(plan({longest}, {1}), std::vector<fs::path>{out / longest});
  out.write(longest, "x");
  const auto planned = plan({longest}, {1});
  EXPECT_EQ(planned, std::vector<fs::path>{out / numbered_receive_name(longest, 1, limit)});
  // The number costs the stem as many bytes as it adds, so the full length is used again: at a
  // limit of 255, 251 a's shrink to 248 to make room for "(1)".
  EXPECT_EQ(planned[0].filename().native().size(), limit);
}

}  // namespace
}  // namespace korva::engine::common
