// Two real korva-line processes, "recv" and "send", on 127.0.0.1 without
// relays: acceptance, cancels from either side, names already taken, typed
// texts and images, resume after a killed sender or receiver, a changed
// source, loop mode, a paused receiver or sender.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <random>
#include <regex>
#include <thread>

#include "core/base64.hpp"
#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "lines/lines.hpp"
#include "engine/transfer/stream_format.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/ticket.hpp"
#include "support/byte_pattern.hpp"
#include "support/ci_skip.hpp"
#include "support/held_udp_port.hpp"
#include "support/in_process_sender.hpp"
#include "support/transfer_peers.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file big enough that its body takes a while on loopback; sparse, so it
// costs no time to make.
fs::path big_file(const ScratchDir& dir, const std::string& name, uintmax_t size) {
  const fs::path p = dir / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).put('x');
  fs::resize_file(p, size);
  return p;
}

// A file of whole MiB whose every MiB differs, so a resume from a wrong
// place cannot verify.
fs::path patterned_file(const ScratchDir& dir, const std::string& name, uint64_t size) {
  const fs::path p = dir / name;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  for (uint32_t mib = 0; mib < size >> 20; ++mib) {
    const auto bytes = pattern(1 << 20, mib);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  return p;
}

// Writes `text` as the last bytes of the file, and reads them back.
void put_tail(const fs::path& p, const std::string& text) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(fs::file_size(p) - text.size()));
  f << text;
}
std::string tail_of(const fs::path& p, size_t n) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(fs::file_size(p) - n));
  std::string tail(n, '\0');
  in.read(tail.data(), static_cast<std::streamsize>(n));
  return tail;
}

