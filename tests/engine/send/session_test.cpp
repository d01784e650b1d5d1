/*
 * Runs send_session against a scripted receiver over two loopback endpoints and checks the outcome
 * or error, the bytes that arrive, the close reason and the printed lines. A test builds a
 * manifest from scratch files with manifest_of and hands it with a Script to SessionTest::run,
 * which starts a runtime, spawns fake_receiver and sends. fake_receiver reads the request itself,
 * so a script begins at the approval reply and plays the rest through FakeReceiver. Both sides
 * write into one shared RunResult, which run returns after the endpoints are closed.
 */
#include "engine/send/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>
#include <fstream>
#include <functional>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "engine/transfer/stream_format.hpp"
#include "p2p/endpoint.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::send {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using transfer::make_tag;
using transfer::Tag;

// Port 0 lets the system pick a free port, so the two endpoints of a run do not collide. The port
// to dial is therefore known only after bind.
p2p::EndpointConfig loopback_config() {
  p2p::EndpointConfig c;
  c.alpns = {transfer::transfer_alpn()};
  c.relay_mode = p2p::RelayMode::disabled();
  c.bind_addr_v4 = p2p::UdpAddr(boost::asio::ip::address_v4::loopback(), 0);
  c.bind_ipv6 = false;
  c.port_mapping = false;
  return c;
}

p2p::EndpointAddr loopback_addr(const p2p::Endpoint& ep) {
  p2p::EndpointAddr a(ep.id());
  a.addrs.insert(*ep.local_addr_v4());
  return a;
}

// What a scripted receiver sees and uses.
struct FakeReceiver {
  p2p::Connection conn;
  p2p::BiStream stream;
  std::shared_ptr<transfer::StreamWireReader> reader;
  transfer::TransferHeader header;
  std::vector<std::string> bodies;  // per item, bytes received

  // Holds the connection open until the sender gives up.
  Task<void> until_closed() { co_await with_timeout(10s, conn.closed()); }
  Task<void> send(Tag tag) { co_await stream.send.write_all(transfer::tag_bytes(tag)); }
  Task<void> resume(uint32_t i, uint64_t offset) {
    co_await stream.send.write_all(transfer::encode_resume_frame(i, offset));
  }
  Task<void> progress(uint32_t i, uint64_t bytes) {
    co_await stream.send.write_all(transfer::encode_progress_frame(i, bytes));
  }
  // Appends only once all n bytes are there, so a read cut short by a close leaves earlier data as
  // it was. Even n = 0 grows bodies to one slot per header item, which lets a test index an empty
  // file's entry.
  Task<void> read_body(size_t index, uint64_t n) {
    std::string data(n, '\0');
    co_await reader->read_exact(
        std::span<uint8_t>(reinterpret_cast<uint8_t*>(data.data()), data.size()));
    bodies.resize(header.items.size());
    bodies[index] += data;
  }
  // Resume frames from `offsets` (0 when missing), bodies, final progress, verdict.
  Task<void> confirmed_all(std::map<size_t, uint64_t> offsets = {},
                           Tag verdict = transfer::kTagOkay) {
    co_await send(transfer::kTagAcceptConfirmed);
    for (size_t i = 0; i < header.items.size(); ++i) {
      const auto& item = header.items[i];
      // A folder gets no resume frame or body, yet keeps its place in the numbering: with a folder
      // at 0, the first file is item 1.
      if (item.kind == common::TransferItemKind::Directory) continue;
      const uint64_t off = offsets.contains(i) ? offsets[i] : 0;
      co_await resume(static_cast<uint32_t>(i), off);
      // Only the bytes after the offset travel, while progress counts from the start of the file:
      // for 700000 bytes resumed at 300000, 400000 are read and 700000 is reported.
      co_await read_body(i, item.size - off);
      co_await progress(static_cast<uint32_t>(i), item.size);
    }
    co_await send(verdict);
    co_await stream.send.finish();
  }
};

