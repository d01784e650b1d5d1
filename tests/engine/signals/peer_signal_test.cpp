/*
 * Exercises the peer signal handshake over a connected pair, with receive_control_stream as the
 * watching reader on one side and send_peer_signal or hand-written bytes on the other. A signal
 * takes a stream of its own and four steps: the KVS1 frame, ACK1 with its id, COM1 with the same
 * id, and RCVD. The reader reports a signal as a TRANSFER_ line only when the commit matches.
 * Tests judge the result by the captured output, and since the watcher prints on its own task,
 * some have to wait for a line.
 */
#include "engine/signals/peer_signal.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/escaped_path.hpp"
#include "core/output.hpp"
#include "engine/common/close_markers.hpp"
#include "engine/common/outcome.hpp"
#include "engine/connected_pair.hpp"
#include "engine/signals/control_stream.hpp"
#include "p2p/errors.hpp"

namespace korva::engine::signals::testing {
namespace {

using namespace engine::testing;

using namespace std::chrono_literals;
using common::PeerSignalKind;

constexpr PeerSignalTiming kFast{300ms, 20ms};
// For attempts the peer answers at once: a slow machine must not turn an
// answer into a timeout.
constexpr PeerSignalTiming kAnswered{5s, 20ms};

// Builds the wire form by hand, so that encoder and reader are checked against fixed bytes: 4 of
// magic, 1 of kind, 8 of id, 2 of length, then the reason. An empty reason gives 15 bytes.
std::string frame(uint8_t kind, uint64_t id, const std::string& reason) {
  return "KVS1" + std::string(1, static_cast<char>(kind)) + be64(id) +
         be16(static_cast<uint16_t>(reason.size())) + reason;
}

// The line must contain the marker. stoull stops at the first character that is no digit, so
// "(id=7)" and "(id=7, attempt=1)" both give 7.
uint64_t id_in(const std::string& line) {
  auto at = line.find("(id=");
  return std::stoull(line.substr(at + 4));
}

using PeerSignals = ConnectedPair;

TEST_F(PeerSignals, SignalIsAcknowledgedReportedAndFollowedByTheClose) {
  auto watcher = spawn_with_context(rt.executor(), receive_control_stream(server));
  run([&]() -> Task<void> {
    co_await send_peer_signal(client, PeerSignalKind::SenderFailed, "disk full");
    co_await send_peer_signal(client, PeerSignalKind::SenderCancelled,
                              "sender canceled the transfer");
    client.close(0, common::close_marker(PeerSignalKind::SenderCancelled));
    co_await server.closed();
    // The watcher ends once the connection is closed; joining it makes sure its lines are printed
    // before they are checked.
    co_await watcher.join();
  }());
  EXPECT_TRUE(common::is_closed_sender_cancelled(server));
  const auto acks = lines_starting("peer signal acknowledged: ");
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0], "peer signal acknowledged: SenderFailed (id=" +
                         std::to_string(id_in(acks[0])) + ", attempt=1)");
  EXPECT_EQ(id_in(acks[1]), id_in(acks[0]) + 1);
  EXPECT_EQ(lines_starting("TRANSFER_"),
            (std::vector<std::string>{"TRANSFER_FAILED_BY_PEER: sender: disk full",
                                      "TRANSFER_CANCELLED_BY_SENDER"}));
}

TEST_F(PeerSignals, LongReasonIsCutAtACharacterBoundary) {
  auto watcher = spawn_with_context(rt.executor(), receive_control_stream(server));
  std::string reason;
  for (int i = 0; i < 200; ++i) reason += "\xe2\x82\xac";  // 600 bytes of euro signs
  const std::string cut = common::truncate_reason(reason);
  // A reason may take 512 bytes at most. 170 euro signs of 3 bytes make 510 and a 171st would end
  // at 513, so the cut falls at 510 and not inside a character.
  ASSERT_EQ(cut.size(), 510u);
  run(send_peer_signal(client, PeerSignalKind::ReceiverFailed, reason));
  EXPECT_TRUE(out.wait_for("TRANSFER_FAILED_BY_PEER: receiver: ", 5s));
  EXPECT_EQ(lines_starting("TRANSFER_FAILED_BY_PEER: "),
            std::vector<std::string>{"TRANSFER_FAILED_BY_PEER: receiver: " + cut});
  EXPECT_EQ(encode_peer_signal(PeerSignalKind::ReceiverFailed, 9, cut), frame(4, 9, cut));
  EXPECT_EQ(encode_peer_signal(PeerSignalKind::SenderCancelled, 1, ""), frame(1, 1, ""));
}