// The number of the request line the receiver has printed whole.
std::optional<uint64_t> printed_request_number(const ChildProcess& receiver) {
  for (int i = 0; i < 3000; ++i) {
    const std::string text = receiver.stdout_text();
    const auto at = text.find(lines::kIncomingRequest);
    const auto end = at == std::string::npos ? at : text.find('\n', at);
    if (end != std::string::npos) return lines::parse_request_number(text.substr(at, end - at));
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Both ends killed mid-transfer: neither gets to end in order.
void kill_both(ChildProcess& sender, ChildProcess& receiver) {
  sender.signal(SIGKILL);
  sender.wait(10s);
  receiver.signal(SIGKILL);
  receiver.wait(10s);
}

using TransferFlows = TransferPeers;

TEST_F(TransferFlows, ManualAcceptAndDecline) {
  // Bare answers, as typed, and numbered ones, as the desktop writes them: a
  // decline naming another request (one given just before this request came)
  // is ignored and this one waits for its own answer.
  struct Case {
    const char* answer;
    bool delivered;
    bool numbered;
  };
  for (const Case c : {Case{"ACCEPT", true, false}, Case{"DECLINE", false, false},
                       Case{"ACCEPT", true, true}, Case{"DECLINE", false, true}}) {
    SCOPED_TRACE(std::string(c.answer) + (c.numbered ? " numbered" : ""));
    fs::remove_all(out());
    start_receiver({"--manual-accept"});
    dir.write("a.txt", "manual");
    auto sender = start_sender({(dir / "a.txt").string()});
    ASSERT_TRUE(request_arrived(*sender));
    ASSERT_TRUE(sender->wait_for_stdout("waiting for receiver approval", 30s));
    std::string answer = c.answer;
    if (c.numbered) {
      const auto number = printed_request_number(*receiver);
      ASSERT_TRUE(number) << receiver->stdout_text();
      receiver->write_stdin(fmt::format("DECLINE {}\n", *number + 1));
      ASSERT_TRUE(receiver->wait_for_stdout("ignored an answer", 30s)) << receiver->stdout_text();
      answer += fmt::format(" {}", *number);
    }
    receiver->write_stdin(answer + "\n");
    auto r = sender->wait(60s);
    if (c.delivered) {
      EXPECT_EQ(r.exit_code, 0) << lines_of(r);
      EXPECT_TRUE(contains(r.out, "batch summary: 1 entries sent")) << r.out;
      auto rr = receiver->wait(30s);
      EXPECT_EQ(rr.exit_code, 0) << rr.out << rr.err;
      EXPECT_TRUE(contains(rr.out, "receiver approved incoming transfer"));
      EXPECT_EQ(read_file(out() / "a.txt"), "manual");
    } else {
      EXPECT_NE(r.exit_code, 0);
      EXPECT_TRUE(contains(lines_of(r), "ERROR: receiver declined the transfer")) << lines_of(r);
      ASSERT_TRUE(receiver->wait_for_stdout(
          "(probe connection closed without a transfer - not counted)", 30s))
          << receiver->stdout_text();
      EXPECT_TRUE(contains(receiver->stdout_text(), "receiver declined incoming transfer"));
      EXPECT_FALSE(fs::exists(out() / "a.txt"));
      // A decline does not end a single-transfer receiver.
      auto rr = receiver->wait(1s);
      EXPECT_TRUE(rr.timed_out);
    }
    receiver.reset();
  }
}

// Cancel from either side, before the approval and during the body: both
// sides print the outcome lines the desktop reads.
TEST_F(TransferFlows, CancelFromEitherSideAtEachPhase) {
  struct Case {
    const char* name;
    bool by_sender;
    bool during_body;
    std::vector<std::string> sender_lines;
    std::vector<std::string> receiver_lines;
  };
  const std::vector<Case> cases = {
      {"sender before approval",
       true,
       false,
       {"TRANSFER_CANCELLED_BY_SENDER", "ERROR: transfer cancelled by sender"},
       {"INCOMING_REQUEST_CANCELLED_BY_SENDER", "TRANSFER_CANCELLED_BY_SENDER"}},
      {"sender during body",
       true,
       true,
       {"TRANSFER_CANCELLED_BY_SENDER", "ERROR: transfer cancelled by sender"},
       {"TRANSFER_CANCELLED_BY_SENDER"}},
      {"receiver before approval",
       false,
       false,
       {"TRANSFER_CANCELLED_BY_RECEIVER", "ERROR: receiver cancelled transfer"},
       {"TRANSFER_CANCELLED"}},
      {"receiver during body",
       false,
       true,
       {"TRANSFER_CANCELLED_BY_RECEIVER", "ERROR: receiver cancelled transfer"},
       {"TRANSFER_CANCELLED"}},
  };
  const fs::path big = big_file(dir, "big.bin", 1500ull << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out());
    start_receiver({"--manual-accept"});
    auto sender = start_sender({big.string(), "--cancel-stdin"});
    ASSERT_TRUE(request_arrived(*sender));
    if (c.during_body) {
      receiver->write_stdin("ACCEPT\n");
      // The body has begun (a loopback body is quick: cancel right away).
      ASSERT_TRUE(receiver->wait_for_stdout("item-size-bytes: ", 60s)) << receiver->stdout_text();
    }
    if (c.by_sender) {
      sender->write_stdin("CANCEL\n");
    } else {
      receiver->write_stdin("CANCEL\n");
    }
    auto r = sender->wait(60s);
    auto rr = receiver->wait(60s);
    EXPECT_NE(r.exit_code, 0);
    // The cancelling receiver and the receiver told of a sender's cancel both
    // end a single-transfer run normally.
    EXPECT_EQ(rr.exit_code, 0) << rr.out << rr.err;
    for (const auto& line : c.sender_lines) {
      EXPECT_TRUE(contains(lines_of(r), line + "\n")) << line << "\n" << lines_of(r);
    }
    for (const auto& line : c.receiver_lines) {
      EXPECT_TRUE(contains(rr.out, line + "\n")) << line << "\n" << rr.out;
    }
    EXPECT_FALSE(contains(r.out, "batch summary")) << r.out;
    EXPECT_FALSE(fs::exists(out() / "big.bin"));
    receiver.reset();
  }
}

// Names already taken get numbered names; typed texts and images go to the
// messages folder, never into the output folder.
TEST_F(TransferFlows, TakenNamesAreNumberedAndTextsGoToMessages) {
  dir.write("out/a.txt", "old a");
  dir.write("out/tree/keep.txt", "old tree");
  dir.write("src/a.txt", "new a");
  dir.write("src/tree/b.txt", "new b");
  dir.write("src/note.txt", "typed words");
  dir.write("src/pic.png", "\x89PNG fake");
  start_receiver();
  auto r = send({(dir / "src/a.txt").string(), (dir / "src/tree").string(), "--text-file",
                 (dir / "src/note.txt").string(), "--image", (dir / "src/pic.png").string()});
  ASSERT_EQ(r.exit_code, 0) << lines_of(r);
  auto rr = receiver->wait(30s);
  EXPECT_EQ(rr.exit_code, 0) << rr.out;
  EXPECT_EQ(read_file(out() / "a.txt"), "old a");
  EXPECT_EQ(read_file(out() / "a(1).txt"), "new a");
  EXPECT_EQ(read_file(out() / "tree/keep.txt"), "old tree");
  EXPECT_EQ(read_file(out() / "tree(1)/b.txt"), "new b");
  bool text = false, image = false;
  for (const auto& [path, content] : files_under(messages())) {
    text = text || content == "typed words";
    image = image || content == "\x89PNG fake";
  }
  EXPECT_TRUE(text) << rr.out;
  EXPECT_TRUE(image) << rr.out;
  for (const auto& [path, content] : files_under(out())) {
    EXPECT_NE(content, "typed words") << path;
  }
}

// A local program puts a file in place of a folder of an arriving tree while
// a large file for that folder is still on its way (in its partial file):
// the folder's items land in a folder of the next free name, both ends
// finish, and the saved lines name where each item landed.
TEST_F(TransferFlows, AFileInPlaceOfAnArrivingFolderGivesThatFolderTheNextFreeName) {
  const uintmax_t size = 512ull << 20;
  const fs::path big = big_file(dir, "src/DCIM/sub/big.bin", size);
  put_tail(big, "tail!");
  dir.write("src/DCIM/sub/zz.txt", "after the big one");
  start_receiver();
  auto sender = start_sender({(dir / "src/DCIM").string()});
  const fs::path sub = out() / "DCIM" / "sub";
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!fs::is_directory(sub) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(fs::is_directory(sub)) << receiver->stdout_text();
  ASSERT_TRUE(fs::remove(sub)) << "the items landed before the folder could be taken";
  dir.write("out/DCIM/sub", "theirs");
  const auto sr = sender->wait(180s);
  EXPECT_EQ(sr.exit_code, 0) << lines_of(sr);
  const auto rr = receiver->wait(60s);
  EXPECT_EQ(rr.exit_code, 0) << rr.out;
  EXPECT_EQ(read_file(sub), "theirs");
  const fs::path stand_in = out() / "DCIM" / "sub(1)";
  EXPECT_EQ(fs::file_size(stand_in / "big.bin"), size);
  EXPECT_EQ(tail_of(stand_in / "big.bin", 5), "tail!");
  EXPECT_EQ(read_file(stand_in / "zz.txt"), "after the big one");
  for (const char* name : {"big.bin", "zz.txt"}) {
    EXPECT_TRUE(contains(rr.out, "saved item: file\tDCIM/sub/" + std::string(name) + "\t" +
                                     (stand_in / name).string() + "\n"))
        << rr.out;
  }
}

// A sender killed mid-way leaves a partial file that the next run resumes
// from; the result verifies. A FIFO left where its checkpoints are written
// through holds neither side up.
TEST_F(TransferFlows, KilledSenderResumesFromThePartialFile) {
  const uintmax_t size = 1200ull << 20;
  const fs::path big = big_file(dir, "src/big.bin", size);
  put_tail(big, "tail!");
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO at the checkpoints' temporary file" : "as the first run left it");
    fs::remove_all(out());
    start_receiver();
    auto sender = start_sender({big.string()});
    // Until some bytes are stored: on a busy machine the first progress line
    // can come before any.
    const std::regex some_stored("item-progress-bytes: [1-9]");
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    bool stored_some = false;
    while (!stored_some && std::chrono::steady_clock::now() < give_up) {
      const auto line = receiver->read_stdout_line(1s);
      stored_some = line && std::regex_search(*line, some_stored);
    }
    ASSERT_TRUE(stored_some) << receiver->stdout_text();
    kill_both(*sender, *receiver);
    ASSERT_FALSE(fs::exists(out() / "big.bin"));
    ASSERT_TRUE(fs::exists(out() / ".korvaline-partials"));
    // How far the first run got: the last progress the receiver reported.
    uint64_t stored = 0;
    const std::string first_run = receiver->stdout_text();
    const std::regex progress("item-progress-bytes: (\\d+)/");
    for (auto it = std::sregex_iterator(first_run.begin(), first_run.end(), progress);
         it != std::sregex_iterator(); ++it) {
      stored = std::stoull((*it)[1]);
    }
    ASSERT_GT(stored, 0u) << first_run;
    if (fifo) {
      for (const auto& e : fs::directory_iterator(out() / ".korvaline-partials")) {
        if (e.path().extension() != ".part") continue;
        fs::path tmp = e.path();
        tmp.replace_extension(".tmp");
        fs::remove(tmp);
        ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
      }
    }

    start_receiver();
    auto r = send({big.string()});
    ASSERT_EQ(r.exit_code, 0) << lines_of(r);
    // The receiver's resume frame named its checkpoint, which lags what it had
    // stored by a step at most; a transfer from the start would first report
    // a progress step of a fraction of a MiB.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, progress)) << r.out;
    EXPECT_GE(std::stoull(m[1]), stored / 2) << r.out;
    auto rr = receiver->wait(30s);
    EXPECT_EQ(rr.exit_code, 0) << rr.out;
    EXPECT_TRUE(contains(rr.out, "OK (hash matches)"));
    EXPECT_EQ(fs::file_size(out() / "big.bin"), size);
    EXPECT_EQ(tail_of(out() / "big.bin", 5), "tail!");
  }
}