using Script = std::function<Task<void>(FakeReceiver&)>;

// outcome is set when send_session returns, error when it throws an Error. header and bodies come
// from the receiver and stay empty when no request arrived.
struct RunResult {
  std::optional<SendOutcome> outcome;
  std::string error;
  std::string receiver_close;  // close reason the receiver saw
  std::vector<std::string> bodies;
  transfer::TransferHeader header;
};

// The script is taken by value because a lambda coroutine reads its captures through the lambda
// object, which must live until the script ends. out is shared, so it stays valid even if run
// stops waiting and aborts this task.
Task<void> fake_receiver(std::shared_ptr<p2p::Endpoint> ep, Script script,
                         std::shared_ptr<RunResult> out) {
  auto conn = co_await ep->accept();
  if (!conn) co_return;
  FakeReceiver r;
  r.conn = *conn;
  try {
    r.stream = co_await r.conn.accept_bi();
    r.reader = std::make_shared<transfer::StreamWireReader>(r.stream.recv);
    const Tag magic = co_await transfer::read_tag(*r.reader);
    EXPECT_EQ(magic, transfer::kMagicTransfer);
    r.header = co_await transfer::read_header_after_magic(*r.reader);
  } catch (const std::exception&) {
    // Closed before a request came.
    if (auto reason = r.conn.close_reason()) out->receiver_close = reason->text();
    co_return;
  }
  out->header = r.header;
  try {
    // A sender that gives up closes the connection under the script, whose next read or write then
    // throws. That is expected: the bodies read so far and the close reason are still recorded
    // below.
    co_await script(r);
  } catch (const std::exception&) {
  }
  out->bodies = r.bodies;
  try {
    auto reason = co_await with_timeout(10s, r.conn.closed());
    out->receiver_close = reason.text();
  } catch (const std::exception&) {
  }
}

// Members are destroyed in reverse order, so env goes before the directory that TMPDIR names. The
// device name is fixed because tests compare it with the header and the approval line.
struct SessionTest : ::testing::Test {
  test::ScratchDir files;
  test::ScratchDir tmp;
  test::ScopedEnv env;
  SessionTest() {
    env.set("TMPDIR", tmp.path().string());
    env.set("KORVA_DEVICE_NAME", "Test Sender");
  }

  // A name with a slash is only written to disk and reaches the manifest through its folder: A and
  // A/small.txt give one input but two items. List the folder first, so that it exists when its
  // file is written. Folders too are passed as File and still come out as folder items.
  TransferManifest manifest_of(const std::vector<std::pair<std::string, std::string>>& named) {
    std::vector<SendInput> inputs;
    for (const auto& [name, content] : named) {
      if (content == "<dir>") {
        fs::create_directories(files / name);
      } else {
        files.write(name, content);
      }
      if (name.find('/') == std::string::npos)
        inputs.push_back({files / name, TransferItemKind::File});
    }
    return build_manifest_blocking(inputs);
  }

  // A scripted receiver never answers the failure notice: give up on it soon.
  static SessionTuning fast_notice() {
    SessionTuning t;
    t.signal = {std::chrono::milliseconds(100), std::chrono::milliseconds(10)};
    return t;
  }

