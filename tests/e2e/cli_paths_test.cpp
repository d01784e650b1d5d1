// Paths on the command line that are not UTF-8 (a Latin-1 name from an old
// archive or a camera's card), with two real korva-line processes: each is
// the file it names, while what the peer sees is text and the output lines
// show it escaped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/escaped_path.hpp"
#include "core/utf8.hpp"
#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// U+FFFD, which stands for each byte that is not UTF-8 where text is needed.
const std::string kReplaced = "\xef\xbf\xbd";

struct CliPaths : TransferPeers {
  CliPaths() { out_name = "caf\xe9"; }
};

// The lines of `text` that are not UTF-8.
std::vector<std::string> lines_not_utf8(const std::string& text) {
  std::vector<std::string> bad;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!is_valid_utf8(line)) bad.push_back(line);
    start = end + 1;
  }
  return bad;
}

TEST_F(CliPaths, EveryPathGivenIsTheFileUsed) {
  // The receiver makes the folder it is given.
  fs::remove(out());
  const fs::path recv_log = dir / "recv-\xe9.log";
  const fs::path send_log = dir / "send-\xe9.log";
  struct Case {
    const char* what;
    std::string option;  // before the path; empty for an item to send
    std::string source;  // under src/, as given
    std::string file;    // under source, for a folder
    std::string content;
    fs::path arrives;  // under the receive folder; empty for the messages folder
  };
  const Case cases[] = {
      {"a file", "", "r\xe9sum\xe9.txt", "", "curriculum",
       "r" + kReplaced + "sum" + kReplaced + ".txt"},
      {"a folder", "", "Fotos \xe9t\xe9", "a.txt", "summer",
       fs::path("Fotos " + kReplaced + "t" + kReplaced) / "a.txt"},
      {"a text file", "--text-file", "not\xe9.txt", "", "typed words", ""},
      {"an image", "--image", "bild\xe9.png", "", "\x89PNG fake", ""},
  };
  std::vector<std::string> rest;
  for (const auto& c : cases) {
    const fs::path source = dir / "src" / c.source;
    dir.write(c.file.empty() ? source : source / c.file, c.content);
    if (!c.option.empty()) rest.push_back(c.option);
    rest.push_back(source.string());
  }
  rest.insert(rest.end(), {"--log", send_log.string()});

  start_receiver({"--log", recv_log.string()});
  const auto r = send(rest);
  const auto rr = receiver->wait(60s);
  EXPECT_EQ(r.exit_code, 0) << lines_of(r);
  EXPECT_EQ(rr.exit_code, 0) << lines_of(rr);

  const auto messages_hold = [&](const std::string& content) {
    for (const auto& [path, held] : files_under(messages())) {
      if (held == content) return true;
    }
    return false;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.arrives.empty()) {
      EXPECT_TRUE(messages_hold(c.content)) << rr.out;
    } else {
      EXPECT_EQ(read_file(out() / c.arrives), c.content) << rr.out;
      EXPECT_TRUE(contains(rr.out, c.arrives.begin()->string())) << rr.out;
    }
  }
  EXPECT_FALSE(fs::exists(dir / ("caf" + kReplaced)));

  struct Log {
    const ProcessResult& run;
    fs::path path;
  };
  for (const auto& [run, path] : {Log{r, send_log}, Log{rr, recv_log}}) {
    SCOPED_TRACE(path_to_utf8(path));
    // The name as every output line shows one: escaped, so it leads back to the file.
    const std::string shown = escaped_path(path.native());
    EXPECT_TRUE(contains(read_file(path), "logging to " + shown + "\n"));
    EXPECT_TRUE(contains(run.out, "logging to " + shown + "\n")) << run.out;
    EXPECT_EQ(lines_not_utf8(run.out), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace korva::test