// A sender killed during the third file of a folder: the retry takes the same
// folder again, sends none of the first two files again and resumes the third,
// also when a file was added to the folder in between (it joins the others;
// no second folder, no partial file left behind).
TEST_F(TransferFlows, KilledFolderSendResumesInTheSameFolder) {
  for (const bool added : {false, true}) {
    SCOPED_TRACE(added ? "a file added before the retry" : "the same folder");
    fs::remove_all(out());
    fs::remove_all(dir / "src");
    std::vector<std::pair<std::string, uintmax_t>> files = {
        {"a.bin", 120ull << 20}, {"b.bin", (121ull << 20) + 1}, {"c.bin", (122ull << 20) + 2}};
    for (const auto& [name, size] : files) {
      put_tail(big_file(dir, "src/photos/" + name, size), name.substr(0, 1) + "-tail");
    }
    const std::string photos = (dir / "src/photos").string();
    start_receiver();
    auto sender = start_sender({photos});
    ASSERT_TRUE(receiver->wait_for_stdout("=== item #4/4: file | photos/c.bin ===", 120s))
        << receiver->stdout_text();
    kill_both(*sender, *receiver);
    ASSERT_TRUE(fs::exists(out() / "photos/b.bin"));
    ASSERT_FALSE(fs::exists(out() / "photos/c.bin"));
    if (added) {
      files.emplace_back("d.bin", 1000);
      put_tail(big_file(dir, "src/photos/d.bin", 1000), "d-tail");
    }

    start_receiver();
    auto r = send({photos});
    ASSERT_EQ(r.exit_code, 0) << lines_of(r);
    auto rr = receiver->wait(60s);
    EXPECT_EQ(rr.exit_code, 0) << rr.out;
    EXPECT_TRUE(contains(rr.out, "OK (hash matches)")) << rr.out;
    // The receiver told the sender both files were complete, and read no body
    // byte of them.
    for (const auto& [name, size] : files) {
      if (name != "a.bin" && name != "b.bin") continue;
      const std::string whole = std::to_string(size) + "/" + std::to_string(size);
      EXPECT_TRUE(contains(r.out, "item-progress-bytes: " + whole + "\n")) << name << r.out;
      EXPECT_FALSE(contains(rr.out, "/" + std::to_string(size) + "\n")) << name << rr.out;
    }
    EXPECT_FALSE(fs::exists(out() / "photos(1)"));
    for (const auto& [name, size] : files) {
      const fs::path got = out() / "photos" / name;
      ASSERT_EQ(fs::file_size(got), size) << name;
      EXPECT_EQ(tail_of(got, 6), name.substr(0, 1) + "-tail");
    }
    // Nothing is left for the finished batch.
    EXPECT_TRUE(fs::is_empty(out() / ".korvaline-partials"));
    receiver.reset();
  }
}