  RunResult run(const TransferManifest& manifest, Script script, SessionLimits limits = {1, 2, 0},
                SessionTuning tuning = fast_notice(),
                ConnectionSlot slot = std::make_shared<ActiveConnectionSlot>()) {
    Runtime rt(2);
    return rt.block_on([](const TransferManifest& m, Script s, SessionLimits l, SessionTuning t,
                          ConnectionSlot slot) -> Task<RunResult> {
      auto ex = co_await asio::this_coro::executor;
      auto rx = p2p::Endpoint::bind(ex, loopback_config());
      auto tx = p2p::Endpoint::bind(ex, loopback_config());
      auto out = std::make_shared<RunResult>();
      auto receiver = spawn_with_context(ex, fake_receiver(rx, std::move(s), out));
      try {
        out->outcome = co_await send_session(tx, loopback_addr(*rx), l, m, slot, t);
      } catch (const Error& e) {
        out->error = e.full_text();
        // A failed session can leave its connection open in the slot. Closing it ends a script's
        // until_closed and fake_receiver's own wait at once, instead of after their 10 second
        // limits.
        if (auto c = slot->copy()) c->close(0, "sender-failed");
      }
      try {
        // The receiver fills in the bodies and the close reason last, so it has to finish before
        // the result is copied.
        co_await with_timeout(15s, receiver.join());
      } catch (const std::exception&) {
        receiver.abort();
      }
      co_await close_and_release(std::move(tx));
      co_await close_and_release(std::move(rx));
      // The connection a test's own slot still holds goes with this runtime.
      slot->clear();
      co_return *out;
    }(manifest, std::move(script), limits, tuning, std::move(slot)));
  }
};

TEST_F(SessionTest, ConfirmedBatchWithResumeSendsTheRestAndClosesDone) {
  std::string big(700000, '\0');
  // The added i / 1000 keeps the pattern from simply repeating every 256 bytes, so a body sent
  // from a wrong offset shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  auto m = manifest_of({{"A", "<dir>"}, {"A/small.txt", "hello"}, {"empty", ""}, {"big.bin", big}});
  ASSERT_EQ(m.items.size(), 4u);
  test::StdoutCapture out;
  auto r = run(m, [](FakeReceiver& f) -> Task<void> {
    std::map<size_t, uint64_t> offsets;
    // Item 3 is big.bin, after A, A/small.txt and empty.
    offsets[3] = 300000;
    co_await f.confirmed_all(offsets);
  });
  ASSERT_TRUE(r.outcome) << r.error;
  EXPECT_EQ(r.header.device_name, "Test Sender");
  EXPECT_TRUE(r.header.capability);
  ASSERT_EQ(r.bodies.size(), 4u);
  EXPECT_EQ(r.bodies[1], "hello");
  EXPECT_EQ(r.bodies[2], "");
  EXPECT_EQ(r.bodies[3], big.substr(300000));
  EXPECT_NE(r.receiver_close.find("done"), std::string::npos) << r.receiver_close;
  EXPECT_EQ(r.outcome->item_count, 4u);
  ASSERT_EQ(r.outcome->attempts.size(), 1u);
  EXPECT_TRUE(r.outcome->attempts[0].kept);

  EXPECT_EQ(out.count_containing("waiting for receiver approval; sender device: Test Sender"), 1u);
  EXPECT_EQ(out.count_containing("=== item #1/4: folder | A ==="), 1u);
  EXPECT_EQ(out.count_containing("=== item #4/4: file | big.bin ==="), 1u);
  EXPECT_EQ(out.count_containing("item-size-bytes: 700000"), 1u);
  EXPECT_EQ(out.count_containing("item-progress-bytes: 300000/700000"), 1u);  // resume offset
  EXPECT_EQ(out.count_containing("item-progress-bytes: 700000/700000"), 1u);
  // The batch total counts whole files, 5 + 0 + 700000, with the 300000 resumed bytes included
  // although they were not sent.
  EXPECT_EQ(out.count_containing("sender-batch-progress-bytes: 700005"), 2u);
  // The three files (the folder is none), each once the receiver saved it.
  EXPECT_EQ(out.count_containing("sender-items-received: 3"), 1u);
  EXPECT_EQ(out.count_containing("sender-items-received: 4"), 0u);
  EXPECT_EQ(out.count_containing("batch manifest: 3 files, 3 payloads, 4 entries, 700005 bytes"),
            1u);
  EXPECT_EQ(out.count_containing("receiver verdict: OK"), 1u);
  EXPECT_EQ(out.count_containing("connection final: id="), 1u);
  EXPECT_EQ(out.count_containing("receiver supports legacy transfer only"), 0u);
}

