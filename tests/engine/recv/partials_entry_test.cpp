#include "engine/recv/partials_entry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "core/sha256.hpp"
#include "engine/recv/destination_plan.hpp"
#include "engine/recv/folder_resume.hpp"
#include "engine/recv/saved_files.hpp"
#include "engine/recv/storage.hpp"
#include "support/byte_pattern.hpp"
#include "support/scratch_dir.hpp"

namespace korva::engine::recv {
namespace {

using common::TransferItemKind;
using test::ScratchDir;
using transfer::WireItem;
namespace fs = std::filesystem;

// How long a step may take on a busy machine before it counts as blocked;
// once one has, the code at hand blocks, and the cases after it wait less.
constexpr auto kBlockedAfter = std::chrono::seconds(60);
constexpr auto kBlockedAgainAfter = std::chrono::seconds(5);
bool g_blocked_once = false;

struct ChildEnd {
  bool ended = false;  // false: still running at the bound, and killed
  int code = -1;
  std::string said;
};

// Runs `step` in a child process, killed when it has not ended within the
// bound: an open that waits on a FIFO forever shows as a failure here, not
// as a test that never ends. What `step` throws is said back.
ChildEnd bounded(const std::function<void()>& step) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {false, -1, "pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    int code = 0;
    std::string said;
    try {
      step();
    } catch (const std::exception& e) {
      said = e.what();
      code = 1;
    }
    [[maybe_unused]] const ssize_t n = ::write(out[1], said.data(), said.size());
    ::_exit(code);
  }
  ::close(out[1]);
  ChildEnd end;
  const auto until = std::chrono::steady_clock::now() +
                     (g_blocked_once ? kBlockedAgainAfter : kBlockedAfter);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ::close(out[0]);
      g_blocked_once = true;
      end.said = "blocked";
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  end.ended = true;
  end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) end.said.append(buf, n);
  ::close(out[0]);
  return end;
}

// What may be left under an entry's name of the partials folder.
enum class Kind { Fifo, LinkOutside, LinkDangling, Folder, EmptyFolder, Regular };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Fifo:
      return "FIFO";
    case Kind::LinkOutside:
      return "link to a file outside";
    case Kind::LinkDangling:
      return "dangling link";
    case Kind::Folder:
      return "folder with a file in it";
    case Kind::EmptyFolder:
      return "empty folder";
    case Kind::Regular:
      return "regular file";
  }
  return "?";
}

constexpr Kind kKinds[] = {Kind::Fifo,   Kind::LinkOutside, Kind::LinkDangling,
                           Kind::Folder, Kind::EmptyFolder, Kind::Regular};

// A folder outside the output folder, with one file a link may point to:
// nothing in it may change.
struct Outside {
  ScratchDir dir;
  Outside() { dir.write("target", "not a partial"); }
  fs::path target() const { return dir / "target"; }
  fs::path missing() const { return dir / "missing"; }
  std::set<std::string> listed() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      names.insert(e.path().filename().native());
    }
    return names;
  }
  void expect_untouched() const {
    EXPECT_EQ(listed(), std::set<std::string>{"target"});
    EXPECT_EQ(test::read_file(target()), "not a partial");
  }
};

// Puts `kind` under `path` in place of what is there; a regular file is the
// one the last try left (an empty one where it left none).
void plant(const fs::path& path, Kind kind, const Outside& outside) {
  if (kind == Kind::Regular) {
    if (!fs::exists(fs::symlink_status(path))) std::ofstream(path, std::ios::binary);
    return;
  }
  fs::remove_all(path);
  switch (kind) {
    case Kind::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::LinkOutside:
      fs::create_symlink(outside.target(), path);
      break;
    case Kind::LinkDangling:
      fs::create_symlink(outside.missing(), path);
      break;
    case Kind::Folder:
      fs::create_directory(path);
      std::ofstream(path / "kept", std::ios::binary) << "kept";
      break;
    case Kind::EmptyFolder:
      fs::create_directory(path);
      break;
    case Kind::Regular:
      break;
  }
}

