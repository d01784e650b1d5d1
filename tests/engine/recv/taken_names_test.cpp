// Names taken while a batch arrives, and what the sender is told when the
// receiver fails: over real endpoints on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/attempt.hpp"
#include "engine/common/local_folders.hpp"
#include "engine/recv/peer_reason.hpp"
#include "engine/recv/recv_fixture.hpp"
#include "support/scoped_env.hpp"

namespace korva::engine::recv::testing {
namespace {

using common::TransferItemKind;
using transfer::WireItem;
namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void take_name(const fs::path& p) { std::ofstream(p, std::ios::binary) << "theirs"; }

using TakenNames = RecvSessionTest;

// A local program takes names after the batch was planned: each such item
// lands under the next free name planning would give (past the names other
// items of the batch are planned to take), the transfer goes on to its
// verdict, and each saved line names where its item landed. Small bodies are
// named in one go, the large ones renamed from their partial files.
TEST_F(TakenNames, ANameTakenSinceThePlanGivesWayAndTheTransferGoesOn) {
  const std::string big(3 * 1048576 + 100, 'B');
  // 253 bytes: its free name is shortened to fit (255 bytes here), a whole
  // character at a time.
  std::string stem;
  for (int i = 0; i < 83; ++i) stem += "\u7248";
  const std::string shortened = stem.substr(0, stem.size() - 3);
  const std::vector<WireItem> items = {dir_item("DCIM"),
                                       file_item("DCIM/IMG_1.jpg", "one"),
                                       file_item("DCIM/IMG_2.jpg", "two"),
                                       file_item("DCIM/IMG_2(1).jpg", "two, one"),
                                       file_item("big.bin", big),
                                       file_item(stem + ".txt", "long"),
                                       file_item("DCIM/" + stem + ".bin", big)};
  const std::vector<std::string> bodies = {"", "one", "two", "two, one", big, "long", big};
  struct Landing {
    uint32_t index;
    bool taken;
    std::string landed;
  };
  const Landing landings[] = {
      {1, true, "DCIM/IMG_1(1).jpg"},   {2, true, "DCIM/IMG_2(2).jpg"},
      {3, false, "DCIM/IMG_2(1).jpg"},  {4, true, "big(1).bin"},
      {5, true, shortened + "(1).txt"}, {6, true, "DCIM/" + shortened + "(1).bin"}};
  Frames frames;
  auto [outcome, error] = exchange(
      [&](SenderSide& s) -> Task<void> {
        const auto header_bytes = transfer::encode_header("T\x1f", items);
        co_await s.write(header_bytes);
        co_await s.expect_tag("CAP3");
        co_await frames.resume_of(s, 1);  // planned and prepared by now
        fs::create_directories(dir / "DCIM");
        for (const auto& l : landings) {
          if (l.taken) take_name(dir / items[l.index].path);
        }
        for (uint32_t i = 1; i < items.size(); ++i) {
          EXPECT_EQ(co_await frames.resume_of(s, i), 0u);
          co_await s.write(std::string_view(bodies[i]));
        }
        co_await s.stream.send.finish();
        EXPECT_EQ(co_await frames.final_verdict(s), "OKAY");
        s.connection.close(0, "done");
      },
      [](ReceiveSettings&) {});
  ASSERT_FALSE(error) << error->full_text();
  EXPECT_TRUE(std::get<ReceiveCompleted>(*outcome).all_hashes_matched);
  for (const auto& l : landings) {
    SCOPED_TRACE(items[l.index].path);
    EXPECT_EQ(file_text(dir / l.landed), bodies[l.index]);
    if (l.taken) {
      EXPECT_EQ(file_text(dir / items[l.index].path), "theirs");
    }
    EXPECT_EQ(out.count_containing("saved item: file\t" + items[l.index].path + "\t" +
                                   (dir / l.landed).string()),
              1u);
  }
  EXPECT_TRUE(fs::is_empty(dir / ".korvaline-partials"));
}

// The saved line last printed for `path`, or nothing.
std::string last_saved_line(const std::vector<std::string>& lines, const std::string& kind,
                            const std::string& path) {
  const std::string prefix = "saved item: " + kind + "\t" + path + "\t";
  const auto it = std::find_if(lines.rbegin(), lines.rend(),
                               [&](const std::string& l) { return l.starts_with(prefix); });
  return it == lines.rend() ? "" : *it;
}

// A local program puts a file where a folder of the batch goes: before the
// receiver made that folder, or in place of it once made (a top-level folder
// or one inside it); or a link to a folder elsewhere before it was made. The
// folder takes the next free name, the items planned in it follow (whole
// bodies named in one go and the large one renamed from its partial file),
// the transfer goes on to its verdict, and the last saved line of each item,
// folders too, names where it landed. Nothing is written through the link.
TEST_F(TakenNames, AFileWhereAPlannedFolderGoesGivesThatFolderAFreeName) {
  const std::string big(3 * 1048576 + 100, 'B');
  const test::ScratchDir elsewhere;
  struct Case {
    const char* name;
    bool link;                          // a link to a folder, not a file
    std::vector<std::string> replaced;  // made, then this in its place
    std::vector<std::string> taken;     // this there before it was made
    std::vector<std::pair<std::string, std::string>> landings;
  };
  const Case cases[] = {
      {"inner folders",
       false,
       {"DCIM/made"},
       {"DCIM/later"},
       {{"DCIM", "DCIM"},
        {"DCIM/made", "DCIM/made(1)"},
        {"DCIM/made/big.bin", "DCIM/made(1)/big.bin"},
        {"DCIM/later", "DCIM/later(1)"},
        {"DCIM/later/a.txt", "DCIM/later(1)/a.txt"},
        {"DCIM/made/b.txt", "DCIM/made(1)/b.txt"}}},
      {"link to a folder",
       true,
       {},
       {"DCIM/later"},
       {{"DCIM", "DCIM"},
        {"DCIM/made", "DCIM/made"},
        {"DCIM/made/big.bin", "DCIM/made/big.bin"},
        {"DCIM/later", "DCIM/later(1)"},
        {"DCIM/later/a.txt", "DCIM/later(1)/a.txt"},
        {"DCIM/made/b.txt", "DCIM/made/b.txt"}}},
      {"top-level folder",
       false,
       {"DCIM"},
       {},
       {{"DCIM", "DCIM(1)"},
        {"DCIM/made", "DCIM(1)/made"},
        {"DCIM/made/big.bin", "DCIM(1)/made/big.bin"},
        {"DCIM/later", "DCIM(1)/later"},
        {"DCIM/later/a.txt", "DCIM(1)/later/a.txt"},
        {"DCIM/made/b.txt", "DCIM(1)/made/b.txt"}}},
  };
  const std::vector<WireItem> items = {
      dir_item("DCIM"),        dir_item("DCIM/made"),           file_item("DCIM/made/big.bin", big),
      dir_item("DCIM/later"),  file_item("DCIM/later/a.txt", "a"), file_item("DCIM/made/b.txt", "b")};
  const std::vector<std::string> bodies = {"", "", big, "", "a", "b"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "DCIM");
    fs::remove_all(dir / "DCIM(1)");
    const size_t lines_before = out.lines().size();
    Frames frames;
    auto [outcome, error] = exchange(
        [&](SenderSide& s) -> Task<void> {
          co_await s.write(transfer::encode_header("T\x1f", items));
          co_await s.expect_tag("CAP3");
          co_await frames.resume_of(s, 2);  // planned; "DCIM" and "DCIM/made" made
          const auto take = [&](const std::string& path) {
            if (c.link) {
              fs::create_directory_symlink(elsewhere.path(), dir / path);
            } else {
              take_name(dir / path);
            }
          };
          for (const auto& path : c.replaced) {
            EXPECT_GT(fs::remove_all(dir / path), 0u);
            take(path);
          }
          for (const auto& path : c.taken) take(path);
          for (const size_t i : {2, 4, 5}) co_await s.write(std::string_view(bodies[i]));
          co_await s.stream.send.finish();
          EXPECT_EQ(co_await frames.final_verdict(s), "OKAY");
          s.connection.close(0, "done");
        },
        [](ReceiveSettings&) {});
    ASSERT_FALSE(error) << error->full_text();
    EXPECT_TRUE(std::get<ReceiveCompleted>(*outcome).all_hashes_matched);
    auto lines = out.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& [path, landed] = c.landings[i];
      SCOPED_TRACE(path);
      const bool folder = items[i].kind == TransferItemKind::Directory;
      EXPECT_EQ(folder ? fs::is_directory(dir / landed) : file_text(dir / landed) == bodies[i],
                true);
      const std::string kind = folder ? "folder" : "file";
      EXPECT_EQ(last_saved_line(lines, kind, path),
                "saved item: " + kind + "\t" + path + "\t" + (dir / landed).string());
      if (!folder) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), last_saved_line(lines, kind, path)), 1);
      }
    }
    for (const auto& list : {c.replaced, c.taken}) {
      for (const auto& path : list) {
        EXPECT_EQ(c.link ? fs::is_symlink(dir / path) : file_text(dir / path) == "theirs", true)
            << path;
      }
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(fs::is_empty(dir / ".korvaline-partials"));
  }
}