// A folder's retry after the user changed one of its saved files in place,
// its size and times kept: that file is the user's now. The retry takes the
// folder again all the same: the changed file stays as the user left it,
// its item lands beside it under a numbered name, and the rest resumes.
TEST_F(TransferFlows, AFolderWhoseSavedFileChangedInPlaceResumesWithThatItemBeside) {
  const auto bytes = pattern(20 << 20, 4);
  const std::string a(bytes.begin(), bytes.end());
  dir.write("src/H/a", a);
  const uintmax_t b_size = 1200ull << 20;
  put_tail(big_file(dir, "src/H/b", b_size), "b-tail");
  const std::string folder = (dir / "src/H").string();
  start_receiver({"--loop"});
  auto sender = start_sender({folder});
  ASSERT_TRUE(receiver->wait_for_stdout("=== item #3/3: file | H/b ===", 120s))
      << receiver->stdout_text();
  sender->signal(SIGKILL);
  sender->wait(10s);
  // The receiver gives the transfer up and waits for the next.
  const std::string waiting = "=== waiting for transfer #1 ===";
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  const auto times_waiting = [&] {
    const std::string text = receiver->stdout_text();
    size_t n = 0;
    for (size_t at = text.find(waiting); at != std::string::npos; at = text.find(waiting, at + 1)) {
      ++n;
    }
    return n;
  };
  while (times_waiting() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(times_waiting(), 2u) << receiver->stdout_text();
  const fs::path saved = out() / "H/a";
  ASSERT_TRUE(fs::exists(saved));
  ASSERT_FALSE(fs::exists(out() / "H/b"));

  // One byte changed, its size and times as they were.
  struct stat before {};
  ASSERT_EQ(::stat(saved.c_str(), &before), 0);
  std::string changed = a;
  changed[12345] = static_cast<char>(~changed[12345]);
  {
    std::fstream f(saved, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(12345);
    f.put(changed[12345]);
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, saved.c_str(), times, 0), 0);
  ASSERT_EQ(fs::file_size(saved), a.size());

  auto r = send({folder});
  EXPECT_EQ(r.exit_code, 0) << lines_of(r);
  ASSERT_TRUE(receiver->wait_for_stdout("transfer #1 result: hash OK", 60s))
      << receiver->stdout_text();
  EXPECT_TRUE(read_file(out() / "H/a(1)") == a) << "the received bytes differ";
  EXPECT_EQ(fs::file_size(out() / "H/b"), b_size);
  EXPECT_EQ(tail_of(out() / "H/b", 6), "b-tail");
  EXPECT_TRUE(read_file(saved) == changed) << "the user's changed file was touched";
  EXPECT_FALSE(fs::exists(out() / "H(1)")) << "the folder went beside";
  // The large file resumed from its partial rather than from its start.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("item-progress-bytes: (\\d+)/" +
                                                     std::to_string(b_size))))
      << r.out;
  EXPECT_GT(std::stoull(m[1]), 0u) << "not resumed from the partial file";
}

// A source file changed after the manifest was made: reported once, and the
// prepared snapshot's bytes arrive.
TEST_F(TransferFlows, ChangedSourceIsReportedAndTheSnapshotArrives) {
  const fs::path src = dir.write("src/live.txt", "as chosen");
  start_receiver({"--manual-accept"});
  auto sender = start_sender({src.string()});
  ASSERT_TRUE(request_arrived(*sender));
  dir.write("src/live.txt", "changed afterwards");
  receiver->write_stdin("ACCEPT\n");
  auto r = sender->wait(60s);
  ASSERT_EQ(r.exit_code, 0) << lines_of(r);
  const std::string line = "SOURCE_FILE_CHANGED\t" + base64url_encode(src.string());
  EXPECT_TRUE(contains(r.out, line + "\n")) << r.out;
  EXPECT_EQ(r.out.find(line), r.out.rfind(line));
  receiver->wait(30s);
  EXPECT_EQ(read_file(out() / "live.txt"), "as chosen");
}

std::string pattern_text(size_t n, uint32_t seed) {
  const auto bytes = pattern(n, seed);
  return {bytes.begin(), bytes.end()};
}

// A file cut short after the first chunk of its copy: what arrives is the
// file as it stands after the cut, never the stale start of what it was.
TEST_F(TransferFlows, AFileShrunkUnderItsCopyArrivesAsItStandsAfterward) {
  line_binary = korva_line_testhooks_binary();
  extra_env["KORVA_TEST_SHRINK_DURING_COPY"] = "50000";
  const std::string original = pattern_text(8 << 20, 7);
  const fs::path src = dir.write("src/shrinking.bin", original);
  start_receiver();
  auto r = send({src.string()});
  ASSERT_EQ(r.exit_code, 0) << lines_of(r);
  const std::string line = "SOURCE_FILE_CHANGED\t" + base64url_encode(src.string());
  EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << r.out;
  EXPECT_TRUE(contains(r.out, line + "\n")) << r.out;
  receiver->wait(30s);
  const std::string arrived = read_file(out() / "shrinking.bin");
  EXPECT_EQ(arrived.size(), 50000u);
  EXPECT_TRUE(arrived == original.substr(0, 50000)) << "the content differs";
}

// A log that a program keeps appending to while the send runs, in a folder
// of other files: it is sent as far as its copy reached, which is the start
// of the file as it stands, and reported as changed; the rest arrive whole.
TEST_F(TransferFlows, ALogBeingWrittenIsSentAsFarAsItWasCopied) {
  constexpr int kFiles = 50;
  std::vector<std::string> bodies;
  for (int i = 0; i < kFiles; ++i) {
    bodies.push_back(pattern_text(1000 + 37 * static_cast<size_t>(i), static_cast<uint32_t>(i)));
    dir.write("src/logs/f" + std::to_string(i) + ".bin", bodies.back());
  }
  const fs::path log = dir.write("src/logs/live.log", "");
  // Appends without pause until it goes.
  struct Writer {
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit Writer(const fs::path& log)
        : thread([this, log] {
            const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            for (uint64_t n = 0; fd >= 0 && !stop; ++n) {
              const std::string line = "line " + std::to_string(n) + "\n";
              if (::write(fd, line.data(), line.size()) < 0) break;
            }
            if (fd >= 0) ::close(fd);
          }) {}
    ~Writer() {
      stop = true;
      thread.join();
    }
  };
  auto writer = std::make_unique<Writer>(log);
  // Too long to be held in memory: the log has a snapshot file of its own.
  for (const auto until = std::chrono::steady_clock::now() + 60s;
       fs::file_size(log) < (1u << 20) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  start_receiver();
  auto sender = start_sender({(dir / "src/logs").string()});
  const bool prepared = sender->wait_for_stdout("sender manifest prepared", 240s);
  writer.reset();
  auto r = sender->wait(120s);
  ASSERT_TRUE(prepared) << lines_of(r);
  ASSERT_EQ(r.exit_code, 0) << lines_of(r);
  const std::string line = "SOURCE_FILE_CHANGED\t" + base64url_encode(log.string());
  EXPECT_TRUE(contains(r.out, line + "\n")) << r.out;
  EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << r.out;
  receiver->wait(30s);
  const std::string written = read_file(log);
  const std::string arrived = read_file(out() / "logs/live.log");
  EXPECT_GE(arrived.size(), 1u << 20);
  EXPECT_TRUE(written.starts_with(arrived)) << "what arrived is not the start of the log";
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(read_file(out() / "logs" / ("f" + std::to_string(i) + ".bin")) == bodies[i])
        << "f" << i << ".bin differs";
  }
}

