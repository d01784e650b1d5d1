#include "desktop/base/history/kept_partials.hpp"

#include <gtest/gtest.h>

#include "desktop/base/history/history_file.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "engine/common/local_folders.hpp"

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
}

}  // namespace
}  // namespace korva::desktop
