#include "desktop/base/files/private_file.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

using test::read_text;
using test::TempDir;

size_t entries_in(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The content made as it is written: written in order, and a failure while
// it is made leaves the old file whole and no temporary file beside it.
TEST(FileReplacedWhileMade, WritesThePiecesInOrderOrLeavesTheOldFile) {
  TempDir dir;
  const auto file = dir / "list.txt";
  ASSERT_FALSE(replace_file_atomically(file, "old"));
  const std::string large(100 * 1024, 'x');
  ASSERT_FALSE(replace_file_atomically_made(file, [&](const PutChunk& put) {
    put("a");
    put(large);
    put("b");
  }));
  EXPECT_EQ(read_text(file), "a" + large + "b");

  ASSERT_FALSE(replace_file_atomically(file, "old"));
  EXPECT_THROW((void)replace_file_atomically_made(file,
                                                  [&](const PutChunk& put) {
                                                    put(large);
                                                    throw std::runtime_error("no memory");
                                                  }),
               std::runtime_error);
  EXPECT_EQ(read_text(file), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace korva::desktop