// A pipe has no size and cannot seek: it is read as a stream, and megabytes
// arrive whole.
TEST_F(TransferFlows, APipeOfMegabytesArrivesWhole) {
  const std::string content = pattern_text(2'000'000, 11);
  const fs::path source = dir.write("source.bin", content);
  const fs::path pipe = dir / "p";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ChildProcess writer("/bin/sh", {"-c", "cat \"$0\" > \"$1\"", source, pipe});
  start_receiver();
  auto r = send({pipe.string()});
  ASSERT_EQ(r.exit_code, 0) << lines_of(r);
  EXPECT_TRUE(contains(r.out, "item-size-bytes: 2000000")) << r.out;
  receiver->wait(30s);
  EXPECT_TRUE(read_file(out() / "p") == content) << "the content differs";
  EXPECT_EQ(writer.wait(30s).exit_code, 0);
}

// A name the receiver would read as a folder and a file, or refuse, fails
// the send before anything is dialled, naming the file.
TEST_F(TransferFlows, ANameTheReceiverWouldSplitIsRefusedBeforeAnythingIsSent) {
  dir.write("pick/a\\b.txt", "x");
  dir.write("pick/c.txt", "y");
  start_receiver();
  auto r = send({(dir / "pick").string()});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(
      contains(lines_of(r), "ERROR: unsafe relative path in transfer: \"pick/a\\\\b.txt\"\n"))
      << lines_of(r);
  EXPECT_FALSE(contains(r.out, "ticket peer candidates")) << r.out;
  EXPECT_TRUE(files_under(out()).empty());
}

TEST_F(TransferFlows, LoopModeTakesThreeTransfersInARow) {
  start_receiver({"--loop"});
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    dir.write("src/" + name, "body " + std::to_string(i));
    auto r = send({(dir / "src" / name).string()});
    ASSERT_EQ(r.exit_code, 0) << lines_of(r);
    ASSERT_TRUE(receiver->wait_for_stdout(
        "hit rate so far: " + std::to_string(i) + "/" + std::to_string(i) + " direct", 30s))
        << receiver->stdout_text();
    EXPECT_EQ(read_file(out() / name), "body " + std::to_string(i));
  }
  const std::string text = receiver->stdout_text();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(contains(text, "=== waiting for transfer #" + std::to_string(i) + " ==="));
    EXPECT_TRUE(contains(text, "transfer #" + std::to_string(i) + " result: hash OK"));
  }
  EXPECT_TRUE(contains(text, "=== waiting for transfer #4 ==="));
}

// A looping receiver told to cancel ends, but not on a sender that already
// waits inside it for approval: that sender's request is shown and served
// first, and the receiver ends once none waits.
TEST_F(TransferFlows, ALoopingReceiverServesTheWaitingSenderBeforeItEndsOnCancel) {
  const fs::path big = big_file(dir, "big.bin", 1500ull << 20);
  start_receiver({"--loop", "--manual-accept"});
  auto first = start_sender({big.string()});
  ASSERT_TRUE(request_arrived(*first));
  receiver->write_stdin("ACCEPT\n");
  ASSERT_TRUE(receiver->wait_for_stdout("item-size-bytes: ", 60s)) << receiver->stdout_text();
  dir.write("small.txt", "waited");
  auto second = start_sender({(dir / "small.txt").string()});
  ASSERT_TRUE(second->wait_for_stdout("waiting for receiver approval", 240s))
      << second->stdout_text() << second->stderr_text();

  receiver->write_stdin("CANCEL\n");
  const auto next_line_with = [&](std::string_view text) {
    while (auto line = receiver->read_stdout_line(60s)) {
      if (line->starts_with(text)) return true;
    }
    return false;
  };
  ASSERT_TRUE(next_line_with("TRANSFER_CANCELLED")) << receiver->stdout_text();
  ASSERT_TRUE(next_line_with("INCOMING_REQUEST\t")) << receiver->stdout_text();
  receiver->write_stdin("ACCEPT\n");
  auto r = second->wait(60s);
  EXPECT_EQ(r.exit_code, 0) << lines_of(r);
  EXPECT_EQ(read_file(out() / "small.txt"), "waited");
  EXPECT_NE(first->wait(60s).exit_code, 0);
  // Nobody waits any more: the receiver ends by itself.
  auto rr = receiver->wait(60s);
  EXPECT_FALSE(rr.timed_out) << rr.out;
  EXPECT_EQ(rr.exit_code, 0) << rr.out << rr.err;
  receiver.reset();

  // With nobody waiting, the cancel ends it at once.
  start_receiver({"--loop", "--manual-accept"});
  auto third = start_sender({big.string()});
  ASSERT_TRUE(request_arrived(*third));
  receiver->write_stdin("CANCEL\n");
  rr = receiver->wait(60s);
  EXPECT_FALSE(rr.timed_out) << rr.out;
  EXPECT_TRUE(contains(rr.out, "TRANSFER_CANCELLED\n")) << rr.out;
  EXPECT_NE(third->wait(60s).exit_code, 0);
  receiver.reset();
}

