// Names at the receiving folder's limit, with two real korva-line processes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lines/lines.hpp"
#include "support/byte_pattern.hpp"
#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ReceiverNames = TransferPeers;

// `part` `n` times over.
std::string repeated_part(std::string_view part, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += part;
  return out;
}

// 83 characters of three bytes and ".bin": 253 bytes, so "(1)" does not fit
// beside it. Sent twice into one folder, the second copy arrives under a free
// name shortened by its last character, its extension kept, instead of
// failing once every byte has come.
TEST_F(ReceiverNames, ALongNameSentTwiceArrivesTwice) {
  const std::string stem =
      repeated_part("\u5e74\u6b21\u5831\u544a\u66f8", 16) + "\u6700\u7d42\u7248";
  const std::string name = stem + ".bin";
  ASSERT_EQ(name.size(), 253u);
  const std::string shortened = stem.substr(0, stem.size() - 3) + "(1).bin";
  const auto bytes = pattern(20 << 20, 253);
  const std::string body(bytes.begin(), bytes.end());
  dir.write("src/" + name, body);
  for (const std::string& landed : {name, shortened}) {
    SCOPED_TRACE(landed.size());
    start_receiver();
    auto r = send({(dir / "src" / name).string()});
    auto rr = receiver->wait(120s);
    EXPECT_EQ(r.exit_code, 0) << lines_of(r);
    EXPECT_EQ(rr.exit_code, 0) << lines_of(rr);
    EXPECT_TRUE(contains(rr.out, "OK (hash matches)")) << rr.out;
    EXPECT_TRUE(contains(rr.out, (out() / landed).string())) << rr.out;
    ASSERT_TRUE(fs::is_regular_file(out() / landed));
    EXPECT_TRUE(read_file(out() / landed) == body) << "the received bytes differ";
    receiver.reset();
  }
  EXPECT_EQ(shortened.size(), 253u);
}

// A name longer than the receiving folder takes (here a file system of
// 100-byte names) is refused before anyone is asked and before a byte moves,
// wherever it stands in the batch; both sides say which name and why, the
// sender without learning where the receive folder is.
TEST_F(ReceiverNames, ANameTooLongToWriteIsRefusedUpFront) {
  line_binary = korva_line_testhooks_binary();
  extra_env["KORVA_TEST_NAME_LIMIT"] = "100";
  const std::string name = repeated_part("\u6700", 40) + ".bin";  // 124 bytes
  struct Case {
    const char* what;
    std::string sent;     // what the sender is given, under src/
    std::string refused;  // the path in the batch
  };
  const Case cases[] = {{"a file", name, name}, {"a file in a folder", "docs", "docs/" + name}};
  dir.write("src/" + name, "x");
  dir.write("src/docs/" + name, "y");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_receiver();
    auto r = send({(dir / "src" / c.sent).string()});
    auto rr = receiver->wait(60s);
    const std::string reason =
        "file name too long to write in {} (124 bytes, at most 100): \"" + c.refused + "\"";
    const auto with_folder = [&](const std::string& folder) {
      std::string text = reason;
      return text.replace(text.find("{}"), 2, folder);
    };
    EXPECT_NE(rr.exit_code, 0);
    EXPECT_TRUE(contains(rr.out, std::string(lines::kRefusedRequest) + "\t")) << lines_of(rr);
    EXPECT_TRUE(contains(rr.out, "ERROR: " + with_folder(out().string()))) << lines_of(rr);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(
        r.out, "ERROR: receiver failed during transfer: " + with_folder("the receive folder")))
        << lines_of(r);
    EXPECT_FALSE(contains(r.out, std::string(lines::kSenderApproved))) << r.out;
    EXPECT_TRUE(fs::is_empty(out())) << "something was written";
    receiver.reset();
  }
}

}  // namespace
}  // namespace korva::test
