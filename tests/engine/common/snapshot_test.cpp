/*
 * Exercises the sender's snapshot folders on a real file system, from naming and creation to the
 * ways they go: direct removal, the sweep of stale ones and the removal of live ones at process
 * end. Calls ending in `_in` take the parent folder, and for creation the clock reading, so names
 * can be predicted; the counter in the names is shared by the whole process and is peeked just
 * before use. Child processes serve where a test needs a dead pid or an ending that cannot be
 * undone. The remaining tests cover free space, the manifest summary and the report of a changed
 * source file.
 */
#include "engine/common/snapshot.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "support/ci_skip.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/small_disk.hpp"

namespace korva::engine::common {
namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so comparing with expected content also catches a missing file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SnapshotDir, NamesModeAndCounter) {
  test::ScratchDir tmp;
  test::ScopedEnv env;
  // create_sender_snapshot_dir() takes no parent, so the test steers it through TMPDIR, which must
  // be set before the first call.
  env.set("TMPDIR", tmp.path().string());
  auto first = create_sender_snapshot_dir();
  auto second = create_sender_snapshot_dir();
  EXPECT_EQ(first.parent_path(), tmp.path());
  const std::string prefix = "KorvaLine-send-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(first.filename().string().starts_with(prefix)) << first;
  // The counter is the part after the last '-', so a name ending in "-5-12" gives 12. It is
  // compared as a number, because as text "9" would sort after "10".
  auto counter_of = [](const fs::path& p) {
    auto name = p.filename().string();
    return std::stoull(name.substr(name.rfind('-') + 1));
  };
  EXPECT_GT(counter_of(second), counter_of(first));
  struct stat st;
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Masking with 0777 strips the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  create_private_file(first / "item-0.snapshot");
  ASSERT_EQ(::stat((first / "item-0.snapshot").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Creating the same name twice must fail rather than hand back the existing file.
  EXPECT_THROW(create_private_file(first / "item-0.snapshot"), Error);
}

TEST(SnapshotDir, TakenNameMovesToNextCounter) {
  test::ScratchDir tmp;
  const unsigned __int128 nanos = 1234567890123456789ull;
  const std::string prefix =
      "KorvaLine-send-" + std::to_string(::getpid()) + "-1234567890123456789-";
  // Read right before the call under test: a snapshot folder made in between would advance the
  // counter, and the blocked name would no longer be the one tried first.
  const uint64_t next = peek_snapshot_counter();
  fs::create_directory(tmp / (prefix + std::to_string(next)));
  auto made = create_sender_snapshot_dir_in(tmp.path(), nanos);
  // With next = 4, the name ending in "-4" is taken, so the call goes on to "-5" with the pid and
  // the clock reading unchanged.
  EXPECT_EQ(made.filename().string(), prefix + std::to_string(next + 1));

  // A clock reading beyond 64 bits still prints in full.
  auto wide = create_sender_snapshot_dir_in(tmp.path(), static_cast<unsigned __int128>(1) << 64);
  // 1 << 64 is 18446744073709551616; a reading cut to 64 bits would print 0 here.
  EXPECT_NE(wide.filename().string().find("-18446744073709551616-"), std::string::npos);
}

TEST(SnapshotDir, Failures) {
  test::ScratchDir tmp;
  try {
    create_sender_snapshot_dir_in(tmp / "missing", 1);
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(
        e.message().starts_with("create sender snapshot directory " + (tmp / "missing").string()))
        << e.message();
    // The system's error code is kept beside the message, so a caller can tell a missing parent
    // from other failures.
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  const std::string prefix = "KorvaLine-send-" + std::to_string(::getpid()) + "-7-";
  const uint64_t next = peek_snapshot_counter();
  // Blocks exactly 128 counters, so with next = 10 the names 10 to 137 are taken. The call must
  // give up within these, as a try at 138 would succeed.
  for (uint64_t c = next; c < next + 128; ++c)
    fs::create_directory(tmp / (prefix + std::to_string(c)));
  try {
    create_sender_snapshot_dir_in(tmp.path(), 7);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), "could not allocate a unique sender snapshot directory");
  }
}

// A pid that no process holds any more: a child that has ended.
pid_t ended_pid() {
  // _exit ends the child at once, without running the test program's exit handlers or flushing its
  // copied buffers. The waitpid below reaps it; until then the pid would still belong to a zombie.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Builds a marker in the three-line form the next test expects of a real one. `start` is free
// text, so a case can claim a wrong start or an "unknown" one.
std::string marker_for(pid_t pid, const std::string& start) {
  return "korva-line sender snapshot\npid " + std::to_string(pid) + "\nstart " + start + "\n";
}

TEST(SnapshotDir, CarriesAMarkerNamingThisProcess) {
  test::ScratchDir tmp;
  const fs::path made = create_sender_snapshot_dir_in(tmp.path(), 5);
  const fs::path marker = made / std::string(kSnapshotMarkerName);
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link in the marker's place would fail the
  // regular file check.
  ASSERT_EQ(::lstat(marker.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The start value is not known to the test, so the comparison stops right after "start ".
  EXPECT_TRUE(read_file(marker).starts_with("korva-line sender snapshot\npid " +
                                            std::to_string(::getpid()) + "\nstart "))
      << read_file(marker);
  // A live process's folder is never stale.
  EXPECT_EQ(remove_stale_snapshot_dirs_in(tmp.path()), 0u);
  EXPECT_TRUE(fs::exists(made));
  remove_sender_snapshot_dir(made);
  EXPECT_FALSE(fs::exists(made));
}

// Only folders named like ours, owned by us, holding our marker for the
// process in the name, whose process is gone, are removed.
TEST(SnapshotDir, StaleFoldersOfEndedProcessesOnly) {
  test::ScratchDir tmp;
  // Reached from the swept folder only through a symbolic link; its contents must survive.
  test::ScratchDir outside;
  outside.write("keep.txt", "keep");
  const pid_t dead = ended_pid();
  const std::string dead_name = "KorvaLine-send-" + std::to_string(dead) + "-1-1";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  // An empty `marker` means no marker file at all. The extra item makes the folder non-empty, so
  // removal has to take the contents along.
  auto folder_with = [](std::string marker) {
    return [marker](const fs::path& p) {
      fs::create_directory(p);
      std::ofstream(p / "item-0.snapshot") << "bytes";
      if (!marker.empty()) std::ofstream(p / std::string(kSnapshotMarkerName)) << marker;
    };
  };
  // Three cases are stale: two with the dead pid, whether their start is "1" or "unknown", and one
  // with this process's pid but a start that is not its own. The rest show what must stop a
  // removal, such as a pid in the name that differs from the one in the marker.
  const std::vector<Case> cases = {
      {dead_name, folder_with(marker_for(dead, "1")), true},
      {"KorvaLine-send-" + std::to_string(dead) + "-2-2", folder_with(marker_for(dead, "unknown")),
       true},
      // This process's id, but another start: the id was reused.
      {"KorvaLine-send-" + std::to_string(::getpid()) + "-3-3",
       folder_with(marker_for(::getpid(), "1")), true},
      {"KorvaLine-send-" + std::to_string(dead) + "-4-4", folder_with(""), false},
      {"KorvaLine-send-" + std::to_string(dead) + "-5-5", folder_with("something else\n"), false},
      {"KorvaLine-send-" + std::to_string(dead + 1) + "-6-6", folder_with(marker_for(dead, "1")),
       false},
      {"KorvaLine-send-x-7-7", folder_with(marker_for(dead, "1")), false},
      // A running process whose start time was not known: it may be the one.
      {"KorvaLine-send-" + std::to_string(::getppid()) + "-11-11",
       folder_with(marker_for(::getppid(), "unknown")), false},
      {"Other-send-" + std::to_string(dead) + "-8-8", folder_with(marker_for(dead, "1")), false},
      {"KorvaLine-send-" + std::to_string(dead) + "-9-9",
       [&](const fs::path& p) {
         // The link's target holds a fitting marker, so a sweep that followed the link would take
         // it for a stale folder.
         std::ofstream(outside / std::string(kSnapshotMarkerName)) << marker_for(dead, "1");
         fs::create_directory_symlink(outside.path(), p);
       },
       false},
      {"KorvaLine-send-" + std::to_string(dead) + "-10-10",
       [&](const fs::path& p) { std::ofstream(p) << marker_for(dead, "1"); }, false},
  };
  for (const auto& c : cases) c.make(tmp / c.name);
  EXPECT_EQ(remove_stale_snapshot_dirs_in(tmp.path()), 3u);
  for (const auto& c : cases) {
    std::error_code ec;
    // symlink_status does not follow links, so the link case is judged by whether the link itself
    // is still there.
    EXPECT_EQ(!fs::exists(fs::symlink_status(tmp / c.name, ec)), c.removed) << c.name;
  }
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  // A parent that does not exist means nothing to remove, not an error.
  EXPECT_EQ(remove_stale_snapshot_dirs_in(tmp / "missing"), 0u);
}

// Once the process is ending and its folders are gone, no new one is made
// that nothing would remove. In a child: the ending is for good.
TEST(SnapshotDir, NoneIsMadeOnceTheLiveOnesAreRemoved) {
  test::ScratchDir tmp;
  // Made before the fork, so the child starts with a copy of this process's state in which the
  // folder is live.
  const fs::path live = create_sender_snapshot_dir_in(tmp.path(), 12);
  const pid_t child = ::fork();
  if (child == 0) {
    remove_live_snapshot_dirs();
    // The code stays 0 only if the folder is gone and the next creation throws; a creation that
    // succeeds replaces it with 3. The child leaves through _exit so that it never returns into
    // the test runner.
    int code = fs::exists(live) ? 2 : 0;
    try {
      create_sender_snapshot_dir_in(tmp.path(), 13);
      code = 3;
    } catch (const Error&) {
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a live folder stayed, 3: a folder was made";
  // Checked from the parent, since both processes see the same disk: the live folder is gone and
  // the refused creation left nothing behind.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The snapshot goes in the first folder with the room: a small temporary
// folder in memory gives way to the next. A later folder must show its room;
// the first one passes when its space cannot be read, as it always did.
TEST(SnapshotDir, TheFirstFolderWithRoomIsChosen) {
  test::ScratchDir tmp;
  const fs::path small = tmp / "small";
  const fs::path roomy = tmp / "roomy";
  const fs::path missing = tmp / "missing";
  fs::create_directories(roomy);
  // The 1 byte request fits on this disk and the 4 MiB one does not, which is what pushes the
  // choice on to the next candidate.
  const test::SmallDisk disk(small, "1m");
  if (!disk.refused.empty()) KORVA_CANNOT_RUN_HERE("no small file system here: " + disk.refused);
  constexpr uint64_t kMiB = 1 << 20;
  // `missing` appears in both positions because the rule differs: it is accepted as the first
  // candidate and passed over as the second.
  const struct {
    std::vector<fs::path> candidates;
    uint64_t needed;
    std::optional<fs::path> chosen;  // none: refused
  } cases[] = {
      {{small, roomy}, 1, small},
      {{small, roomy}, 4 * kMiB, roomy},
      {{missing, roomy}, 4 * kMiB, missing},
      {{small, missing}, 4 * kMiB, std::nullopt},
      {{small, roomy}, uint64_t{1} << 62, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidates.front().filename().string() + ", " +
                 c.candidates.back().filename().string() + ", " + std::to_string(c.needed));
    if (c.chosen) {
      EXPECT_EQ(choose_snapshot_parent(c.candidates, c.needed), *c.chosen);
      continue;
    }
    try {
      choose_snapshot_parent(c.candidates, c.needed);
      ADD_FAILURE() << "a folder was chosen";
    } catch (const Error& e) {
      const std::string text = e.full_text();
      EXPECT_TRUE(text.starts_with("not enough free space for the sender snapshot in " +
                                   small.string() + ": " + std::to_string(c.needed) + " bytes ("))
          << text;
      // Every folder that could be looked at is named with its room.
      const bool roomy_named = text.find("; in " + roomy.string() + ": ") != std::string::npos;
      EXPECT_EQ(roomy_named, c.candidates.back() == roomy) << text;
      EXPECT_EQ(text.find(missing.string()), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with(" MiB) free")) << text;
      EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    }
  }
}

TEST(SnapshotDir, FreeSpaceIsCheckedWithAClearError) {
  test::ScratchDir tmp;
  EXPECT_NO_THROW(check_snapshot_space(tmp.path(), 1));
  try {
    // 1 << 62 is the 4611686018427387904 expected in the message, far more than a disk has free.
    check_snapshot_space(tmp.path(), uint64_t{1} << 62);
    FAIL();
  } catch (const Error& e) {
    const std::string text = e.full_text();
    EXPECT_TRUE(text.starts_with("not enough free space for the sender snapshot in " +
                                 tmp.path().string() + ": 4611686018427387904 bytes ("))
        << text;
    EXPECT_NE(text.find(" needed, "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" MiB) free")) << text;
    EXPECT_EQ(e.code(), std::errc::no_space_on_device);
  }
}

TEST(ManifestSummary, Table) {
  using K = TransferItemKind;
  // total_projects adds the folders' item_count to the number of items outside folders. In the
  // second case A holds a.txt, s and s/b.txt, which makes 3, and c.txt makes 4; total_bytes is 5 +
  // 7 + 1 = 13. Only top-level directories get a `folders` entry, so A/s counts as an item of A.
  // Text and images are left out of total_files.
  struct Case {
    std::vector<ItemFacts> items;
    std::string json;
  } cases[] = {
      {{{"a", 10, K::File}, {"b", 20, K::File}, {"c", 30, K::File}},
       R"({"folders":[],"total_bytes":60,"total_files":3,"total_images":0,"total_projects":3,"total_text_bytes":0})"},
      {{{"A", 0, K::Directory},
        {"A/a.txt", 5, K::File},
        {"A/s", 0, K::Directory},
        {"A/s/b.txt", 7, K::File},
        {"c.txt", 1, K::File}},
       R"({"folders":[{"item_count":3,"name":"A","total_bytes":12}],"total_bytes":13,"total_files":3,"total_images":0,"total_projects":4,"total_text_bytes":0})"},
      {{{"typed.txt", 12, K::Text}, {"pic.png", 900, K::Image}},
       R"({"folders":[],"total_bytes":912,"total_files":0,"total_images":1,"total_projects":2,"total_text_bytes":12})"},
      // Empty folders count as projects through their objects only; "AB" is not inside "A".
      {{{"A", 0, K::Directory},
        {"B", 0, K::Directory},
        {"AB", 4, K::File},
        {"A\"q", 0, K::Directory}},
       R"({"folders":[{"item_count":0,"name":"A","total_bytes":0},{"item_count":0,"name":"B","total_bytes":0},{"item_count":0,"name":"A\"q","total_bytes":0}],"total_bytes":4,"total_files":1,"total_images":0,"total_projects":1,"total_text_bytes":0})"},
      {{},
       R"({"folders":[],"total_bytes":0,"total_files":0,"total_images":0,"total_projects":0,"total_text_bytes":0})"},
  };
  for (const auto& c : cases) {
    // Capture has to begin before the call. The whole output is compared, so the tab, the key
    // order and the single newline are fixed too.
    CaptureStdout();
    print_manifest_summary(c.items);
    EXPECT_EQ(GetCapturedStdout(), "sender-manifest-summary\t" + c.json + "\n");
  }
  // Sums stop at the largest value, for the folder and for the total: UINT64_MAX + 5 would
  // otherwise wrap to 4.
  std::vector<ItemFacts> huge = {
      {"D", 0, K::Directory}, {"D/a", UINT64_MAX, K::File}, {"D/b", 5, K::File}};
  auto s = manifest_summary(huge);
  EXPECT_EQ(s["folders"][0]["total_bytes"].get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(s["total_bytes"].get<uint64_t>(), UINT64_MAX);
}

TEST(SourceFileChanged, Base64urlOfUtf8Path) {
  // The path is 19 bytes long, not a multiple of 3, so padded base64 would end in "==". That gives
  // the check for '=' below its point.
  const fs::path path = "/home/u/\xe6\x96\x87\xe4\xbb\xb6?.txt";
  CaptureStdout();
  report_source_file_changed(path);
  auto out = GetCapturedStdout();
  ASSERT_TRUE(out.starts_with("SOURCE_FILE_CHANGED\t"));
  // 20 is the length of the prefix with its tab, and 21 adds the closing newline, so only the
  // encoded path remains.
  auto encoded = out.substr(20, out.size() - 21);
  EXPECT_EQ(encoded.find('='), std::string::npos);
  auto bytes = base64url_decode(encoded);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), path.string());
}

}  // namespace
}  // namespace korva::engine::common