TEST_F(SessionTest, LegacyModeSendsWholeBodiesAndFailsOnFailVerdict) {
  auto m = manifest_of({{"a.txt", "aaa"}, {"b.txt", "bb"}});
  test::StdoutCapture out;
  auto r = run(m, [](FakeReceiver& f) -> Task<void> {
    co_await f.send(transfer::kTagAccept);
    // After a plain acceptance there are no resume or progress frames: the bodies follow one
    // another from their start, and only the sizes, 3 and then 2, tell where one ends.
    co_await f.read_body(0, 3);
    co_await f.read_body(1, 2);
    co_await f.send(transfer::kTagFail);
  });
  EXPECT_EQ(r.error, "receiver reported failure (verdict FAIL)");
  EXPECT_EQ(r.bodies[0], "aaa");
  EXPECT_EQ(r.bodies[1], "bb");
  EXPECT_EQ(out.count_containing("receiver supports legacy transfer only"), 1u);
  EXPECT_EQ(out.count_containing("item-progress-bytes: 3/3"), 1u);
  // A legacy receiver confirms no item: none is said received.
  EXPECT_EQ(out.count_containing("sender-items-received"), 0u);
}

TEST_F(SessionTest, LegacyModeOkayCompletes) {
  auto m = manifest_of({{"a.txt", "aaa"}});
  auto r = run(m, [](FakeReceiver& f) -> Task<void> {
    co_await f.send(transfer::kTagAccept);
    co_await f.read_body(0, 3);
    co_await f.send(transfer::kTagOkay);
  });
  EXPECT_TRUE(r.outcome) << r.error;
}

// Receiver behaviour that ends the batch, and the error the sender reports.
TEST_F(SessionTest, ReceiverRepliesThatEndTheBatch) {
  // The batch is one file of 3 bytes, so item 0 is the one valid index and 3 the highest offset or
  // progress. Resuming at 4, naming item 7 and reporting 9 bytes must each fail.
  struct Case {
    const char* what;
    Script script;
    std::string expected;
  };
  auto send_tags = [](std::vector<Tag> tags) -> Script {
    return [tags](FakeReceiver& f) -> Task<void> {
      for (const auto& t : tags) co_await f.send(t);
      co_await f.until_closed();
    };
  };
  const std::vector<Case> cases = {
      {"decline after keepalives",
       send_tags({make_tag("PEND"), make_tag("PEND"), make_tag("PEND"), make_tag("DECL")}),
       "receiver declined the transfer"},
      {"unknown approval tag", send_tags({make_tag("WHAT")}),
       "invalid receiver approval response: WHAT"},
      {"early verdict", send_tags({make_tag("CAP3"), make_tag("OKAY")}),
       "receiver returned an early verdict OKAY"},
      {"resume beyond the end",
       [](FakeReceiver& f) -> Task<void> {
         co_await f.send(transfer::kTagAcceptConfirmed);
         co_await f.resume(0, 4);
         co_await f.until_closed();
       },
       "receiver sent an invalid resume offset for item 0"},
      {"resume of an unknown item",
       [](FakeReceiver& f) -> Task<void> {
         co_await f.send(transfer::kTagAcceptConfirmed);
         co_await f.resume(7, 0);
         co_await f.until_closed();
       },
       "receiver resumed an unknown item"},
      {"progress beyond the size",
       [](FakeReceiver& f) -> Task<void> {
         co_await f.send(transfer::kTagAcceptConfirmed);
         co_await f.progress(0, 9);
         co_await f.until_closed();
       },
       "receiver sent invalid progress for item 0"},
      {"receiver cancels while asked",
       [](FakeReceiver& f) -> Task<void> {
         co_await f.send(transfer::kTagPending);
         f.conn.close(0, "receiver-cancelled");
         co_return;
       },
       "receiver cancelled transfer"},
      {"receiver fails while the sender waits for resume state",
       [](FakeReceiver& f) -> Task<void> {
         co_await f.send(transfer::kTagAcceptConfirmed);
         co_await sleep_for(200ms);
         f.conn.close(1, "receiver-failed");
         co_return;
       },
       "receiver failed during transfer"},
      {"receiver fails after the last body, before its verdict",
       [](FakeReceiver& f) -> Task<void> {
         co_await f.send(transfer::kTagAcceptConfirmed);
         co_await f.resume(0, 0);
         co_await f.read_body(0, 3);
         co_await f.progress(0, 3);
         // Its stream ends first, its close follows.
         co_await f.stream.send.finish();
         co_await sleep_for(200ms);
         f.conn.close(1, "receiver-failed");
       },
       "receiver failed during transfer"},
      {"garbage feedback frame", send_tags({make_tag("CAP3"), make_tag("JUNK")}),
       "receiver disconnected before sending resume state"},
  };
  auto m = manifest_of({{"a.txt", "abc"}});
  for (const auto& c : cases) {
    auto r = run(m, c.script);
    EXPECT_EQ(r.error, c.expected) << c.what;
  }
}

