#include "engine/send/manifest.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "support/ci_skip.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/small_disk.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::send {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Snapshot folders land in their own temporary folder, so a test can see
// whether any is left behind.
struct ManifestTest : ::testing::Test {
  ScratchDir files;
  ScratchDir tmp;
  test::ScopedEnv env;
  ManifestTest() { env.set("TMPDIR", tmp.path().string()); }

  size_t snapshot_folders() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      if (e.path().filename().string().rfind("KorvaLine-send-", 0) == 0) ++n;
    }
    return n;
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What an item offers: its held body, or its snapshot file's bytes.
std::string snapshot_bytes(const TransferItem& item) {
  return item.held_body ? *item.held_body : read_file(*item.source_path());
}

// Bodies too large to be held in memory: each has a snapshot file.
std::string filed(const std::string& body) {
  return body + std::string(kHeldBodyBytes + 1 - std::min(body.size(), kHeldBodyBytes), '.');
}

TEST_F(ManifestTest, FolderThenFileKeepsOrderAndIndexesSnapshots) {
  const std::string xx = filed("xx");
  const std::string bbb = filed("bbb");
  files.write("A/x.txt", xx);
  files.write("b.txt", bbb);
  const auto m = build_manifest_blocking(
      {{files / "A", TransferItemKind::File}, {files / "b.txt", TransferItemKind::File}});
  ASSERT_EQ(m.items.size(), 3u);
  EXPECT_EQ(m.items[0].path, "A");
  EXPECT_EQ(m.items[0].kind, TransferItemKind::Directory);
  EXPECT_FALSE(m.items[0].source_path());
  EXPECT_FALSE(m.items[0].snapshot_dir);
  EXPECT_EQ(m.items[0].sha256, Sha256Digest{});
  EXPECT_EQ(m.items[1].path, "A/x.txt");
  EXPECT_EQ(m.items[1].source_path()->filename(), "item-1.snapshot");
  EXPECT_EQ(m.items[1].sha256, sha256(xx));
  EXPECT_EQ(m.items[2].path, "b.txt");
  EXPECT_EQ(m.items[2].source_path()->filename(), "item-2.snapshot");
  EXPECT_EQ(m.items[2].size, bbb.size());
  EXPECT_EQ(read_file(*m.items[2].source_path()), bbb);
  EXPECT_EQ(*m.items[2].origin_path, files / "b.txt");
  EXPECT_FALSE(m.items[2].change_reported.load());
  EXPECT_EQ(m.items[1].source_path()->parent_path(), m.items[2].source_path()->parent_path());
  EXPECT_FALSE(fs::exists(m.items[1].source_path()->parent_path() / "item-0.snapshot"));
  EXPECT_EQ(snapshot_folders(), 1u);
}

TEST_F(ManifestTest, EmptyFolderMakesNoSnapshotFolder) {
  fs::create_directories(files / "empty");
  const auto m = build_manifest_blocking({{files / "empty", TransferItemKind::File}});
  ASSERT_EQ(m.items.size(), 1u);
  EXPECT_EQ(m.items[0].kind, TransferItemKind::Directory);
  EXPECT_EQ(m.items[0].size, 0u);
  EXPECT_EQ(snapshot_folders(), 0u);
}

TEST_F(ManifestTest, EmptyFileHasEmptyHashAndEmptySnapshot) {
  files.write("zero", "");
  const auto m = build_manifest_blocking({{files / "zero", TransferItemKind::Text}});
  ASSERT_EQ(m.items.size(), 1u);
  EXPECT_EQ(m.items[0].kind, TransferItemKind::Text);
  EXPECT_EQ(m.items[0].size, 0u);
  EXPECT_EQ(m.items[0].sha256, sha256(""));
  ASSERT_TRUE(m.items[0].held_body);
  EXPECT_EQ(*m.items[0].held_body, "");
}

TEST_F(ManifestTest, SameNameTwiceIsOfferedTwice) {
  files.write("one/a.txt", "1");
  files.write("two/a.txt", "2");
  const auto m = build_manifest_blocking({{files / "one/a.txt", TransferItemKind::File},
                                          {files / "two/a.txt", TransferItemKind::File},
                                          {files / "one/a.txt", TransferItemKind::File}});
  ASSERT_EQ(m.items.size(), 3u);
  EXPECT_EQ(m.items[0].path, "a.txt");
  EXPECT_EQ(m.items[1].path, "a (1).txt");
  EXPECT_EQ(m.items[2].path, "a (2).txt");
  EXPECT_EQ(m.items[1].sha256, sha256("2"));
}