// With a busy --bind-port the receiver falls back to an automatic port; the
// ticket's same-port forward candidate names the port it really holds.
TEST_F(TransferFlows, FallbackPortIsTheSamePortCandidate) {
  // A public-looking address on this namespace's loopback, so that the
  // endpoint has an address that gets a candidate.
  if (std::system("ip addr add 203.0.113.7/32 dev lo 2>/dev/null") != 0) {
    GTEST_SKIP() << "cannot add an address in this namespace";
  }
  const HeldUdpPort held;
  const std::string busy = held.text();
  start_receiver({"--bind-port", busy});
  const std::string text = receiver->stdout_text();
  EXPECT_TRUE(contains(text, "BIND_PORT_FALLBACK\t" + busy + "\n")) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      text, m,
      std::regex("ticket includes same-port manual-forward candidate 203\\.0\\.113\\.7:(\\d+) ")))
      << text;
  const std::string candidate_port = m[1].str();
  EXPECT_NE(candidate_port, busy);
  // The ticket names the endpoint's own IPv4 socket with the same port.
  const auto payload = base64url_decode(ticket.substr(4));
  const std::string json(payload.begin(), payload.end());
  ASSERT_TRUE(std::regex_search(json, m, std::regex("127\\.0\\.0\\.1:(\\d+)"))) << json;
  EXPECT_EQ(m[1].str(), candidate_port) << json;
  EXPECT_TRUE(contains(json, "203.0.113.7:" + candidate_port)) << json;
  dir.write("a.txt", "via fallback");
  auto r = send({(dir / "a.txt").string()});
  EXPECT_EQ(r.exit_code, 0) << lines_of(r);
}

