// Names as the wire takes them and as output lines show them, with real
// korva-line processes: names that would meet on the receiver are offered
// apart, names a receiver refuses are refused before anyone is dialled, and
// every line naming a path is one line that leads back to the real path.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "core/escaped_path.hpp"
#include "core/utf8.hpp"
#include "lines/lines.hpp"
#include "support/small_disk.hpp"
#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kFffd = "\xef\xbf\xbd";

std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A file or folder under the chosen folder, and where it arrives.
struct ArrivalCase {
  std::string local;    // under the chosen folder
  std::string arrives;  // under the same name in the receive folder
};

struct SendNames : TransferPeers {
  // Sends `inputs` to a fresh receiver; both must succeed and every case
  // arrive under out/<folder> with its own bytes. Gives the sender's output.
  std::string send_expecting_arrivals(const std::vector<std::string>& inputs,
                                      const std::string& folder,
                                      std::span<const ArrivalCase> cases) {
    start_receiver();
    const auto r = send(inputs);
    const auto rr = receiver->wait(60s);
    EXPECT_EQ(r.exit_code, 0) << lines_of(r);
    EXPECT_EQ(rr.exit_code, 0) << lines_of(rr);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.arrives);
      EXPECT_EQ(read_file(out() / folder / c.arrives), "bytes of " + c.local);
    }
    return r.out;
  }
};

// How many of the sender's lines name its renames (one at most is meant).
long renamed_lines(const std::string& out) {
  const auto sent = output_lines(out);
  return std::count_if(sent.begin(), sent.end(), [](const std::string& line) {
    return line.starts_with(lines::kRenamedPrefix);
  });
}

// Names a Linux folder holds that the receiver takes as one (letter case,
// bytes that are not UTF-8, in nested folders too) arrive apart, each with
// its own bytes, and the sender says which it renamed.
TEST_F(SendNames, NamesThatMeetOnTheWireAllArriveApart) {
  const fs::path root = dir / "pick" / "K";
  const ArrivalCase cases[] = {
      {"Sub/x.txt", "Sub/x.txt"},
      {"a\xfe.txt", "a" + kFffd + ".txt"},
      {"a\xff.txt", "a" + kFffd + "(1).txt"},
      {"sub/x.txt", "sub(1)/x.txt"},
      {"xt_CONNMARK.h", "xt_CONNMARK.h"},
      {"xt_connmark.h", "xt_connmark(1).h"},
  };
  for (const auto& c : cases) dir.write(root / c.local, "bytes of " + c.local);

  const std::string sent = send_expecting_arrivals({root.string()}, "K", cases);
  EXPECT_EQ(files_under(out()).size(), std::size(cases));

  EXPECT_EQ(renamed_lines(sent), 1) << sent;
  for (const auto& [local, offered] :
       {std::pair{root / "a\xff.txt", "K/a" + kFffd + "(1).txt"},
        std::pair{root / "sub", std::string("K/sub(1)")},
        std::pair{root / "xt_connmark.h", std::string("K/xt_connmark(1).h")}}) {
    EXPECT_TRUE(contains(sent, escaped_path(local.native()) + " as " + offered)) << sent;
  }
}

// A tree with names the receiver refuses (the kernel's include/soc/arc/aux.h,
// device names, refused characters, a final dot or space, folders so named)
// and two top-level names of 255 bytes that differ only in letter case: all
// of it arrives, each file with its own bytes, every rename named in the
// sender's one line.
TEST_F(SendNames, NamesTheReceiverWouldRefuseArriveRenamed) {
  const fs::path root = dir / "pick" / "kernel";
  const ArrivalCase cases[] = {
      {"include/soc/arc/aux.h", "include/soc/arc/aux(1).h"},
      {"CON/nul", "CON(1)/nul(1)"},
      {"lpt9.x", "lpt9(1).x"},
      {"what?.txt", "what_.txt"},
      {"a:b", "a_b(1)"},
      {"x<y>z", "x_y_z"},
      {"q\"uote|d*", "q_uote_d_"},
      {"dot./f", "dot_/f"},
      {"space ", "space_"},
      {"a_b", "a_b"},
  };
  for (const auto& c : cases) dir.write(root / c.local, "bytes of " + c.local);
  const fs::path upper = dir.write("one/" + std::string(255, 'Q'), "upper");
  const fs::path lower = dir.write("two/" + std::string(255, 'q'), "lower");

  const std::string sent =
      send_expecting_arrivals({root.string(), upper.string(), lower.string()}, "kernel", cases);
  EXPECT_EQ(read_file(out() / std::string(255, 'Q')), "upper");
  EXPECT_EQ(read_file(out() / (std::string(251, 'q') + " (1)")), "lower");
  EXPECT_EQ(files_under(out()).size(), std::size(cases) + 2);

  EXPECT_EQ(renamed_lines(sent), 1) << sent;
  EXPECT_TRUE(contains(sent, escaped_path((root / "include/soc/arc/aux.h").native()) +
                                  " as kernel/include/soc/arc/aux(1).h"))
      << sent;
  EXPECT_TRUE(contains(sent, escaped_path((root / "dot.").native()) + " as kernel/dot_"))
      << sent;
}

