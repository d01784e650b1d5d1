/*
 * Checks that file metadata describes an entry itself and not what a link points to. One scratch
 * folder holds a file, a folder and three links; each is looked up by path and again in the
 * folder's listing, and both answers must match the same table.
 */
#include "platform/file_meta.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "core/error.hpp"
#include "support/scratch_dir.hpp"

namespace korva::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileMeta, LinksAreNotFollowed) {
  test::ScratchDir dir;
  auto file = dir.write("f", "x");
  auto folder = dir.mkdir("d");
  fs::create_symlink(file, dir / "lf");
  fs::create_directory_symlink(folder, dir / "ld");
  // The target is never created, so a lookup that followed this link would fail instead of
  // reporting a link.
  fs::create_symlink(dir / "nothing", dir / "dangling");
  struct Case {
    const char* name;
    bool is_dir, is_link;
  } cases[] = {{"f", false, false},
               {"d", true, false},
               {"lf", false, true},
               {"ld", false, true},
               {"dangling", false, true}};
  const auto listed = list_folder_no_follow(dir.path());
  // Equal counts, together with finding each name below, rule out extra entries in the listing.
  EXPECT_EQ(listed.size(), std::size(cases));
  for (const auto& c : cases) {
    auto meta = file_meta_no_follow(dir / c.name);
    EXPECT_EQ(meta.is_directory, c.is_dir) << c.name;
    EXPECT_EQ(meta.is_name_surrogate, c.is_link) << c.name;
    const auto in_listing = std::find_if(listed.begin(), listed.end(),
                                         [&](const ListedName& l) { return l.native == c.name; });
    ASSERT_NE(in_listing, listed.end()) << c.name;
    EXPECT_EQ(in_listing->meta.is_directory, c.is_dir) << c.name;
    EXPECT_EQ(in_listing->meta.is_name_surrogate, c.is_link) << c.name;
  }
  // A missing path is reported by throwing; FAIL ends the test if the call returns.
  try {
    file_meta_no_follow(dir / "missing");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  try {
    list_folder_no_follow(dir / "missing");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
}

}  // namespace
}  // namespace korva::platform