TEST_F(SessionTest, ApprovalTimesOutDespiteKeepalives) {
  auto m = manifest_of({{"a.txt", "abc"}});
  test::StdoutCapture out;
  SessionTuning tuning = fast_notice();
  tuning.approval_limit = 1500ms;
  auto r = run(
      m,
      [](FakeReceiver& f) -> Task<void> {
        // Keepalives go out every 400 ms, so the 1500 ms limit runs out between the fourth and the
        // fifth. Later sends may throw once the sender has closed, which fake_receiver catches.
        for (int i = 0; i < 6; ++i) {
          co_await f.send(transfer::kTagPending);
          co_await sleep_for(400ms);
        }
      },
      {1, 2, 0}, tuning);
  EXPECT_EQ(r.error, "timed out waiting for receiver approval");
  EXPECT_EQ(out.count_containing("first keepalive after"), 1u);
}

TEST_F(SessionTest, DirectoriesOnlyGoStraightToTheVerdict) {
  auto m = manifest_of({{"d1", "<dir>"}, {"d2", "<dir>"}});
  auto r = run(m, [](FakeReceiver& f) -> Task<void> {
    // With no file there is no resume state to wait for, so a verdict straight after the approval
    // is valid here. In a batch with a file it is refused as early.
    co_await f.send(transfer::kTagAcceptConfirmed);
    co_await f.send(transfer::kTagOkay);
  });
  EXPECT_TRUE(r.outcome) << r.error;
}

// A body too large to be held in memory has a snapshot file.
TEST_F(SessionTest, GrownOrShrunkSnapshotIsFatal) {
  const std::string body(kHeldBodyBytes + 10, 'b');
  for (const std::string change : {"grow", "shrink"}) {
    auto m = manifest_of({{"f.txt", body}});
    {
      // The manifest keeps the size taken when it was built, while the file now has one byte more,
      // or only 5. The inner block closes the stream, so the new content is written out before the
      // session reads it.
      std::ofstream snap(*m.items[0].source_path(), std::ios::binary | std::ios::trunc);
      snap << (change == "grow" ? body + "+" : body.substr(0, 5));
    }
    auto r = run(m, [](FakeReceiver& f) -> Task<void> {
      co_await f.send(transfer::kTagAcceptConfirmed);
      co_await f.resume(0, 0);
      co_await f.until_closed();
    });
    EXPECT_EQ(r.error, "prepared snapshot changed while sending: f.txt") << change;
  }
}

