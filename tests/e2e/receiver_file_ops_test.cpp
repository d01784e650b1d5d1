// What receiving many small files costs the receiver's file system, counted
// in calls per file (a preloaded counter), so that work added to each saved
// file shows whatever the machine's load.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ReceiverFileOps = TransferPeers;

// Each one-byte file of a folder costs its own few calls (made unnamed,
// written, named, closed) and one look at its stamp for the saved-files log;
// the log itself is written a few hundred files at a time. About five calls
// a file; a log line written for each file as it is saved made it eleven.
TEST_F(ReceiverFileOps, ASmallFileCostsAFewCallsOfItsOwn) {
  constexpr int kFiles = 3000;
  constexpr double kMostPerFile = 6.0;
  for (int i = 0; i < kFiles; ++i) dir.write("src/F/f" + std::to_string(i), "x");
  const fs::path counts = dir / "counts.txt";
  extra_env = {{"LD_PRELOAD", KORVA_FS_OPS_COUNTER},
               {"KORVA_FS_OPS_DIR", out().string()},
               {"KORVA_FS_OPS_OUT", counts.string()}};
  start_receiver();
  extra_env.clear();
  auto r = send({(dir / "src/F").string()});
  ASSERT_EQ(r.exit_code, 0) << lines_of(r);
  auto rr = receiver->wait(60s);
  ASSERT_EQ(rr.exit_code, 0) << rr.out << rr.err;
  ASSERT_EQ(fs::file_size(out() / "F/f2999"), 1u);

  std::ifstream in(counts);
  ASSERT_TRUE(in) << "the counter wrote nothing";
  std::string name, table;
  unsigned long n = 0, total = 0;
  while (in >> name >> n) {
    total += n;
    table += name + " " + std::to_string(n) + "\n";
  }
  // The counter saw the files at all: each was opened and named.
  ASSERT_GE(total, 2ul * kFiles) << table;
  EXPECT_LE(static_cast<double>(total) / kFiles, kMostPerFile) << table;
}

}  // namespace
}  // namespace korva::test