// The sender hears why the receiver failed, with the item or folder named
// relative to the receive folder: never where that folder is. The receiver's
// own error keeps the full path.
TEST_F(TakenNames, TheSenderHearsItemNamesNotTheReceiversPaths) {
  struct Case {
    const char* name;
    WireItem item;
    bool body;
    std::string local;  // the receiver's error begins so
    std::string heard;  // and the sender hears this
  };
  const Case cases[] = {
      {"an item", file_item("sub/x.txt", "x"), true,
       "create file " + (dir / "sub" / "x.txt").string() + ": Not a directory",
       "create file sub/x.txt: Not a directory"},
      {"the folder", {TransferItemKind::File, "huge.bin", uint64_t{1} << 60, {}}, false,
       "not enough free space in " + dir.path().string() + ": ",
       "not enough free space in the receive folder: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "sub");
    auto [outcome, error] = exchange(
        [&](SenderSide& s) -> Task<void> {
          const auto header_bytes =
              transfer::encode_header("T\x1f", std::vector<WireItem>(1, c.item));
          co_await s.write(header_bytes);
          if (c.body) {
            co_await s.expect_tag("CAP3");
            Frames frames;
            co_await frames.resume_of(s, 0);
            take_name(dir / "sub");  // a file where its folder goes
            co_await s.write(std::string_view("x"));
          }
          co_await s.connection.closed();
        },
        [](ReceiveSettings&) {});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->full_text().rfind(c.local, 0), 0u) << error->full_text();
    const std::string heard = "TRANSFER_FAILED_BY_PEER: receiver: " + c.heard;
    EXPECT_TRUE(out.wait_for(heard, std::chrono::seconds(20)));
    for (const auto& line : out.lines()) {
      if (line.find("TRANSFER_FAILED_BY_PEER") != std::string::npos) {
        EXPECT_EQ(line.find(dir.path().string()), std::string::npos) << line;
      }
    }
  }
}

