#include "engine/recv/held_bytes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/recv/folder_resume.hpp"
#include "engine/recv/recv_fixture.hpp"
#include "engine/recv/storage.hpp"
#include "support/scratch_dir.hpp"

namespace korva::engine::recv::testing {
namespace {

using test::ScratchDir;
using transfer::WireItem;
namespace fs = std::filesystem;

// What an interrupted transfer of `item` into `destination` leaves: its
// partial file holding `bytes`, checkpointed.
fs::path leave_partial(const fs::path& out, const std::string& destination, const WireItem& item,
                       uint64_t bytes) {
  auto prepared = prepare_resumable_file(out, out / destination, item.size, item.sha256, false);
  prepared.file.write_all(std::vector<uint8_t>(bytes, 'p'));
  checkpoint_item(prepared, item.size, item.sha256, bytes, false);
  // Its partial file, wherever the folder is.
  const fs::path part = out / ".korvaline-partials" / prepared.working;
  abandon_item(prepared);
  return part;
}

// Last changed longer ago than partials and records are kept.
void left_too_long(const fs::path& path) {
  const timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 31 * 24 * 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

// Only what the retry's plan goes back to counts: the partials of the names
// it will choose, and files already in a folder it takes again.
TEST(BytesAlreadyHeld, CountsWhatTheRetryWillFindWhereItLands) {
  const WireItem x = file_item("d/x", std::string(3000, 'x'));
  const WireItem y = file_item("d/y", std::string(5000, 'y'));
  const WireItem a = file_item("a.bin", std::string(7000, 'a'));
  const std::vector<WireItem> batch = {dir_item("d"), x, y, a};
  // "d" as a transfer of `recorded` left it, its record kept unless none.
  const auto unfinished_folder = [&](const ScratchDir& out,
                                     const std::vector<WireItem>& recorded) {
    out.write("d/x", std::string(3000, 'x'));
    leave_partial(out.path(), "d/y", y, 2000);
    if (recorded.empty()) return;
    std::vector<std::string> destinations;
    for (const auto& item : recorded) destinations.push_back((out / item.path).native());
    FolderResume(PartialsFolder::open(out.path()), out.path(), recorded).remember(destinations);
  };
  // The same folder with x's bytes since changed at the sender, same size:
  // its earlier bytes there make way for the new ones, which need no more.
  const std::vector<WireItem> before_x_changed = {dir_item("d"),
                                                  file_item("d/x", std::string(3000, 'o')), y, a};
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> earlier;
    uint64_t held;
  };
  const Case cases[] = {
      {"nothing kept", [](const ScratchDir&) {}, 0},
      {"a partial", [&](const ScratchDir& out) { leave_partial(out.path(), "a.bin", a, 4000); },
       4000},
      {"a partial under the numbered name",
       [&](const ScratchDir& out) {
         out.write("a.bin", "another file");
         leave_partial(out.path(), "a(1).bin", a, 4000);
       },
       4000},
      {"the same bytes under another name",
       [&](const ScratchDir& out) { leave_partial(out.path(), "b.bin", a, 4000); }, 0},
      {"a partial of a file since saved under its name",
       [&](const ScratchDir& out) {
         leave_partial(out.path(), "a.bin", a, 4000);
         out.write("a.bin", std::string(7000, 'a'));
       },
       0},
      {"an unfinished folder", [&](const ScratchDir& out) { unfinished_folder(out, batch); },
       3000 + 2000},
      {"a folder of that name without a record",
       [&](const ScratchDir& out) { unfinished_folder(out, {}); }, 0},
      {"an unfinished folder whose item changed at the sender, its new bytes there",
       [&](const ScratchDir& out) { unfinished_folder(out, before_x_changed); }, 3000 + 2000},
      {"an unfinished folder whose item changed at the sender, its earlier bytes there",
       [&](const ScratchDir& out) {
         unfinished_folder(out, before_x_changed);
         out.write("d/x", std::string(3000, 'o'));
       },
       3000 + 2000},
      {"an unfinished folder whose saved file was changed in place",
       [&](const ScratchDir& out) {
         unfinished_folder(out, batch);
         out.write("d/x", std::string(2999, 'x') + "!");
       },
       2000},
      {"an unfinished folder whose record is due to expire",
       [&](const ScratchDir& out) {
         unfinished_folder(out, batch);
         const fs::path record = out / ".korvaline-partials" / folder_record_name("d");
         left_too_long(record);
       },
       0},
      {"a partial due to expire",
       [&](const ScratchDir& out) {
         left_too_long(leave_partial(out.path(), "a.bin", a, 4000));
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir out;
    c.earlier(out);
    EXPECT_EQ(bytes_already_held(out.path(), batch), c.held);
  }
}

}  // namespace
}  // namespace korva::engine::recv::testing
