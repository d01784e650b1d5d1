#include "desktop/base/history/kept_partials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "desktop/base/history/history_file.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "engine/common/local_folders.hpp"
#include "engine/recv/storage.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;

// Where an unfinished file's partial may be: under its name, or, when an
// earlier copy held that name, under the first free numbered one.
TEST(KeptPartials, AnUnfinishedFileIsLookedForUnderTheNameItWasWrittenAs) {
  test::TempDir dir;
  const fs::path big = dir / "big.bin";
  const auto numbered = [&](uint64_t n) {
    return dir / engine::common::numbered_receive_name("big.bin", n);
  };
  HistoryRecord r;
  r.direction = HistoryDirection::Received;
  r.outcome = HistoryOutcome::Cancelled;
  r.items = {{"big.bin", "file", big.string(), ""}};
  struct Case {
    const char* name;
    std::vector<fs::path> on_disk;
    std::vector<fs::path> looked_at;
  };
  const Case cases[] = {
      {"name free", {}, {big}},
      {"an earlier copy", {big}, {big, numbered(1)}},
      {"two earlier copies", {big, numbered(1)}, {big, numbered(1), numbered(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& p : c.on_disk) test::write_text(p, "complete");
    EXPECT_EQ(unfinished_destinations(r), c.looked_at);
  }
  r.outcome = HistoryOutcome::Succeeded;
  EXPECT_TRUE(unfinished_destinations(r).empty());

  // An item never written is listed without a path: the entry's location
  // says where it was to go, the one item's own place or the items' folder.
  r.outcome = HistoryOutcome::Cancelled;
  r.items = {{"big.bin", "file", "", ""}};
  r.location = big.string();
  EXPECT_EQ(unfinished_destinations(r), (std::vector<fs::path>{big, numbered(1), numbered(2)}));
  r.items = {{"big.bin", "file", "", ""}, {"small.bin", "file", "", ""}};
  r.location = dir.path().string();
  EXPECT_EQ(unfinished_destinations(r),
            (std::vector<fs::path>{big, numbered(1), numbered(2), dir / "small.bin"}));
}

// That a receive kept its partials is the entry's own mark: set with the
// note, and read back from the note in the file. A reason that only ends in
// the note's words (a peer's text) is no such mark.
TEST(KeptPartials, TheEntryIsMarkedWithItsNoteAndTheFileKeepsTheMark) {
  test::TempDir dir;
  HistoryRecord r;
  r.direction = HistoryDirection::Received;
  r.outcome = HistoryOutcome::Cancelled;
  r.title = "big.bin";
  r.items = {{"big.bin", "file", (dir / "big.bin").string(), ""}};
  r.status_message = "peer: stopped（已保留未完成的部分，可稍后续传）";
  EXPECT_FALSE(says_partials_kept(r));

  r.status_message = "接收已取消";
  fs::create_directories(dir / std::string(engine::common::kPartialsDirName));
  const auto paths = engine::recv::partial_paths(dir.path(), dir / "big.bin", 5, Sha256Digest{});
  test::write_text(paths.part(), "he");
  engine::recv::write_checkpoint(paths, 5, Sha256Digest{}, 2, false);
  ASSERT_TRUE(note_kept_partials(r));
  EXPECT_TRUE(says_partials_kept(r));
  EXPECT_FALSE(note_kept_partials(r)) << "noted twice";

  const fs::path data = dir / "data";
  ASSERT_FALSE(write_history_file(data, {r}));
  const auto back = read_history_file(data);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(says_partials_kept(back[0]));
  EXPECT_EQ(back[0].status_message, r.status_message);
}

// Beside an item's partial, anything that is not a regular file under the
// name of one of its files (a FIFO, a link, a folder) is neither waited on
// nor followed: only the regular files are listed and removed, and what a
// link points to outside stays.
TEST(KeptPartials, OnlyRegularFilesAreReadListedAndRemoved) {
  test::TempDir dir;
  test::TempDir outside;
  const fs::path target = outside / "target";
  test::write_text(target, "not a partial");
  const fs::path big = dir / "big.bin";
  const auto paths = engine::recv::partial_paths(dir.path(), big, 5, Sha256Digest{});
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link outside", [&](const fs::path& p) { fs::create_symlink(target, p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(outside / "missing", p); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    for (const bool checkpoint_too : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (checkpoint_too ? " at .meta1 and .part" : " at .part"));
      fs::remove_all(dir / std::string(engine::common::kPartialsDirName));
      fs::create_directories(paths.part().parent_path());
      engine::recv::write_checkpoint(paths, 5, Sha256Digest{}, 0, false);
      c.make(paths.part());
      if (checkpoint_too) c.make(paths.meta1());
      const std::vector<fs::path> destinations = {big};
      // On a thread of its own: a read that blocks shows as a failure here,
      // not as a test that never ends.
      auto done = std::make_shared<std::promise<std::vector<fs::path>>>();
      auto listed = done->get_future();
      std::thread([done, destinations] { done->set_value(kept_partials(destinations)); }).detach();
      ASSERT_EQ(listed.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "blocked";
      EXPECT_EQ(listed.get(), std::vector<fs::path>{paths.meta0()});
      EXPECT_EQ(remove_kept_partials(destinations), 1u);
      EXPECT_EQ(test::read_text(target), "not a partial");
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "missing")));
    }
  }
}

}  // namespace
}  // namespace korva::desktop
