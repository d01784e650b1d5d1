/*
 * Checks that the firmware text reader keeps the first line's own whitespace, that cleaning for
 * display is a separate step, and that a missing file reads like an empty one.
 */
#include "platform/bios.hpp"

#include <gtest/gtest.h>

#include "core/display_text.hpp"
#include "support/scratch_dir.hpp"

namespace korva::platform {
namespace {

TEST(Bios, ReadsFirstLineOrNothing) {
  test::ScratchDir dir;
  auto file = dir.write("product_name", "  Latitude\t7420  \nsecond line\n");
  EXPECT_EQ(read_firmware_text_file(file), "  Latitude\t7420  ");
  EXPECT_EQ(clean_display_text(read_firmware_text_file(file)), "Latitude7420");
  EXPECT_EQ(read_firmware_text_file(dir / "missing"), "");
  EXPECT_EQ(read_firmware_text_file(dir.write("empty", "")), "");
}

}  // namespace
}  // namespace korva::platform