// No real sender writes a wrong digest: this one, in the test's process,
// announces one digest and sends other bytes to a real receiver.
TEST_F(TransferFlows, HashMismatchFailsTheVerdictAndKeepsNoFile) {
  start_receiver();
  Runtime rt(2);
  auto endpoint = in_process_sender(rt);
  const p2p::EndpointAddr target = p2p::decode_ticket(ticket);
  auto script = [&]() -> Task<std::string> {
    auto conn = co_await endpoint->connect(target, engine::transfer::kTransferAlpn);
    auto stream = co_await conn.open_bi();
    std::vector<engine::transfer::WireItem> items = {
        {engine::common::TransferItemKind::File, "good.txt", 4, sha256(std::string_view("good"))},
        {engine::common::TransferItemKind::File, "bad.txt", 8,
         sha256(std::string_view("expected"))}};
    const auto header = engine::transfer::encode_header("in-process sender", items);
    co_await stream.send.write_all(header);
    std::array<uint8_t, 4> tag{};
    co_await stream.recv.read_exact(tag);  // "ACPT": no capability marker
    const std::string body = "goodEXPECTED";
    co_await stream.send.write_all(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    co_await stream.send.finish();
    co_await stream.recv.read_exact(tag);
    conn.close(0, "done");
    co_return std::string(tag.begin(), tag.end());
  };
  EXPECT_EQ(rt.block_on(with_timeout(60s, script())), "FAIL");
  auto rr = receiver->wait(30s);
  EXPECT_NE(rr.exit_code, 0);
  EXPECT_TRUE(contains(rr.out, "item hash mismatch: bad.txt\n")) << rr.out;
  EXPECT_TRUE(contains(rr.out, "one or more item hashes failed -> FAIL (hash mismatch)")) << rr.out;
  EXPECT_TRUE(contains(rr.out, "transfer #1 result: hash FAIL")) << rr.out;
  EXPECT_TRUE(contains(rr.out + rr.err, "ERROR: hash mismatch")) << rr.out << rr.err;
  EXPECT_EQ(read_file(out() / "good.txt"), "good");
  EXPECT_FALSE(fs::exists(out() / "bad.txt"));
  for (const auto& [path, content] : files_under(out())) EXPECT_NE(content, "EXPECTED") << path;
  rt.block_on(endpoint->close());
}

// Names Linux allows but the receiver refuses, from a sender that offers them
// as they are (korva-line's own offers them changed): the receiver refuses
// the batch naming the path, and the sender hears that the receiver failed.
TEST_F(TransferFlows, RefusedNamesFromAnotherSenderAreNamed) {
  struct Case {
    std::string name;
    std::string shown;  // as the reason quotes it
  };
  const Case cases[] = {{"colon:name.txt", "\"colon:name.txt\""},
                        {"quote\"name.txt", "\"quote\\\"name.txt\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_receiver();
    Runtime rt(2);
    auto endpoint = in_process_sender(rt);
    const std::string reason = rt.block_on(with_timeout(
        60s, offer_header_as_is(endpoint, ticket, "in-process sender",
                                {{engine::common::TransferItemKind::File, c.name, 1,
                                  sha256(std::string_view("x"))}})));
    EXPECT_TRUE(contains(reason, "receiver-failed")) << reason;
    auto rr = receiver->wait(30s);
    EXPECT_NE(rr.exit_code, 0);
    EXPECT_TRUE(contains(rr.out, "unsafe relative path in transfer: " + c.shown) ||
                contains(rr.out, "invalid transfer path: " + c.shown))
        << lines_of(rr);
    rt.block_on(endpoint->close());
    receiver.reset();
  }
}

// A sender holding the ticket that writes its header a byte every 3 s
// cannot hold a looping receiver: that batch ends within about a minute, the
// receiver says why, and the honest sender waiting behind it is served.
TEST_F(TransferFlows, ATrickledHeaderEndsAndTheNextSenderIsServed) {
  start_receiver({"--loop"});
  Runtime rt(2);
  auto endpoint = in_process_sender(rt);
  const p2p::EndpointAddr target = p2p::decode_ticket(ticket);
  std::vector<engine::transfer::WireItem> items;
  for (int i = 0; i < 100; ++i) {
    items.push_back({engine::common::TransferItemKind::Directory, "slow-" + std::to_string(i)});
  }
  const auto header = engine::transfer::encode_header("trickler", items);
  std::atomic<bool> started{false};
  std::atomic<bool> stop{false};
  auto trickle = [&]() -> Task<void> {
    auto conn = co_await endpoint->connect(target, engine::transfer::kTransferAlpn);
    auto stream = co_await conn.open_bi();
    // The stream's first bytes come at once, as the receiver asks of them.
    co_await stream.send.write_all(std::span<const uint8_t>(header.data(), 8));
    started = true;
    for (size_t at = 8; at < header.size() && !stop && !conn.close_reason(); ++at) {
      co_await stream.send.write_all(std::span<const uint8_t>(header.data() + at, 1));
      for (int tick = 0; tick < 30 && !stop; ++tick) co_await sleep_for(100ms);
    }
    conn.close(0, "done");
  };
  auto trickled = boost::asio::co_spawn(rt.executor(), trickle(), boost::asio::use_future);
  for (int i = 0; i < 300 && !started; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(started);

  dir.write("src/honest.txt", "served");
  auto honest = start_sender({(dir / "src/honest.txt").string()});
  auto r = honest->wait(150s);
  stop = true;
  trickled.wait_for(30s);
  EXPECT_FALSE(r.timed_out) << lines_of(r);
  EXPECT_EQ(r.exit_code, 0) << lines_of(r);
  EXPECT_EQ(read_file(out() / "honest.txt"), "served");
  const std::string text = receiver->stdout_text();
  EXPECT_TRUE(contains(text, "transfer header came too slowly: ")) << text;
  EXPECT_TRUE(contains(text, "transfer #1 result: hash OK")) << text;
  rt.block_on(endpoint->close());
}

// The receiver killed at points of a 256 MiB body, each moved by up to 1 MiB
// at random (the bytes its partial file holds when it dies): the next run
// resumes past the start and the file verifies.
struct KillPoint {
  const char* name;
  uint64_t at;
};

void PrintTo(const KillPoint& p, std::ostream* os) { *os << p.name << " at " << p.at; }

class ReceiverKilled : public TransferPeers, public ::testing::WithParamInterface<KillPoint> {};

// The largest partial body under the output folder.
uint64_t partial_bytes(const fs::path& out) {
  uint64_t most = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(out, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code size_ec;
    if (it->path().extension() == ".part") {
      most = std::max<uint64_t>(most, it->file_size(size_ec));
    }
  }
  return most;
}

Sha256Digest digest_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  Sha256 h;
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    h.update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  return h.finish();
}

TEST_P(ReceiverKilled, ResumedFileVerifies) {
  constexpr uint64_t kSize = 256ull << 20;
  const fs::path src = dir / "src" / "body.bin";
  fs::create_directories(src.parent_path());
  {
    // Bytes that differ everywhere: a resume from a wrong place cannot verify.
    std::ofstream f(src, std::ios::binary);
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (uint64_t done = 0; done < kSize; done += block.size() * 8) {
      for (auto& w : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
      }
      f.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const Sha256Digest expected = digest_of(src);
  std::mt19937_64 rng(std::random_device{}());
  const uint64_t at = GetParam().at + rng() % (1 << 20);
  SCOPED_TRACE("receiver killed once its partial file held " + std::to_string(at) + " bytes");

  start_receiver();
  auto sender = start_sender({src.string()});
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (partial_bytes(out()) < at) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << receiver->stdout_text();
    ASSERT_FALSE(fs::exists(out() / "body.bin")) << "the body arrived before the kill point";
    std::this_thread::sleep_for(100us);
  }
  receiver->signal(SIGKILL);
  receiver->wait(10s);
  sender->signal(SIGKILL);
  sender->wait(10s);
  ASSERT_FALSE(fs::exists(out() / "body.bin"));

  start_receiver();
  auto r = send({src.string()});
  ASSERT_EQ(r.exit_code, 0) << lines_of(r);
  auto rr = receiver->wait(30s);
  EXPECT_EQ(rr.exit_code, 0) << rr.out;
  EXPECT_TRUE(contains(rr.out, "OK (hash matches)")) << rr.out;
  EXPECT_EQ(digest_of(out() / "body.bin"), expected);
  // A checkpoint is taken every MiB: from two on, the second run starts past 0.
  if (at >= (2u << 20)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("item-progress-bytes: (\\d+)/"))) << r.out;
    EXPECT_GT(std::stoull(m[1]), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, ReceiverKilled,
    ::testing::Values(KillPoint{"FirstBytes", 1}, KillPoint{"AfterFirstCheckpoint", 2ull << 20},
                      KillPoint{"OddOffset", (37ull << 20) + 4097},
                      KillPoint{"Middle", 128ull << 20}, KillPoint{"NearEnd", 224ull << 20}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

// A looping receiver stopped mid-transfer for longer than the idle timeout
// (30 s), as a suspend stops it, then continued: the sender has given up
// meanwhile, and the acknowledgements queued during the stop would have the
// connection think the peer is minutes away. The receiver still ends that
// transfer as failed, keeping its partial file, and the next sender to the
// same ticket is served and resumes from it.
struct Pause {
  const char* name;
  std::chrono::seconds length;
};

void PrintTo(const Pause& p, std::ostream* os) { *os << p.name; }

class ReceiverPaused : public TransferPeers, public ::testing::WithParamInterface<Pause> {};

TEST_P(ReceiverPaused, FailsTheTransferAndServesTheNextSender) {
  // A 200 Mbit/s loopback keeps the transfer under way when the stop comes.
  if (std::system("tc qdisc add dev lo root tbf rate 200mbit burst 64kb latency 100ms "
                  ">/dev/null 2>&1") != 0) {
    KORVA_CANNOT_RUN_HERE("tc cannot throttle this namespace's loopback");
  }
  constexpr uint64_t kSize = 128ull << 20;
  const fs::path src = patterned_file(dir, "src/body.bin", kSize);
  const Sha256Digest expected = digest_of(src);

  start_receiver({"--loop"});
  auto first = start_sender({src.string()});
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (partial_bytes(out()) < (8u << 20)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << receiver->stdout_text();
    ASSERT_FALSE(fs::exists(out() / "body.bin")) << "the body arrived before the stop";
    std::this_thread::sleep_for(1ms);
  }
  // Anywhere in the receiver's rhythm of writes, progress frames and
  // acknowledgements, not always just after a block was stored.
  std::mt19937 rng(std::random_device{}());
  std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
  receiver->signal(SIGSTOP);
  std::this_thread::sleep_for(GetParam().length);
  receiver->signal(SIGCONT);

  auto r1 = first->wait(60s);
  EXPECT_NE(r1.exit_code, 0) << lines_of(r1);
  // Within the idle timeout of continuing; the bound only guards the test.
  ASSERT_TRUE(receiver->wait_for_stdout("connection failed: ", 100s)) << receiver->stdout_text();
  EXPECT_GT(partial_bytes(out()), 0u);
  EXPECT_FALSE(fs::exists(out() / "body.bin"));

  auto r = send({src.string()});
  ASSERT_EQ(r.exit_code, 0) << lines_of(r) << receiver->stdout_text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("item-progress-bytes: (\\d+)/"))) << r.out;
  EXPECT_GT(std::stoull(m[1]), 0u) << "not resumed from the partial file";
  ASSERT_TRUE(receiver->wait_for_stdout("transfer #1 result: hash OK", 60s))
      << receiver->stdout_text();
  EXPECT_EQ(digest_of(out() / "body.bin"), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReceiverPaused,
                         ::testing::Values(Pause{"Forty", 40s}, Pause{"SixtyFive", 65s}),
                         [](const ::testing::TestParamInfo<Pause>& info) {
                           return std::string(info.param.name);
                         });

// A sender stopped mid-transfer for seconds, well within the idle timeout
// (a laptop's short sleep, a stalled machine), then continued: it reads at
// once the acknowledgements that arrived meanwhile, whose round trips span
// the stop. Taken as the path's, they had the sender pace as if the peer
// were seconds away, and the path's health showed the stop as its round
// trip for a minute and more. The round trip the sender shows once it runs
// again is the path's, and the transfer completes.
TEST_F(TransferFlows, APausedSenderKeepsThePathsRoundTrip) {
  // A 20 Mbit/s loopback with a queue of at most 50 ms: a transfer under way
  // for many seconds, on a round trip the stop dwarfs.
  if (std::system("tc qdisc add dev lo root tbf rate 20mbit burst 32kb latency 50ms "
                  ">/dev/null 2>&1") != 0) {
    KORVA_CANNOT_RUN_HERE("tc cannot throttle this namespace's loopback");
  }
  constexpr auto kStop = 12s;
  constexpr uint64_t kSize = 48ull << 20;
  const fs::path src = patterned_file(dir, "src/body.bin", kSize);
  const Sha256Digest expected = digest_of(src);

  start_receiver();
  auto sender = start_sender({src.string()});
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (partial_bytes(out()) < (6u << 20)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << receiver->stdout_text();
    std::this_thread::sleep_for(1ms);
  }
  sender->signal(SIGSTOP);
  std::this_thread::sleep_for(kStop);
  sender->signal(SIGCONT);
  const size_t resumed_at = sender->stdout_text().size();

  auto r = sender->wait(180s);
  EXPECT_EQ(r.exit_code, 0) << lines_of(r);
  ASSERT_TRUE(receiver->wait_for_stdout("transfer #1 result: hash OK", 60s))
      << receiver->stdout_text();
  EXPECT_EQ(digest_of(out() / "body.bin"), expected);

  // The health lines (one every 10 s) the sender printed once it ran again;
  // the first may have been due during the stop and show the round trip
  // from before it.
  const std::string after = r.out.substr(std::min(resumed_at, r.out.size()));
  const std::regex health("selected path health: .* rtt_ms=(\\d+) ");
  std::vector<uint64_t> rtts;
  for (auto it = std::sregex_iterator(after.begin(), after.end(), health);
       it != std::sregex_iterator(); ++it) {
    rtts.push_back(std::stoull((*it)[1]));
  }
  ASSERT_FALSE(rtts.empty()) << r.out;
  for (const uint64_t ms : rtts) EXPECT_LT(ms, 1000u) << after;
}

// A sender stopped mid-transfer for longer than the idle timeout (30 s),
// then continued. The receiver has given up meanwhile; what queued during
// the stop arrived before it and says nothing of the receiver now. The
// sender ends with the idle error as soon as it runs again, not one more
// idle timeout later, and the receiver keeps its partial file.
TEST_F(TransferFlows, ASenderStoppedPastTheIdleTimeoutEndsWhenContinued) {
  // A 200 Mbit/s loopback keeps the transfer under way when the stop comes.
  if (std::system("tc qdisc add dev lo root tbf rate 200mbit burst 64kb latency 100ms "
                  ">/dev/null 2>&1") != 0) {
    KORVA_CANNOT_RUN_HERE("tc cannot throttle this namespace's loopback");
  }
  constexpr uint64_t kSize = 128ull << 20;
  const fs::path src = patterned_file(dir, "src/body.bin", kSize);

  start_receiver({"--loop"});
  auto sender = start_sender({src.string()});
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (partial_bytes(out()) < (8u << 20)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << receiver->stdout_text();
    ASSERT_FALSE(fs::exists(out() / "body.bin")) << "the body arrived before the stop";
    std::this_thread::sleep_for(1ms);
  }
  sender->signal(SIGSTOP);
  std::this_thread::sleep_for(36s);
  sender->signal(SIGCONT);
  // Unmended it ends a whole idle timeout (30 s) after this; 15 s leaves a
  // busy machine room.
  auto r = sender->wait(15s);
  ASSERT_FALSE(r.timed_out) << "the continued sender waited for another idle timeout";
  EXPECT_NE(r.exit_code, 0) << lines_of(r);
  EXPECT_NE((r.out + r.err).find("idle timeout"), std::string::npos) << lines_of(r);
  ASSERT_TRUE(receiver->wait_for_stdout("connection failed: ", 60s)) << receiver->stdout_text();
  EXPECT_GT(partial_bytes(out()), 0u);
  EXPECT_FALSE(fs::exists(out() / "body.bin"));
}

}  // namespace
}  // namespace korva::test
