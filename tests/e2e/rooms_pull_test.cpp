// "pull" end to end: a real korva-line pull and a real korva-rendezvous, with
// the sending peer in this process. The peer puts its own ticket into a room,
// accepts pull's connection and runs the sender's transfer stream on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/runtime.hpp"
#include "engine/send/manifest.hpp"
#include "engine/send/session.hpp"
#include "engine/transfer/stream_format.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/ticket.hpp"
#include "room/room_api.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/rendezvous_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// What the peer does with the connection pull opens.
using PeerScript = std::function<Task<void>(p2p::Connection)>;

// Each test runs in the same order: bind_peer makes the endpoint and its ticket, room_with puts
// the ticket into a room, start_pull launches the child with that room's code, and serve_one
// answers the child's connection from this process.
struct PullE2E : ::testing::Test {
  ScratchDir dir;
  ScopedEnv env;
  std::unique_ptr<RendezvousServer> server;
  std::unique_ptr<Runtime> rt;
  std::shared_ptr<p2p::Endpoint> peer;

  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, so server, rt and peer stay null. TearDown still runs
    // after a skip and has to cope with that.
    if (!enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    // The peer's snapshot folder stays inside the scratch folder.
    fs::create_directories(dir / "tmp");
    env.set("TMPDIR", (dir / "tmp").string());
    env.set("KORVA_DEVICE_NAME", "pull peer");
    RendezvousServer::Options o;
    o.extra_args = {"--min-poll-interval-ms", "0"};
    server = std::make_unique<RendezvousServer>(o);
    rt = std::make_unique<Runtime>(2);
  }

  void TearDown() override {
    // Null when SetUp skipped or the test never bound a peer; rt may be null in the first case, so
    // it must not be touched outside this check.
    if (peer) {
      rt->block_on(engine::send::close_and_release(std::move(peer)));
    }
    // Only after the endpoint is closed, since closing it runs on this runtime.
    rt.reset();
  }

  // Binds the in-process peer on loopback; returns its ticket.
  std::string bind_peer() {
    p2p::EndpointConfig c;
    c.alpns = {engine::transfer::transfer_alpn()};
    c.relay_mode = p2p::RelayMode::disabled();
    // Port 0 lets the system pick a free port; the one chosen is read back through local_addr_v4
    // for the ticket.
    c.bind_addr_v4 = p2p::UdpAddr(boost::asio::ip::address_v4::loopback(), 0);
    c.bind_ipv6 = false;
    c.port_mapping = false;
    // The config goes in as a parameter, not a capture: parameters are kept in the coroutine's own
    // frame, while captures live only as long as the lambda object.
    peer = rt->block_on([](p2p::EndpointConfig config) -> Task<std::shared_ptr<p2p::Endpoint>> {
      auto ex = co_await asio::this_coro::executor;
      co_return p2p::Endpoint::bind(ex, std::move(config));
    }(std::move(c)));
    p2p::EndpointAddr addr(peer->id());
    // With relays disabled, this loopback address is the only one the ticket offers.
    addr.addrs.insert(*peer->local_addr_v4());
    return p2p::encode_ticket(addr);
  }

  // A room holding `ticket`, as recv --room makes it; returns its code.
  std::string room_with(const std::string& ticket) {
    room::RequestPolicy policy;
    policy.deadline = 5s;
    auto client = room::new_room_client(server->base_url(), policy);
    return rt->block_on(room::create_receiver_room(client, ticket)).code;
  }

  std::unique_ptr<ChildProcess> start_pull(const std::string& code, const fs::path& out) {
    ProcessOptions o;
    // Removed so that values set in the shell running the tests don't reach the child; the
    // rendezvous address comes from the flag below.
    o.unset_env = {"KORVA_TRACE", "KORVA_ENDPOINT_SECRET", "KORVA_RENDEZVOUS_URL"};
    return std::make_unique<ChildProcess>(
        korva_line_binary(),
        std::vector<std::string>{"pull", "--room", code, "--out", out.string(), "--no-relay",
                                 "--rendezvous-url", server->base_url()},
        o);
  }

  // Accepts pull's connection and runs `script` on it; the error text of a
  // failed script, empty on success.
  std::string serve_one(PeerScript script) {
    // Needs bind_peer first, as it uses the peer set there. Blocks the test until the script ends,
    // while pull runs on as its own process. Exceptions become text here, so a test can compare
    // the result with "" and still go on to look at pull's output.
    return rt->block_on([](std::shared_ptr<p2p::Endpoint> ep, PeerScript s) -> Task<std::string> {
      try {
        // The 60s bound the wait for a connection only, not the script that follows.
        auto accepted = co_await with_timeout(60s, ep->accept());
        if (!accepted) co_return std::string("endpoint closed before pull connected");
        co_await s(*accepted);
      } catch (const Error& e) {
        co_return e.full_text();
      } catch (const std::exception& e) {
        co_return std::string(e.what());
      }
      co_return std::string();
    }(peer, std::move(script)));
  }
};