TEST_F(ManifestTest, DroppingTheManifestRemovesTheSnapshotFolder) {
  files.write("f", "data");
  fs::path folder;
  {
    const auto m = build_manifest_blocking({{files / "f", TransferItemKind::File}});
    folder = m.items[0].snapshot_dir->path();
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ManifestTest, MissingSourceFailsAndLeavesNothing) {
  files.write("ok", "fine");
  const std::vector<common::BatchEntry> entries = {
      {"ok", files / "ok", TransferItemKind::File},
      {"gone", files / "gone", TransferItemKind::File},
  };
  try {
    build_manifest_from_entries(entries);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "input file unavailable: " + (files / "gone").string());
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::no_such_file_or_directory));
  }
  EXPECT_EQ(snapshot_folders(), 0u);
}

// A file whose length changes under the copy: /proc files report size 0 and
// then deliver bytes, just like a file that grew after it was measured.
TEST_F(ManifestTest, OriginChangedDuringCopyIsReportedOnceAndKeptAsCopied) {
  test::StdoutCapture out;
  const fs::path origin = "/proc/self/status";
  const auto m = build_manifest_from_entries({{"status", origin, TransferItemKind::File}});
  ASSERT_EQ(m.items.size(), 1u);
  EXPECT_GT(m.items[0].size, 0u);
  EXPECT_TRUE(m.items[0].change_reported.load());
  EXPECT_EQ(m.items[0].size, fs::file_size(*m.items[0].source_path()));
  EXPECT_EQ(out.count_containing("SOURCE_FILE_CHANGED\t" + base64url_encode(origin.string())), 1u);
}

TEST_F(ManifestTest, StopFlagEndsALargeCopyAndRemovesTheFolder) {
  // Sparse: large to read, nothing on disk.
  const auto big = files / "big";
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, 8ull << 30);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread setter([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(build_manifest_blocking({{big, TransferItemKind::File}}, stop), Error);
  setter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(snapshot_folders(), 0u);
}

// Whether this file system clones files (tmpfs and ext4 do not).
bool clones_here(const fs::path& folder) {
  const int a = ::open((folder / "clone-probe-a").c_str(), O_RDWR | O_CREAT, 0600);
  const int b = ::open((folder / "clone-probe-b").c_str(), O_RDWR | O_CREAT, 0600);
  const bool ok = a >= 0 && b >= 0 && ::write(a, "x", 1) == 1 && ::ioctl(b, FICLONE, a) == 0;
  ::close(a);
  ::close(b);
  return ok;
}

std::string bytes_of_size(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return s;
}

// Every way a snapshot gets its bytes, from an empty file to several hash
// chunks with a ragged end: the snapshot holds the origin's bytes and the
// digest is theirs, whichever way the file systems allowed.
TEST_F(ManifestTest, SnapshotCopiesHoldAndHashTheOriginsBytesEveryWay) {
  const bool clones = clones_here(tmp.path());
  struct Case {
    const char* what;
    SnapshotCopy first;
    SnapshotCopy used;
  };
  const Case cases[] = {
      {"clone where possible", SnapshotCopy::Clone,
       clones ? SnapshotCopy::Clone : SnapshotCopy::KernelCopy},
      {"copy in the kernel", SnapshotCopy::KernelCopy, SnapshotCopy::KernelCopy},
      {"copy through buffers", SnapshotCopy::PlainCopy, SnapshotCopy::PlainCopy},
  };
  const size_t sizes[] = {0, 1, 4096, (1u << 20) + 3, (3u << 20) + 4097};
  for (const auto& c : cases) {
    for (const size_t size : sizes) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " bytes");
      const std::string content = bytes_of_size(size);
      const fs::path origin = files.write("origin-" + std::to_string(size), content);
      const fs::path snapshot = tmp / ("snapshot-" + std::to_string(size));
      const int in = ::open(origin.c_str(), O_RDONLY);
      const int out = ::open(snapshot.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(in, 0);
      ASSERT_GE(out, 0);
      const SnapshotBytes got = copy_into_snapshot(in, out, size, c.first);
      ::close(in);
      ::close(out);
      EXPECT_EQ(got.size, size);
      EXPECT_EQ(got.sha256, sha256(content));
      // Empty files give the kernel nothing to copy.
      if (size > 0) {
        EXPECT_EQ(got.used, c.used);
      }
      EXPECT_EQ(read_file(snapshot), content);
      fs::remove(snapshot);
    }
  }
}