// A tiny body held in memory and a larger one in a snapshot file alike.
TEST_F(SessionTest, TouchedOriginIsReportedOnceAndTheSnapshotIsSent) {
  for (const std::string& original : {std::string("original"), std::string(3000, 'o')}) {
    auto m = manifest_of({{"f.txt", original}});
    ASSERT_EQ(m.items[0].held_body.has_value(), original.size() <= kHeldBodyBytes);
    // Changes the user's file after the manifest took its copy and before the session starts. This
    // is only reported, and the copy is sent, whereas a changed snapshot is fatal.
    files.write("f.txt", "changed content");
    test::StdoutCapture out;
    auto r = run(m, [](FakeReceiver& f) -> Task<void> { co_await f.confirmed_all(); });
    ASSERT_TRUE(r.outcome) << r.error;
    EXPECT_EQ(r.bodies[0], original);
    EXPECT_EQ(out.count_containing("SOURCE_FILE_CHANGED\t" +
                                   base64url_encode((files / "f.txt").string())),
              1u);
  }
}

TEST_F(SessionTest, OverlongPathFailsAfterEarlierEntries) {
  auto m = manifest_of({{"a.txt", "abc"}});
  // A copy of the valid first item with only the path changed, so the length of the path is what
  // fails.
  auto item = m.items[0];
  item.path = std::string(4097, 'p');
  m.items.push_back(item);
  auto r = run(m, [](FakeReceiver&) -> Task<void> { co_return; });
  EXPECT_EQ(r.error, "transfer path is too long: " + std::string(4097, 'p'));
}

TEST_F(SessionTest, ProbeSelectsTheDirectPathAndObservesBeforeClosing) {
  auto m = manifest_of({{"a.txt", "abc"}});
  test::StdoutCapture out;
  // The dial line counts towards the first limit, 4, yet one attempt is recorded: the first dial
  // finds a direct path and no other follows.
  auto r = run(m, [](FakeReceiver& f) -> Task<void> { co_await f.confirmed_all(); }, {4, 5, 2});
  ASSERT_TRUE(r.outcome) << r.error;
  EXPECT_EQ(out.count_containing("dial #1/4: connecting to "), 1u);
  EXPECT_EQ(out.count_containing("dial #1: DIRECT path selected - using this connection"), 1u);
  EXPECT_EQ(out.count_containing("post-transfer observation: conn="), 1u);
  ASSERT_EQ(r.outcome->attempts.size(), 1u);
  EXPECT_TRUE(r.outcome->attempts[0].direct);
  EXPECT_EQ(format_probe_dial_result(r.outcome->attempts[0]).rfind("#1:DIRECT@", 0), 0u);
}

// A cancel that comes before the dial: the connection the dial then makes
// is closed at once with the cancel's reason, and no request reaches the
// receiver.
TEST_F(SessionTest, ACancelBeforeTheDialClosesTheConnectionItMakes) {
  auto slot = std::make_shared<ActiveConnectionSlot>();
  // Returns false because the slot holds no connection yet, but the slot remembers the cancel. run
  // gets this same slot, so the session finds it there.
  EXPECT_FALSE(slot->cancel());
  const auto r = run(
      manifest_of({{"a.txt", "abc"}}),
      [](FakeReceiver&) -> Task<void> {
        ADD_FAILURE() << "a request reached the receiver";
        co_return;
      },
      {1, 2, 0}, fast_notice(), slot);
  EXPECT_FALSE(r.outcome);
  EXPECT_NE(r.error.find("transfer cancelled by sender"), std::string::npos) << r.error;
  EXPECT_TRUE(r.header.items.empty());
  EXPECT_NE(r.receiver_close.find("sender-cancelled"), std::string::npos) << r.receiver_close;
}

// The second field says whether the connection was kept, the third whether it is direct. A direct
// one prints the fourth field, 12 ms; a relayed one prints the round trip, 40 ms, and adds closed
// when it was not kept.
TEST(DialAttemptText, ThreeForms) {
  EXPECT_EQ(format_probe_dial_result({1, true, true, 12, 40}), "#1:DIRECT@12ms");
  EXPECT_EQ(format_probe_dial_result({4, true, false, 0, 40}), "#4:relay-kept(rtt 40ms)");
  EXPECT_EQ(format_probe_dial_result({2, false, false, 0, 40}), "#2:relay(rtt 40ms,closed)");
}

}  // namespace
}  // namespace korva::engine::send
