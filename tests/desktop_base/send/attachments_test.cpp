#include "desktop/base/send/attachments.hpp"

#include <gtest/gtest.h>

#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

TEST(Attachments, OneEntryPerPathFoldersScanned) {
  test::TempDir dir;
  test::write_text(dir / "a.txt", "a");
  std::filesystem::create_directories(dir / "docs");
  AppState state;
  EXPECT_FALSE(build_attachment_row(state, dir / "a.txt", ItemKind::File, false).has_value());
  ASSERT_EQ(state.send_items.size(), 1u);
  EXPECT_EQ(state.send_items[0].kind, ItemKind::File);
  // The same file again, by another spelling of its path, adds nothing.
  build_attachment_row(state, dir / "docs" / ".." / "a.txt", ItemKind::File, false);
  EXPECT_EQ(state.send_items.size(), 1u);
  // A folder asked for as a file becomes a folder with a new scan.
  const auto scan = build_attachment_row(state, dir / "docs", ItemKind::File, false);
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(state.send_items.size(), 2u);
  EXPECT_EQ(state.send_items[1].kind, ItemKind::Folder);
  EXPECT_EQ(scan->entry_id, state.send_items[1].id);
  EXPECT_NE(state.send_items[0].id, state.send_items[1].id);
  EXPECT_EQ(scan->path, std::filesystem::canonical(dir / "docs"));
  // A path that cannot be examined is skipped.
  EXPECT_FALSE(build_attachment_row(state, dir / "missing", ItemKind::File, false).has_value());
  EXPECT_EQ(state.send_items.size(), 2u);
}

TEST(Attachments, NamesDifferingInLetterCaseAreTwoFiles) {
  test::TempDir dir;
  test::write_text(dir / "Report.PDF", "x");
  test::write_text(dir / "report.pdf", "y");
  AppState state;
  build_attachment_row(state, dir / "Report.PDF", ItemKind::File, false);
  build_attachment_row(state, dir / "report.pdf", ItemKind::File, false);
  EXPECT_EQ(state.send_items.size(), 2u);
}

}  // namespace
}  // namespace korva::desktop