// A file the kernel will not copy (another file system, reporting no length)
// is copied through buffers from where the kernel stopped.
TEST_F(ManifestTest, SnapshotFallsBackWhereTheKernelCannotCopy) {
  for (const SnapshotCopy first : {SnapshotCopy::Clone, SnapshotCopy::KernelCopy}) {
    const int in = ::open("/proc/self/cmdline", O_RDONLY);
    const fs::path snapshot = tmp / "snapshot";
    const int out = ::open(snapshot.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    const SnapshotBytes got = copy_into_snapshot(in, out, 0, first);
    ::close(in);
    ::close(out);
    const std::string copied = read_file(snapshot);
    EXPECT_GT(got.size, 0u);
    EXPECT_EQ(got.size, copied.size());
    EXPECT_EQ(got.sha256, sha256(copied));
    EXPECT_EQ(got.used, SnapshotCopy::PlainCopy);
  }
}

// Sets the copy hook for one test and clears it after.
struct CopyHook {
  explicit CopyHook(SnapshotCopyHook hook) { set_snapshot_copy_hook_for_tests(std::move(hook)); }
  ~CopyHook() { set_snapshot_copy_hook_for_tests(nullptr); }
  CopyHook(const CopyHook&) = delete;
  CopyHook& operator=(const CopyHook&) = delete;
};

// Bytes a file takes on disk.
uint64_t disk_bytes(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

// A sparse file's snapshot keeps its holes as holes, wherever they are (its
// start, its middle, its end, all of it), and holds and hashes the same
// bytes: a hole reads as zeros.
TEST_F(ManifestTest, ASparseFileKeepsItsHolesInTheSnapshot) {
  constexpr uint64_t kMiB = 1 << 20;
  const std::string data = bytes_of_size(kMiB + 5);
  struct Case {
    const char* name;
    uint64_t size;
    std::vector<uint64_t> data_at;  // where `data` is written
  };
  const Case cases[] = {
      {"middle", 16 * kMiB, {0, 8 * kMiB}},
      {"start and end", 16 * kMiB, {10 * kMiB}},
      {"end", 12 * kMiB, {3 * kMiB}},
      {"all", 16 * kMiB, {}},
  };
  std::vector<common::BatchEntry> entries;
  std::vector<std::string> contents;
  for (const auto& c : cases) {
    const fs::path p = files / c.name;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string content(c.size, '\0');
    for (const uint64_t at : c.data_at) {
      ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(data.size()));
      content.replace(at, data.size(), data);
    }
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
    ::close(fd);
    ASSERT_LT(disk_bytes(p), c.size / 4) << "this file system keeps no holes";
    entries.push_back({c.name, p, TransferItemKind::File});
    contents.push_back(std::move(content));
  }
  const auto m = build_manifest_from_entries(entries);
  ASSERT_EQ(m.items.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path snapshot = *m.items[i].source_path();
    EXPECT_EQ(m.items[i].size, cases[i].size);
    EXPECT_EQ(m.items[i].sha256, sha256(contents[i]));
    EXPECT_EQ(read_file(snapshot) == contents[i], true);
    // Its data, and at most a block or two around each run of it.
    EXPECT_LE(disk_bytes(snapshot), disk_bytes(*entries[i].source) + 64 * 1024);
  }
}

// A file with several names in one batch is copied once: the later names
// share the first one's snapshot file (one file, two links), with its size
// and digest. A later name that no longer shows that file by the time the
// first one is copied is copied itself.
TEST_F(ManifestTest, AFileWithSeveralNamesIsCopiedOnce) {
  const std::string body = bytes_of_size((2 << 20) + 7);
  const std::string other = bytes_of_size(70000);
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "a later name replaced meanwhile" : "links kept");
    ScratchDir dir;
    const fs::path a = dir.write("tree/a.bin", body);
    const fs::path b = dir / "tree/sub/b.bin";
    const fs::path c = dir / "tree/c.bin";
    fs::create_directories(b.parent_path());
    fs::create_hard_link(a, b);
    fs::create_hard_link(a, c);
    dir.write("tree/plain.bin", other);
    std::mutex mutex;
    std::map<std::string, int> copies;  // origin -> chunks copied
    CopyHook hook([&](const std::string& origin, uint64_t) {
      std::lock_guard lock(mutex);
      if (++copies[origin] == 1 && replaced && origin == a.string()) {
        const fs::path fresh = dir.write("fresh", other);
        fs::rename(fresh, c);
      }
    });
    const auto m = build_manifest_blocking({{dir / "tree", TransferItemKind::File}});
    std::map<std::string, const TransferItem*> by_name;
    for (const auto& item : m.items) by_name[item.path] = &item;
    ASSERT_TRUE(by_name.contains("tree/a.bin") && by_name.contains("tree/sub/b.bin") &&
                by_name.contains("tree/c.bin"));
    const TransferItem& ia = *by_name["tree/a.bin"];
    const TransferItem& ib = *by_name["tree/sub/b.bin"];
    const TransferItem& ic = *by_name["tree/c.bin"];
    for (const TransferItem* item : {&ia, &ib}) {
      EXPECT_EQ(item->size, body.size());
      EXPECT_EQ(item->sha256, sha256(body));
      EXPECT_EQ(read_file(*item->source_path()) == body, true);
    }
    EXPECT_EQ(*ib.origin_path, b.string());
    EXPECT_EQ(ib.source_path()->filename(), "item-" + std::to_string(&ib - m.items.data()) +
                                                ".snapshot");
    EXPECT_EQ(fs::equivalent(*ia.source_path(), *ib.source_path()), true);
    EXPECT_EQ(copies.contains(b.string()), false);
    EXPECT_EQ(copies.contains(c.string()), replaced);
    EXPECT_EQ(fs::equivalent(*ia.source_path(), *ic.source_path()), !replaced);
    EXPECT_EQ(ic.sha256, sha256(replaced ? other : body));
    EXPECT_EQ(read_file(*ic.source_path()) == (replaced ? other : body), true);
    EXPECT_EQ(fs::hard_link_count(*ia.source_path()), replaced ? 2u : 3u);
  }
}