// The reason lands inside one output line that the desktop reads line by line.
TEST_F(PeerSignals, LineBreaksInTheReasonCannotStartALine) {
  auto watcher = spawn_with_context(rt.executor(), receive_control_stream(server));
  // Printed raw, this reason would start two more lines that look like messages of their own.
  // Escaping turns each break and tab into a backslash and a letter, which keeps it on one line.
  run(send_peer_signal(client, PeerSignalKind::SenderFailed,
                       "disk\r\nTRANSFER_CANCELLED_BY_RECEIVER\nINCOMING_REQUEST\t{}"));
  EXPECT_TRUE(out.wait_for("TRANSFER_FAILED_BY_PEER: ", 5s));
  EXPECT_EQ(lines_starting("TRANSFER_"),
            std::vector<std::string>{
                "TRANSFER_FAILED_BY_PEER: sender: disk\\r\\nTRANSFER_CANCELLED_BY_RECEIVER"
                "\\nINCOMING_REQUEST\\t{}"});
  EXPECT_EQ(lines_starting("INCOMING_REQUEST").size(), 0u);
}

// What a peer says (a failure's reason either way, the close's reason) is
// printed escaped: nothing in it acts on a terminal or reorders the line.
TEST_F(PeerSignals, APeersTextIsPrintedOnlyEscaped) {
  // The literal is split after \x9b and \xae because a hex escape takes as many hex digits as
  // follow: the 2 of 2J and the f of fdp would be swallowed.
  const std::string hostile = "X\x1b[2J\x1b]0;pwned\x07\b\x7f\xc2\x9b" "2J\xe2\x80\xae" "fdp.exe\xff";
  const std::string shown = "X\\u{1b}[2J\\u{1b}]0;pwned\\u{7}\\u{8}\\u{7f}\\u{9b}2J\\u{202e}fdp.exe\\xff";
  auto at_receiver = spawn_with_context(rt.executor(), receive_control_stream(server));
  auto at_sender = spawn_with_context(rt.executor(), receive_control_stream(client));
  run([&]() -> Task<void> {
    co_await send_peer_signal(client, PeerSignalKind::SenderFailed, hostile);
    co_await send_peer_signal(server, PeerSignalKind::ReceiverFailed, hostile);
    client.close(7, hostile);
    const p2p::CloseReason closed = co_await server.closed();
    emit_output_line("closed: " + closed.text());
  }());
  EXPECT_EQ(lines_starting("TRANSFER_FAILED_BY_PEER: "),
            (std::vector<std::string>{"TRANSFER_FAILED_BY_PEER: sender: " + shown,
                                      "TRANSFER_FAILED_BY_PEER: receiver: " + shown}));
  EXPECT_EQ(lines_starting("closed: "),
            std::vector<std::string>{"closed: closed by peer: " + shown + " (code 7)"});
  // Unescaping gives back the exact bytes, so the escaped form loses nothing.
  EXPECT_EQ(unescaped_path(shown), hostile);
  for (const auto& line : out.lines()) {
    SCOPED_TRACE(line);
    for (const std::string raw : {"\x1b", "\x07", "\b", "\x7f", "\xc2\x9b", "\xe2\x80\xae", "\xff"}) {
      EXPECT_EQ(line.find(raw), std::string::npos);
    }
  }
}

// A writer that repeats one signal id (as after a lost receipt) is answered
// every time and reported once.
TEST_F(PeerSignals, RepeatedIdIsAnsweredEachTimeAndReportedOnce) {
  auto watcher = spawn_with_context(rt.executor(), receive_control_stream(server));
  const std::string reason(512, 'r');  // the longest reason allowed
  run([&]() -> Task<void> {
    for (int i = 0; i < 2; ++i) {
      p2p::BiStream bi = co_await client.open_bi();
      auto& send = bi.send;
      auto& recv = bi.recv;
      // Kind 3 is a cancel by the receiver. Both rounds use id 7 on a new stream and get the full
      // handshake; each answer is 12 bytes, a 4-byte tag and the 8-byte id.
      co_await send.write_all(bytes(frame(3, 7, reason)));
      EXPECT_EQ(co_await read_n(recv, 12), "ACK1" + be64(7));
      co_await send.write_all(bytes("COM1" + be64(7)));
      EXPECT_EQ(co_await read_n(recv, 12), "RCVD" + be64(7));
    }
  }());
  EXPECT_EQ(out.count_containing("TRANSFER_CANCELLED_BY_RECEIVER"), 1u);
}

struct BadStream {
  const char* name;
  std::string bytes;
  std::string line;
};

