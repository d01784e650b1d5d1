#include "desktop/base/history/kept_partials.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korva::desktop