// A file changed under its copy, after the first chunk: bytes from before and
// after the change would make a body it never held (one that shrank would
// keep a stale middle). It is copied again, and offered as it stands then;
// one that changes under every copy is refused by name. One that only grew,
// a log being written, still starts with what was copied: that is offered
// as it was copied, without copying it again.
TEST_F(ManifestTest, AFileChangedUnderItsCopyIsCopiedAgainOrRefused) {
  constexpr size_t kChunk = 1 << 20;
  const std::string original = bytes_of_size(3 * kChunk + 5);
  struct Case {
    const char* what;
    bool every_copy;  // else only under the first copy
    // `n`: how many times it changed before.
    std::function<void(const fs::path&, int n)> change;
    std::function<std::string(const std::string&)> offered;  // empty: refused
    int copies;                                              // that got past their first chunk
  };
  const auto append = [](const fs::path& p, int) { std::ofstream(p, std::ios::app) << "more"; };
  const Case cases[] = {
      {"shrinks", false, [](const fs::path& p, int) { fs::resize_file(p, 1000); },
       [](const std::string& o) { return o.substr(0, 1000); }, 2},
      {"shrinks to nothing", false, [](const fs::path& p, int) { fs::resize_file(p, 0); },
       [](const std::string&) { return std::string(); }, 1},
      {"grows", false, append, [](const std::string& o) { return o + "more"; }, 1},
      {"grows under every copy", true, append, [](const std::string& o) { return o + "more"; }, 1},
      {"rewritten at its start as it grows, under every copy", true,
       [](const fs::path& p, int n) {
         {
           std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
           f << "rewritten " << n;
         }
         std::ofstream(p, std::ios::app) << "more";
       },
       nullptr, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path origin = files.write(std::string("changing-") + c.what, original);
    int changes = 0;
    int copies = 0;
    CopyHook hook([&](const std::string& copied_from, uint64_t copied) {
      // The first chunk of a copy.
      if (copied_from != origin.native() || copied > kChunk) return;
      ++copies;
      if (c.every_copy || changes == 0) c.change(origin, changes++);
    });
    test::StdoutCapture out;
    const std::string changed_line = "SOURCE_FILE_CHANGED\t" + base64url_encode(origin.string());
    if (c.offered) {
      const auto m = build_manifest_blocking({{origin, TransferItemKind::File}});
      ASSERT_EQ(m.items.size(), 1u);
      const std::string expected = c.offered(original);
      // Megabytes: not printed.
      EXPECT_TRUE(snapshot_bytes(m.items[0]) == expected) << "the bytes offered differ";
      EXPECT_EQ(m.items[0].size, expected.size());
      EXPECT_EQ(m.items[0].sha256, sha256(expected));
      EXPECT_TRUE(m.items[0].change_reported.load());
    } else {
      try {
        build_manifest_blocking({{origin, TransferItemKind::File}});
        ADD_FAILURE() << "a file changing under every copy was offered";
      } catch (const Error& e) {
        EXPECT_EQ(e.chain().front(), "input file unavailable: " + origin.string());
        EXPECT_NE(e.full_text().find("changed while it was copied"), std::string::npos)
            << e.full_text();
      }
      EXPECT_EQ(snapshot_folders(), 0u);
    }
    EXPECT_EQ(copies, c.copies);
    EXPECT_EQ(out.count_containing(changed_line), 1u);
  }
}

// A pipe cannot be measured or read twice: it is read once, as it comes,
// however much it holds.
TEST_F(ManifestTest, APipeIsReadAsAStream) {
  for (const size_t size : {size_t{0}, size_t{400}, size_t{2'000'000}}) {
    SCOPED_TRACE(size);
    const std::string content = bytes_of_size(size);
    const fs::path source = files.write("source-" + std::to_string(size), content);
    const fs::path pipe = files / ("pipe-" + std::to_string(size));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A process of its own: it goes with the test, should the pipe never be opened.
    test::ChildProcess writer("/bin/sh", {"-c", "cat \"$0\" > \"$1\"", source, pipe});
    const auto m = build_manifest_blocking({{pipe, TransferItemKind::File}});
    ASSERT_EQ(m.items.size(), 1u);
    EXPECT_EQ(m.items[0].size, size);
    EXPECT_EQ(m.items[0].sha256, sha256(content));
    EXPECT_TRUE(snapshot_bytes(m.items[0]) == content) << "the bytes offered differ";
    EXPECT_EQ(writer.wait(std::chrono::seconds(30)).exit_code, 0);
  }
}

// A disk that fills while a snapshot is written, which the space check could
// not foresee (a pipe tells no length), is named: the user learns which
// folder ran out, not only that one did. A kernel copy that runs out blames
// the snapshot, not the file copied.
TEST_F(ManifestTest, ADiskFillingUnderTheSnapshotNamesItsFolder) {
  const test::SmallDisk disk(tmp.path(), "1m");
  if (!disk.refused.empty()) KORVA_CANNOT_RUN_HERE("no small file system here: " + disk.refused);
  const fs::path source = files.write("source", bytes_of_size(3 << 20));
  const fs::path pipe = files / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  test::ChildProcess writer("/bin/sh", {"-c", "cat \"$0\" > \"$1\"", source, pipe});
  try {
    build_manifest_blocking({{pipe, TransferItemKind::File}});
    ADD_FAILURE() << "the snapshot fitted";
  } catch (const Error& e) {
    const std::string text = e.full_text();
    EXPECT_TRUE(
        text.starts_with("write sender snapshot in " + tmp.path().string() + "/KorvaLine-send-"))
        << text;
    EXPECT_TRUE(text.ends_with(": No space left on device")) << text;
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::no_space_on_device));
  }
  EXPECT_EQ(snapshot_folders(), 0u);
  writer.signal(SIGKILL);

  // Both on the small disk, where the kernel copies between them.
  const fs::path origin = tmp.write("origin", bytes_of_size(600 << 10));
  const int in = ::open(origin.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((tmp / "copy").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  try {
    copy_into_snapshot(in, out, 600 << 10, SnapshotCopy::KernelCopy);
    ADD_FAILURE() << "the copy fitted";
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), "write sender snapshot: No space left on device");
  }
  ::close(in);
  ::close(out);
}

