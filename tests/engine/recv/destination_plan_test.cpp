#include "engine/recv/destination_plan.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "lines/lines.hpp"
#include "support/scratch_dir.hpp"

namespace korva::engine::recv {
namespace {

using common::TransferItemKind;
using transfer::WireItem;
namespace fs = std::filesystem;

// A plan that fails while the folders' digests are made reports its own
// failure, not theirs, once their thread has ended, and records nothing.
TEST(DestinationPlan, ThePlansFailureComesFirstAndNothingIsRecorded) {
  test::ScratchDir out;
  // The plan stops at the text's name; the digests, which leave texts out,
  // at the folder's entry after it.
  const std::vector<WireItem> items = {
      {TransferItemKind::Directory, "d", 0, {}},
      {TransferItemKind::Text, "note:1.txt", 3, {}},
      {TransferItemKind::File, "d/../x", 3, {}},
  };
  try {
    DestinationPlan(out.path(), items, true).run();
    ADD_FAILURE() << "planned";
  } catch (const Error& e) {
    EXPECT_EQ(e.full_text(), lines::kInvalidPathMarker);
  }
  for (const auto& entry : fs::directory_iterator(out.path())) {
    EXPECT_EQ(entry.path().filename(), ".korvaline-partials");
  }
  EXPECT_TRUE(fs::is_empty(out / ".korvaline-partials"));
}

}  // namespace
}  // namespace korva::engine::recv