TEST_F(PeerSignals, MalformedStreamsAreRejectedWithoutAnAnswer) {
  auto watcher = spawn_with_context(rt.executor(), receive_control_stream(server, kAnswered));
  // Length 513 is one over the longest reason. The 600 case sends no reason at all and is still
  // refused, so the length is judged before the reason is read. Strings with a zero byte are given
  // their size, since a plain literal would end there; the last one stops 2 bytes into the 8-byte
  // id.
  const std::vector<BadStream> cases = {
      {"kind 0", "KVS1" + std::string(1, '\0') + be64(1),
       "invalid peer signal: invalid peer signal kind 0"},
      {"kind 5", "KVS1\x05" + be64(1), "invalid peer signal: invalid peer signal kind 5"},
      {"length 513", "KVS1\x01" + be64(2) + be16(513) + std::string(513, 'x'),
       "invalid peer signal: peer signal reason is too long (513 bytes)"},
      {"length 600", "KVS1\x01" + be64(3) + be16(600),
       "invalid peer signal: peer signal reason is too long (600 bytes)"},
      {"transfer magic", "KRVL\x01", "unexpected peer control stream header: \"KRVL\""},
      {"control bytes", std::string("K\0\t\x01", 4),
       "unexpected peer control stream header: \"K\\0\\t\\u{1}\""},
      {"ends in the id", std::string("KVS1\x02\x00\x00", 7),
       "invalid peer signal: read peer signal id: "},
  };
  // One watcher serves the whole table, so each later case also shows that a bad stream does not
  // end it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = run([&]() -> Task<std::string> {
      p2p::BiStream bi = co_await client.open_bi();
      auto& send = bi.send;
      auto& recv = bi.recv;
      // The reader may stop the stream as soon as it has seen enough, before
      // the end of ours goes out: a write refused for that is no answer.
      try {
        co_await send.write_all(bytes(c.bytes));
        co_await send.finish();
      } catch (const Error& e) {
        if (e.code() != p2p::errc::stream_stopped) throw;
      }
      auto got = co_await p2p::testing::read_to_end(recv);
      co_return std::string(got.begin(), got.end());
    }());
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(out.wait_for(c.line, 5s));
  }
  EXPECT_EQ(lines_starting("TRANSFER_").size(), 0u);
}

TEST_F(PeerSignals, CommitWithAnotherIdFailsTheReader) {
  auto watcher = spawn_with_context(rt.executor(), receive_control_stream(server, kFast));
  run([&]() -> Task<void> {
    p2p::BiStream bi = co_await client.open_bi();
    auto& send = bi.send;
    auto& recv = bi.recv;
    co_await send.write_all(bytes(frame(1, 9, "")));
    EXPECT_EQ(co_await read_n(recv, 12), "ACK1" + be64(9));
    // The reader acknowledged id 9 and now gets a commit for 10. It must end the stream without
    // RCVD and report nothing, since only a matching commit makes the signal count.
    co_await send.write_all(bytes("COM1" + be64(10)));
    auto rest = co_await p2p::testing::read_to_end(recv);
    EXPECT_TRUE(rest.empty());
  }());
  EXPECT_TRUE(out.wait_for("invalid peer signal: peer signal commit did not match request 9", 5s));
  EXPECT_EQ(out.count_containing("TRANSFER_CANCELLED_BY_SENDER"), 0u);
}

TEST_F(PeerSignals, ShortOrSilentStreamsThenAGoodOne) {
  auto watcher = spawn_with_context(rt.executor(), receive_control_stream(server, kFast));
  run([&]() -> Task<void> {
    {
      // Three bytes and the end: nothing printed.
      p2p::BiStream bi = co_await client.open_bi();
      auto& send = bi.send;
      auto& recv = bi.recv;
      co_await send.write_all(bytes("KVS"));
      co_await send.finish();
      co_await p2p::testing::read_to_end(recv);
    }
    {
      // The magic and then silence: the reader's limit.
      p2p::BiStream bi = co_await client.open_bi();
      auto& send = bi.send;
      auto& recv = bi.recv;
      co_await send.write_all(bytes("KVS1"));
      // The reader gives up after kFast's 300 ms and prints the one timeout line; read_to_end
      // returns when it lets go of the stream.
      co_await p2p::testing::read_to_end(recv);
    }
    // A proper signal still gets through, so neither stream before it ended the watcher.
    co_await send_peer_signal(client, PeerSignalKind::ReceiverCancelled, "x");
  }());
  EXPECT_EQ(out.count_containing("timed out while receiving peer signal"), 1u);
  EXPECT_TRUE(out.wait_for("TRANSFER_CANCELLED_BY_RECEIVER", 5s));
  EXPECT_EQ(out.count_containing("unexpected peer control stream header"), 0u);
  EXPECT_EQ(out.count_containing("invalid peer signal"), 0u);
}