// Many files are snapshotted by several workers: the manifest keeps the
// entries' order, and of two failures the earlier entry's is reported.
// The bodies are held in memory or in files, or held until the budget is
// spent: 200 bodies of 6-9 bytes take 1,500 bytes, so a 1,000-byte budget
// leaves about a third of them in files.
TEST_F(ManifestTest, ManyFilesKeepTheirOrderAndTheFirstFailureIsReported) {
  std::vector<common::BatchEntry> entries;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i);
    entries.push_back({name, files.write(name, "body " + name), TransferItemKind::File});
  }
  const struct {
    uint64_t budget;
    size_t held;  // at least
  } budgets[] = {{kHeldBudgetBytes, 200}, {0, 0}, {1000, 100}};
  for (const auto& b : budgets) {
    SCOPED_TRACE(b.budget);
    const auto m = build_manifest_from_entries(entries, nullptr, b.budget);
    ASSERT_EQ(m.items.size(), entries.size());
    size_t held = 0;
    uint64_t held_bytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(m.items[i].path, entries[i].name);
      EXPECT_EQ(m.items[i].sha256, sha256("body " + entries[i].name));
      EXPECT_EQ(snapshot_bytes(m.items[i]), "body " + entries[i].name);
      if (m.items[i].held_body) {
        ++held;
        held_bytes += m.items[i].size;
      } else {
        EXPECT_EQ(m.items[i].source_path()->filename(), "item-" + std::to_string(i) + ".snapshot");
      }
      EXPECT_EQ(fs::path(*m.items[i].origin_path), files / entries[i].name);
    }
    size_t snapshot_files = 0;
    for (const auto& e : fs::directory_iterator(m.items[0].snapshot_dir->path())) {
      snapshot_files += e.path().extension() == ".snapshot" ? 1 : 0;
    }
    EXPECT_EQ(snapshot_files, 200 - held);
    EXPECT_LE(held_bytes, b.budget);
    EXPECT_GE(held, b.held);
    if (b.budget < kHeldBudgetBytes) {
      EXPECT_LT(held, 200u);
    }
  }
  fs::remove(files / "f70");
  fs::remove(files / "f150");
  try {
    build_manifest_from_entries(entries);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "input file unavailable: " + (files / "f70").string());
  }
}