TEST(FailureTextForPeer, NamesPathsRelativeToTheirFolder) {
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", "/home/u/.local/share");
  const std::string messages = common::messages_dir().string();
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"commit verified file /home/u/inbox/DCIM/IMG.jpg: File exists",
       "commit verified file DCIM/IMG.jpg: File exists"},
      {"not enough free space in /home/u/inbox: 3.0 MiB missing",
       "not enough free space in the receive folder: 3.0 MiB missing"},
      {"open partials folder /home/u/inbox/.korvaline-partials: it is a symbolic link",
       "open partials folder .korvaline-partials: it is a symbolic link"},
      {"cannot make folder: Permission denied [/home/u/inbox/a/b] [/home/u/inbox]",
       "cannot make folder: Permission denied [a/b] [the receive folder]"},
      {"create file " + messages + "/note.txt: Permission denied",
       "create file note.txt: Permission denied"},
      // Another folder that only begins like it, and a name that merely
      // holds it, stay as they are.
      {"create file /home/u/inbox2/a: Is a directory", "create file /home/u/inbox2/a: Is a directory"},
      {"create file x/home/u/inbox/a: Is a directory", "create file x/home/u/inbox/a: Is a directory"},
  };
  for (const fs::path out : {"/home/u/inbox", "/home/u/inbox/"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(failure_text_for_peer(Error(c.text), out), c.shown) << out << " " << c.text;
    }
  }
  // The chain is joined as always.
  const Error chained(std::vector<std::string>{"commit verified file /home/u/inbox/a", "File exists"},
                      std::error_code());
  EXPECT_EQ(failure_text_for_peer(chained, "/home/u/inbox"), "commit verified file a: File exists");
}

}  // namespace
}  // namespace korva::engine::recv::testing