TEST_F(PeerSignals, UnansweredSignalGivesThreeTimeoutsAndAWarning) {
  // The peer takes every stream and never answers.
  auto hold = [this]() -> Task<void> {
    // Keeps the accepted streams alive, so the client meets silence and not a stream that ends,
    // which could fail the attempt before its time limit.
    std::vector<p2p::BiStream> held;
    for (;;) held.push_back(co_await server.accept_bi());
  };
  auto holder = spawn_with_context(rt.executor(), hold());
  const auto start = std::chrono::steady_clock::now();
  run(send_peer_signal(client, PeerSignalKind::SenderCancelled, "bye", kFast));
  const auto took = std::chrono::steady_clock::now() - start;
  // Three attempts of 300 ms plus 6 backoff steps of 20 ms make at least 1020 ms. Only a lower
  // bound is checked, since a slow machine may take longer.
  EXPECT_GE(took, 3 * kFast.attempt_limit + 6 * kFast.backoff_step);
  const auto lines = lines_starting("peer signal attempt ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "peer signal attempt 1/3 timed out");
  EXPECT_EQ(lines[2], "peer signal attempt 3/3 timed out");
  const auto warnings = lines_starting("WARNING: peer signal was not acknowledged: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "WARNING: peer signal was not acknowledged: SenderCancelled (id=" +
                             std::to_string(id_in(warnings[0])) + ")");
  holder.abort();
}

TEST_F(PeerSignals, AcknowledgementOfAnotherIdFailsEachAttempt) {
  auto answer_wrong = [this]() -> Task<void> {
    for (;;) {
      p2p::BiStream bi = co_await server.accept_bi();
      auto& send = bi.send;
      auto& recv = bi.recv;
      // With an empty reason the whole frame is 15 bytes. The id sits in bytes 5 to 12, highest
      // byte first, and the cast to uint8_t keeps a byte above 0x7f from being sign-extended.
      auto head = co_await read_n(recv, 15);
      uint64_t id = 0;
      for (int i = 5; i < 13; ++i) id = (id << 8) | static_cast<uint8_t>(head[i]);
      co_await send.write_all(bytes("ACK1" + be64(id + 1000)));
    }
  };
  auto peer = spawn_with_context(rt.executor(), answer_wrong());
  run(send_peer_signal(client, PeerSignalKind::SenderFailed, "", kAnswered));
  const auto lines = lines_starting("peer signal attempt ");
  ASSERT_EQ(lines.size(), 3u);
  const auto warning = lines_starting("WARNING: ");
  ASSERT_EQ(warning.size(), 1u);
  const std::string id = std::to_string(id_in(warning[0]));
  EXPECT_EQ(
      lines[0],
      "peer signal attempt 1/3 failed: peer signal acknowledgement did not match request " + id);
  peer.abort();
}

TEST_F(PeerSignals, ClosedConnectionFailsEveryAttemptOnOpening) {
  client.close(0, "done");
  // Opening a stream fails, yet all three attempts are made and the call ends in a warning, not an
  // exception, so run returns normally.
  run(send_peer_signal(client, PeerSignalKind::SenderFailed, "late", kFast));
  const auto lines = lines_starting("peer signal attempt ");
  ASSERT_EQ(lines.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(
        lines[n - 1].rfind(
            "peer signal attempt " + std::to_string(n) + "/3 failed: open peer signal stream: ", 0),
        0u)
        << lines[n - 1];
  }
  EXPECT_EQ(lines_starting("WARNING: peer signal was not acknowledged: SenderFailed").size(), 1u);
}

TEST_F(PeerSignals, WatcherEndsSilentlyWhenTheConnectionCloses) {
  auto watcher = spawn_with_context(rt.executor(), receive_control_stream(server));
  client.close(0, "done");
  // Joining proves that the watcher ends on a close and makes the count below final.
  run(watcher.join());
  EXPECT_EQ(out.count_containing("peer signal"), 0u);
}

TEST_F(PeerSignals, CloseDuringASignalReportsTheReadErrorThenEnds) {
  auto watcher = spawn_with_context(rt.executor(), receive_control_stream(server));
  run([&]() -> Task<void> {
    p2p::BiStream bi = co_await client.open_bi();
    // Six bytes: the magic, the kind and the first of the 8 id bytes.
    co_await bi.send.write_all(bytes(std::string("KVS1\x01\x00", 6)));
    // Gives the reader time to be waiting for the rest of the id when the close comes. A close
    // between signals ends the watcher quietly instead, as in the test above.
    co_await sleep_for(200ms);
    client.close(0, "sender-cancelled");
    co_await watcher.join();
  }());
  EXPECT_EQ(lines_starting("invalid peer signal: read peer signal id: ").size(), 1u);
}

}  // namespace
}  // namespace korva::engine::signals::testing