// A name with a control character is refused by the sender, named, before it
// dials: the receiver never sees the batch.
TEST_F(SendNames, ControlCharactersAreRefusedBeforeDialling) {
  start_receiver();
  const fs::path file = dir.write("src/two\nlines.txt", "x");
  const auto r = send({file.string()});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out, "ERROR: unsafe relative path in transfer: \"two\\nlines.txt\""))
      << lines_of(r);
  EXPECT_FALSE(contains(r.out, "waiting for receiver approval")) << r.out;
  EXPECT_FALSE(contains(receiver->stdout_text(), "unsafe")) << receiver->stdout_text();
}

// A receive folder and a log file whose names hold bytes that are not UTF-8,
// a line break, a tab and an escape sequence: every output line is one UTF-8
// line, the names escaped, and each "saved item:" line read back leads to
// the file or folder itself.
struct OddOutputNames : TransferPeers {
  OddOutputNames() { out_name = "in\xff\nnext\tcol"; }
};

TEST_F(OddOutputNames, SavedLinesLeadToTheRealPaths) {
  const fs::path log = dir / "log\x1b[31m.log";
  dir.write("src/a.txt", "alpha");
  dir.write("src/F/b.txt", "beta");
  start_receiver({"--log", log.string()});
  const auto r = send({(dir / "src/a.txt").string(), (dir / "src/F").string()});
  const auto rr = receiver->wait(60s);
  ASSERT_EQ(r.exit_code, 0) << lines_of(r);
  ASSERT_EQ(rr.exit_code, 0) << lines_of(rr);

  std::vector<std::string> saved;
  for (const auto& line : output_lines(rr.out)) {
    EXPECT_TRUE(is_valid_utf8(line)) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    const auto item = lines::parse_saved_item(line);
    if (!item) continue;
    ASSERT_TRUE(*item) << line;
    EXPECT_TRUE(fs::exists(fs::path((*item)->destination))) << line;
    if ((*item)->kind_word == "file") {
      EXPECT_EQ(read_file((*item)->destination),
                (*item)->relative_path == "a.txt" ? "alpha" : "beta");
    }
    saved.push_back((*item)->relative_path);
  }
  EXPECT_EQ(saved, (std::vector<std::string>{"a.txt", "F", "F/b.txt"})) << rr.out;
  EXPECT_TRUE(contains(rr.out, "logging to " + escaped_path(log.native()) + "\n")) << rr.out;
  EXPECT_TRUE(contains(rr.out, "/in\\xff\\nnext\\tcol/a.txt\n")) << rr.out;
}

// Failures that come from a path name it, and keep the system's words.
TEST_F(SendNames, AReceiveFolderNameTooLongIsNamed) {
  const fs::path too_long = dir / std::string(300, 'o');
  const auto rr = run_process(line_binary, {"recv", "--out", too_long.string(), "--no-relay"},
                              env("e2e receiver"));
  EXPECT_NE(rr.exit_code, 0);
  EXPECT_TRUE(
      contains(rr.out, "create receive folder " + too_long.string() + ": File name too long"))
      << lines_of(rr);
}

// The disk fills after the request was accepted: the failure says the
// system's words and which item they are about.
TEST_F(SendNames, ADiskFullUnderWayNamesTheItem) {
  const SmallDisk disk(out(), "4m");
  if (!disk.refused.empty()) {
    GTEST_SKIP() << "no small file system of our own here (" << disk.refused << ")";
  }
  start_receiver({"--manual-accept"});
  dir.write("src/big.bin", std::string(3 << 20, 'x'));
  auto sender = start_sender({(dir / "src/big.bin").string()});
  ASSERT_TRUE(request_arrived(*sender));
  // Taken after the check of the free space, before the first byte lands.
  std::ofstream(out() / "filler", std::ios::binary) << std::string((3 << 20) + (512 << 10), 'f');
  receiver->write_stdin("ACCEPT\n");
  const auto rr = receiver->wait(60s);
  const auto r = sender->wait(60s);
  EXPECT_NE(rr.exit_code, 0);
  EXPECT_TRUE(contains(rr.out, "write " + (out() / "big.bin").string())) << lines_of(rr);
  EXPECT_TRUE(contains(rr.out, "No space left on device")) << lines_of(rr);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out, "No space left on device")) << lines_of(r);
}

}  // namespace
}  // namespace korva::test