// A folder with a file in it is set aside beside its name, whole.
void expect_set_aside(const fs::path& path, Kind kind) {
  if (kind != Kind::Folder) return;
  fs::path aside = path;
  aside += ".aside";
  EXPECT_EQ(test::read_file(aside / "kept"), "kept") << aside;
}

std::span<const uint8_t> body_span(const std::vector<uint8_t>& v, uint64_t from, uint64_t to) {
  return std::span<const uint8_t>(v).subspan(from, to - from);
}

// An item's retry after a try that stopped past its first checkpoint, with
// something else left under one of its partial files' names.
class PartialsEntryRetry : public ::testing::Test {
 protected:
  ScratchDir dir;
  Outside outside;
  // Past two checkpoint slots: the first try fills one, the retry both.
  const std::vector<uint8_t> body = test::pattern(2 * 1048576 + 17, 7);
  const Sha256Digest hash = sha256(body);
  const uint64_t stopped_at = 1048576 + 10;

  fs::path out() const { return dir / "out"; }
  fs::path dest() const { return out() / "file.bin"; }
  PartialPaths paths() const { return partial_paths(out(), dest(), body.size(), hash); }

  void first_try() {
    auto item = prepare_resumable_file(out(), dest(), body.size(), hash, false);
    item.file.write_all(body_span(body, 0, stopped_at));
    checkpoint_item(item, body.size(), hash, stopped_at, false);
    abandon_item(item);
  }

  // The retry as the session makes it (prepared ahead, opened when its
  // bytes come) or at once, from wherever it resumes: a checkpoint on the
  // way, the last one and the commit.
  void retry(bool ahead) {
    PreparedItem item;
    if (ahead) {
      auto folder = PartialsFolder::open(out());
      const auto names = folder->names();
      item = prepare_resumable_ahead(folder, out(), dest().native(), body.size(), hash,
                                     {.listed = &names});
      open_working_file(item);
    } else {
      item = prepare_resumable_file(out(), dest(), body.size(), hash, false);
    }
    const uint64_t on_the_way = stopped_at + 10;
    if (item.offset < on_the_way) {
      item.file.write_all(body_span(body, item.offset, on_the_way));
      checkpoint_item(item, body.size(), hash, on_the_way, false);
      item.offset = on_the_way;
    }
    item.file.write_all(body_span(body, item.offset, body.size()));
    finish_item(item, body.size(), hash, false);
    commit_item(item);
  }
};

TEST_F(PartialsEntryRetry, WhateverIsLeftUnderAPartialsNameNeitherBlocksNorFailsTheRetry) {
  struct Name {
    const char* name;
    std::function<fs::path(const PartialPaths&)> path;
  };
  const Name names[] = {
      {".part", [](const PartialPaths& p) { return p.part(); }},
      {".meta0", [](const PartialPaths& p) { return p.meta0(); }},
      {".meta1", [](const PartialPaths& p) { return p.meta1(); }},
      {".tmp", [](const PartialPaths& p) { return p.tmp(); }},
  };
  for (const auto& name : names) {
    for (const Kind kind : kKinds) {
      for (const bool ahead : {true, false}) {
        SCOPED_TRACE(std::string(name.name) + " as " + kind_name(kind) +
                     (ahead ? ", prepared ahead" : ", prepared at once"));
        fs::remove_all(out());
        first_try();
        const fs::path at = name.path(paths());
        plant(at, kind, outside);
        const ChildEnd end = bounded([&] { retry(ahead); });
        EXPECT_TRUE(end.ended) << "the retry blocked";
        EXPECT_EQ(end.code, 0) << end.said;
        EXPECT_TRUE(test::read_file(dest()) == std::string(body.begin(), body.end()))
            << "the destination does not hold the item's bytes";
        outside.expect_untouched();
        expect_set_aside(at, kind);
      }
    }
  }
}