TEST_F(PullE2E, ReceivesWhatThePeerSendsAndVerifiesIt) {
  dir.write("src/a.txt", "alpha from the peer");
  dir.write("src/docs/b.txt", std::string(300000, 'b'));
  const auto manifest = engine::send::build_manifest_blocking(
      {{dir / "src/a.txt", engine::send::TransferItemKind::File},
       {dir / "src/docs", engine::send::TransferItemKind::File}});

  const std::string code = room_with(bind_peer());
  const fs::path out = dir / "out/deep/er";  // missing parents are created
  // The code is given in lower case, yet the output is expected to show it as the room service
  // returned it.
  auto pull = start_pull(lower(code), out);
  // Capturing manifest by reference holds because serve_one returns only after the script has
  // finished.
  const std::string error = serve_one([&manifest](p2p::Connection conn) -> Task<void> {
    co_await engine::send::run_transfer_stream(conn, manifest);
    // As the sender does after its verdict: pull waits for this close.
    conn.close(0, engine::transfer::kCloseDone);
  });
  EXPECT_EQ(error, "");
  auto r = pull->wait(60s);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(out / "a.txt"), "alpha from the peer");
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print 300000 bytes.
  EXPECT_TRUE(read_file(out / "docs/b.txt") == std::string(300000, 'b'));

  const size_t resolved = r.out.find("\nresolved sender room " + code + "\n");
  const size_t connecting = r.out.find("\nconnecting to sender room...\n");
  EXPECT_NE(resolved, std::string::npos) << r.out;
  // Needed besides the order check below: a missing line gives npos, the largest size_t, and
  // resolved < npos would pass.
  EXPECT_NE(connecting, std::string::npos) << r.out;
  EXPECT_LT(resolved, connecting);
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  // Relays are off: no relay wait, no NAT report.
  EXPECT_EQ(r.out.find("relay network"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("NAT report"), std::string::npos) << r.out;
}

TEST_F(PullE2E, ADigestThatDoesNotMatchFailsThePull) {
  dir.write("src/a.txt", "announced with another digest");
  auto manifest = engine::send::build_manifest_blocking(
      {{dir / "src/a.txt", engine::send::TransferItemKind::File}});
  // Flipping all eight bits changes the byte whatever it was, for example 0x3c to 0xc3. The file
  // itself is untouched, so only the announced digest is wrong.
  manifest.items[0].sha256[0] ^= 0xff;

  const std::string code = room_with(bind_peer());
  auto pull = start_pull(code, dir / "out");
  serve_one([&manifest](p2p::Connection conn) -> Task<void> {
    // An exception leaving the script here would skip the close below.
    try {
      co_await engine::send::run_transfer_stream(conn, manifest);
    } catch (const std::exception&) {
      // The receiver's verdict is a failure; pull still waits for our close.
    }
    conn.close(0, engine::transfer::kCloseDone);
  });
  auto r = pull->wait(60s);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("item hash mismatch: a.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: one or more received file hashes did not match\n"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir / "out/a.txt"));
}

TEST_F(PullE2E, PeerThatClosesBeforeTheTransferFailsThePull) {
  const std::string code = room_with(bind_peer());
  auto pull = start_pull(code, dir / "out");
  const std::string error = serve_one([](p2p::Connection conn) -> Task<void> {
    // The close code is 0, the same as after a good transfer, so the failure expected below can't
    // rest on a nonzero code.
    conn.close(0, "not today");
    co_return;
  });
  EXPECT_EQ(error, "");
  auto r = pull->wait(60s);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("connecting to sender room...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: sender closed before starting the transfer\n"), std::string::npos)
      << r.out << r.err;
  // is_empty throws for a missing path, so this also requires that pull had already created the
  // folder.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(PullE2E, FailuresBeforeAnyNetworkWork) {
  // One real ticket is enough for the loop: no case may get as far as dialling, so serve_one is
  // never called.
  const std::string peer_ticket = bind_peer();
  dir.write("a-file", "x");
  struct Case {
    const char* name;
    std::string ticket;
    std::string out;
    std::string error;
  };
  // Each case has a single fault: the first has a usable folder with a bad ticket, the second a
  // good ticket with a file where the folder should go. The error is matched as a substring, so
  // whatever detail follows it is left open.
  const std::vector<Case> cases = {
      {"invalid ticket", "kv1.not-an-endpoint-address", "out",
       "ERROR: sender room contains an invalid ticket: "},
      {"output folder is a file", peer_ticket, "a-file", "ERROR: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = room_with(c.ticket);
    auto r = start_pull(code, dir / c.out)->wait(60s);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("resolved sender room"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("connecting to sender room"), std::string::npos) << r.out;
  }
  EXPECT_EQ(read_file(dir / "a-file"), "x");
}

}  // namespace
}  // namespace korva::test