// Tiny bodies are read before the space check, larger ones after it: the
// first failure in the entries' order is the one reported, whichever of the
// two meets it. "/proc/self/mem" looks like an empty file but cannot be
// read, so it fails with the tiny bodies; a missing file fails with the rest.
TEST_F(ManifestTest, TheFirstFailureInOrderIsReportedWhicheverPassMeetsIt) {
  const std::string large(4096, 'x');
  const struct {
    size_t unreadable;
    size_t missing;
  } cases[] = {{40, 121}, {121, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unreadable);
    std::vector<common::BatchEntry> entries;
    for (size_t i = 0; i < 200; ++i) {
      const std::string name = "f" + std::to_string(i);
      entries.push_back({name, files.write(name, i % 2 ? large : "tiny"), TransferItemKind::File});
    }
    entries[c.unreadable].source = "/proc/self/mem";
    fs::remove(*entries[c.missing].source);
    const std::string first = *entries[std::min(c.unreadable, c.missing)].source;
    try {
      build_manifest_from_entries(entries);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message().rfind("input file unavailable: " + first, 0), 0u) << e.message();
    }
  }
}

TEST_F(ManifestTest, PreparationPrintsOpeningSummaryAndCount) {
  test::StdoutCapture out;
  files.write("d/a", "a");
  Runtime rt(1);
  const auto m = rt.block_on(build_transfer_manifest({{files / "d", TransferItemKind::File}},
                                                     "preparing sender manifest"));
  EXPECT_EQ(m.items.size(), 2u);
  const auto lines = out.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "preparing sender manifest");
  EXPECT_EQ(lines[lines.size() - 2].rfind("sender-manifest-summary\t{", 0), 0u);
  EXPECT_EQ(lines.back().rfind("sender manifest prepared: 2 entries in 0.", 0), 0u);
  EXPECT_EQ(lines.back().back(), 's');
}

TEST_F(ManifestTest, FailedPreparationPrintsNoSummary) {
  test::StdoutCapture out;
  Runtime rt(1);
  EXPECT_THROW(rt.block_on(build_transfer_manifest({{files / "missing", TransferItemKind::File}},
                                                   "preparing sender manifest")),
               Error);
  EXPECT_EQ(out.count_containing("sender-manifest-summary"), 0u);
  EXPECT_EQ(out.count_containing("sender manifest prepared"), 0u);
}

}  // namespace
}  // namespace korva::engine::send