// A folder's record, the temporary file it is written through and its
// saved-files log, with something else left under their names by a try
// that stopped: the retry records the folder all the same.
TEST(PartialsEntryFolderRecord, WhateverIsLeftUnderARecordsNameIsReplaced) {
  const std::string a(5, 'a');
  const std::string b(7, 'b');
  const std::vector<WireItem> items = {{TransferItemKind::Directory, "d", 0, {}},
                                       {TransferItemKind::File, "d/a", a.size(), sha256(a)},
                                       {TransferItemKind::File, "d/b", b.size(), sha256(b)}};
  struct Name {
    const char* name;
    std::string entry;
  };
  const Name names[] = {
      {".folder", folder_record_name("d")},
      {".folder.tmp", folder_record_name("d") + ".tmp"},
      {".saved", saved_files_name("d")},
  };
  Outside outside;
  for (const auto& name : names) {
    for (const Kind kind : kKinds) {
      SCOPED_TRACE(std::string(name.name) + " as " + kind_name(kind));
      ScratchDir out;
      const std::vector<std::string> destinations = {(out / "d").native(), (out / "d/a").native(),
                                                     (out / "d/b").native()};
      const auto partials = PartialsFolder::open(out.path());
      {
        FolderResume first(partials, out.path(), items);
        first.remember(destinations);
        out.write("d/a", a);
        first.on_saved(1, destinations[1])(destinations[1]);
        first.keep_saved();
      }
      const fs::path at = partials->path() / name.entry;
      plant(at, kind, outside);
      const ChildEnd end = bounded([&] {
        FolderResume again(partials, out.path(), items);
        again.take_again("d", "d");
        again.remember(destinations);
        out.write("d/b", b);
        again.on_saved(2, destinations[2])(destinations[2]);
        again.keep_saved();
        if (!FolderResume(partials, out.path(), items).take_again("d", "d")) {
          throw Error("the folder is not taken again");
        }
      });
      EXPECT_TRUE(end.ended) << "the retry blocked";
      EXPECT_EQ(end.code, 0) << end.said;
      // Written through their own files, never through what was there.
      for (const auto& written : {folder_record_name("d"), saved_files_name("d")}) {
        struct stat st;
        if (::lstat((partials->path() / written).c_str(), &st) != 0) {
          ADD_FAILURE() << written << " is missing";
          continue;
        }
        EXPECT_TRUE(S_ISREG(st.st_mode)) << written;
        EXPECT_GT(st.st_size, 8) << written;
      }
      outside.expect_untouched();
      expect_set_aside(at, kind);
    }
  }
}

// An earlier version of an item changed at the sender is moved aside into
// the partials folder before it goes: something else under that name keeps
// neither the item from its place nor the earlier version there.
TEST(PartialsEntryFolderRecord, WhateverIsLeftWhereAnEarlierVersionGoesAsideIsReplaced) {
  const std::string earlier(5, 'e');
  const std::string now(5, 'n');
  const std::string b(7, 'b');
  const auto items_with = [&](const std::string& a) {
    return std::vector<WireItem>{{TransferItemKind::Directory, "d", 0, {}},
                                 {TransferItemKind::File, "d/a", a.size(), sha256(a)},
                                 {TransferItemKind::File, "d/b", b.size(), sha256(b)}};
  };
  Outside outside;
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(kind_name(kind));
    ScratchDir out;
    const std::vector<std::string> destinations = {(out / "d").native(), (out / "d/a").native(),
                                                   (out / "d/b").native()};
    const auto partials = PartialsFolder::open(out.path());
    {
      const auto items = items_with(earlier);
      FolderResume first(partials, out.path(), items);
      first.remember(destinations);
      out.write("d/a", earlier);
      first.on_saved(1, destinations[1])(destinations[1]);
      first.keep_saved();
    }
    const fs::path at = partials->path() / (remembered_folder_key("d") + ".superseded");
    plant(at, kind, outside);
    const ChildEnd end = bounded([&] {
      const auto items = items_with(now);
      const auto plan = DestinationPlan(out.path(), items, true).run();
      if (plan.destinations[1] != destinations[1] || !plan.folders->in_taken_folder(1)) {
        throw Error("the item does not go to its place");
      }
    });
    EXPECT_TRUE(end.ended) << "the plan blocked";
    EXPECT_EQ(end.code, 0) << end.said;
    EXPECT_FALSE(fs::exists(out / "d/a")) << "its earlier version stayed";
    outside.expect_untouched();
    expect_set_aside(at, kind);
  }
}

}  // namespace
}  // namespace korva::engine::recv
