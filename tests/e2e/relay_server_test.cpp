// korva-relay as a real process on loopback, driven by the relay client and
// by raw WebSocket clients that misbehave on purpose.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "p2p/addr.hpp"
#include "p2p/relay/client.hpp"
#include "p2p/relay/probe.hpp"
#include "p2p/relay/protocol.hpp"
#include "p2p/relay/stun.hpp"
#include "support/ended_sockets.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/relay_process.hpp"
#include "support/test_cert.hpp"

namespace korva::p2p::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using asio::ip::udp;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One relay client and what it has received.
struct Peer {
  SecretKey key = SecretKey::generate();
  EndpointId id = key.public_key();
  std::shared_ptr<Client> client;
  std::vector<std::pair<EndpointId, Bytes>> got;
  std::vector<EndpointId> gone;
  std::vector<bool> online_changes;
};

long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Runs `io` until the operation started on it sets `done`, for at most
// `limit`; else cancels it and throws timed_out. (A socket's SO_RCVTIMEO does
// not bound asio's blocking reads: they wait again after the timeout.)
template <class Cancel>
void finish_within(asio::io_context& io, const bool& done, Cancel cancel,
                   std::chrono::milliseconds limit = 5s) {
  io.restart();
  io.run_for(limit);
  if (done) return;
  cancel();
  io.restart();
  io.run();
  throw boost::system::system_error(asio::error::timed_out);
}

// One datagram on `s` within finish_within's bound (timed_out otherwise):
// its length in `buf`, and its sender in `from`.
size_t receive_within(asio::io_context& io, udp::socket& s, std::span<uint8_t> buf,
                      udp::endpoint& from) {
  size_t n = 0;
  bool done = false;
  s.async_receive_from(asio::buffer(buf.data(), buf.size()), from,
                       [&](boost::system::error_code ec, size_t got) {
                         n = ec ? 0 : got;
                         done = true;
                       });
  finish_within(io, done, [&s] { s.cancel(); });
  return n;
}

// A WebSocket client written by hand: it can sign wrongly, send garbage and
// stop reading, as a hostile client would.
class RawClient {
 public:
  // `source`: the loopback address the connection comes from; `receive_buffer`
  // (bytes, 0 for the system's) is set before connecting so the window stays
  // small, with segments of Internet size so that the relay's kernel buffer
  // for it stays as small as for a remote client (loopback's would be huge).
  explicit RawClient(uint16_t port, const std::string& source = "127.0.0.1", int receive_buffer = 0)
      : ws_(io_) {
    ws_.next_layer().open(tcp::v4());
    if (receive_buffer > 0) {
      ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &receive_buffer,
                   sizeof receive_buffer);
      int segment = 1400;
      ::setsockopt(ws_.next_layer().native_handle(), IPPROTO_TCP, TCP_MAXSEG, &segment,
                   sizeof segment);
    }
    ws_.next_layer().bind(tcp::endpoint(asio::ip::make_address(source), 0));
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.binary(true);
    ws_.read_message_max(1 << 20);
    ws_.handshake("127.0.0.1", std::string(kWebSocketPath));
  }

  void send(const Bytes& m) { ws_.write(asio::buffer(m)); }
  void send_text(const std::string& s) {
    ws_.text(true);
    ws_.write(asio::buffer(s));
    ws_.binary(true);
  }

  // The next message's frames; throws when the connection ends.
  std::vector<std::pair<FrameType, Bytes>> read() {
    buf_.clear();
    bool done = false;
    boost::system::error_code ec;
    ws_.async_read(buf_, [&](boost::system::error_code e, size_t) {
      ec = e;
      done = true;
    });
    finish_within(io_, done, [this] { ws_.next_layer().cancel(); });
    if (ec) throw boost::system::system_error(ec);
    std::vector<FrameView> frames;
    split_message({static_cast<const uint8_t*>(buf_.data().data()), buf_.data().size()}, frames);
    std::vector<std::pair<FrameType, Bytes>> out;
    for (auto& f : frames) out.emplace_back(f.type, Bytes(f.body.begin(), f.body.end()));
    return out;
  }

  // True when the relay ends the connection before a read times out.
  bool closed_by_relay() {
    try {
      for (int i = 0; i < 100; ++i) read();
    } catch (const boost::system::system_error& e) {
      return e.code() != asio::error::timed_out;
    }
    return false;
  }

  // Hello and auth; `signer` signs the challenge (a wrong key to test refusal).
  // Returns the relay's answer frame type.
  FrameType authenticate(const EndpointId& id, const SecretKey& signer,
                         uint8_t version = kProtocolVersion) {
    Bytes m;
    write_client_hello(m, id);
    m[3 + 4] = version;
    send(m);
    auto challenge = read();
    if (challenge.size() != 1 || challenge[0].first != FrameType::ServerChallenge) {
      return challenge.empty() ? FrameType::ServerDenied : challenge[0].first;
    }
    Nonce nonce;
    std::copy_n(challenge[0].second.begin(), nonce.size(), nonce.begin());
    m.clear();
    write_client_auth(m, signer.sign(auth_message(nonce, id)));
    send(m);
    return read().at(0).first;
  }

  tcp::socket& socket() { return ws_.next_layer(); }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buf_;
};

class RelayServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start_relay(); }

  void start_relay(const std::vector<std::string>& args = {}) {
    relay_ = std::make_unique<test::RelayProcess>(args);
  }

  std::unique_ptr<Peer> connect(const std::string& extra_ca = {}) {
    auto p = std::make_unique<Peer>();
    ClientOptions o{RelayUrl::parse(relay_->url()), p->key};
    o.ping_interval = 200ms;
    o.min_backoff = 50ms;
    o.max_backoff = 200ms;
    o.extra_ca_pem = extra_ca;
    Peer* raw = p.get();
    ClientHandlers h;
    h.on_datagram = [raw](const EndpointId& from, std::span<const uint8_t> d) {
      raw->got.emplace_back(from, Bytes(d.begin(), d.end()));
    };
    h.on_peer_gone = [raw](const EndpointId& id) { raw->gone.push_back(id); };
    h.on_online = [raw](bool up) { raw->online_changes.push_back(up); };
    p->client = Client::create(io_.get_executor(), o, h);
    p->client->start();
    EXPECT_TRUE(run_until([&] { return raw->client->online(); }))
        << raw->client->last_error() << "\n"
        << relay_->process().stderr_text();
    return p;
  }

  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (io_.stopped()) io_.restart();  // it stops whenever it runs out of work
      io_.run_for(5ms);
    }
    return true;
  }

  bool got_from(const Peer& p, const EndpointId& from, const Bytes& d) {
    for (auto& [f, b] : p.got) {
      if (f == from && b == d) return true;
    }
    return false;
  }

  // A and B still reach each other through the relay. A datagram may be
  // dropped while the relay sheds a flood, so A sends again, as a real
  // client would, until one arrives.
  void expect_pair_works(Peer& a, Peer& b, const std::string& tag) {
    const Bytes d = bytes_of("still served " + tag);
    const auto end = std::chrono::steady_clock::now() + 30s;
    bool arrived = false;
    while (!arrived && std::chrono::steady_clock::now() < end) {
      ASSERT_TRUE(a.client->send(b.id, d)) << tag;
      arrived = run_until([&] { return got_from(b, a.id, d); }, 250ms);
    }
    EXPECT_TRUE(arrived) << tag;
  }

  asio::io_context io_;
  std::unique_ptr<test::RelayProcess> relay_;
};

TEST_F(RelayServerTest, ForwardsDatagramsBetweenAuthenticatedClients) {
  auto a = connect();
  auto b = connect();
  const Bytes secret_payload = bytes_of("payload-marker-4c1d");
  ASSERT_TRUE(a->client->send(b->id, secret_payload));
  ASSERT_TRUE(run_until([&] { return got_from(*b, a->id, secret_payload); }));
  const Bytes reply(kMaxDatagramSize, 0xab);
  ASSERT_TRUE(b->client->send(a->id, reply));
  ASSERT_TRUE(run_until([&] { return got_from(*a, b->id, reply); }));

  // Many datagrams in a burst arrive in order.
  for (uint32_t i = 0; i < 500; ++i) {
    Bytes d(1200, static_cast<uint8_t>(i));
    std::memcpy(d.data(), &i, sizeof i);
    ASSERT_TRUE(a->client->send(b->id, d));
  }
  ASSERT_TRUE(run_until([&] { return b->got.size() >= 501; }));
  for (uint32_t i = 0; i < 500; ++i) {
    uint32_t n;
    std::memcpy(&n, b->got[1 + i].second.data(), sizeof n);
    ASSERT_EQ(n, i);
  }

  // What the relay tells a client about itself, and the ping round trip.
  ASSERT_TRUE(a->client->observed_address());
  EXPECT_EQ(a->client->observed_address()->address(), asio::ip::make_address("127.0.0.1"));
  EXPECT_EQ(a->client->stun_port(), relay_->stun_port());
  ASSERT_TRUE(run_until([&] { return a->client->latency().has_value(); }));
  EXPECT_LT(*a->client->latency(), 1s);
  EXPECT_EQ(a->online_changes, std::vector<bool>{true});

  // Datagrams that cannot be carried are refused at once.
  EXPECT_FALSE(a->client->send(b->id, {}));
  EXPECT_FALSE(a->client->send(b->id, Bytes(kMaxDatagramSize + 1)));

  // One line per connect, never a payload. The lines may reach the pipe
  // after the datagrams have gone through: a busy machine delays the
  // relay's writing or this side's reading.
  for (const auto* c : {a.get(), b.get()}) {
    EXPECT_TRUE(relay_->process().wait_for_stderr("client connected: " + c->id.fmt_short(), 5s))
        << relay_->process().stderr_text();
  }
  const auto err = relay_->process().stderr_text();
  EXPECT_EQ(err.find("payload-marker"), std::string::npos) << err;
}

TEST_F(RelayServerTest, TellsPeerGoneForUnknownAndDepartedPeers) {
  auto a = connect();
  auto b = connect();
  const auto nobody = SecretKey::generate().public_key();
  ASSERT_TRUE(a->client->send(nobody, bytes_of("anyone?")));
  ASSERT_TRUE(run_until([&] { return !a->gone.empty(); }));
  EXPECT_EQ(a->gone.at(0), nobody);

  expect_pair_works(*a, *b, "before leaving");
  a->gone.clear();
  b->client->close();
  ASSERT_TRUE(run_until([&] { return !a->gone.empty(); }));
  EXPECT_EQ(a->gone.at(0), b->id);
  ASSERT_TRUE(relay_->process().wait_for_stderr("client disconnected: " + b->id.fmt_short(), 5s));
}

TEST_F(RelayServerTest, RefusesWrongSignaturesAndBadHandshakes) {
  const auto key = SecretKey::generate();
  const auto other = SecretKey::generate();
  {
    RawClient c(relay_->port());
    EXPECT_EQ(c.authenticate(key.public_key(), other), FrameType::ServerDenied);
    EXPECT_TRUE(c.closed_by_relay());
  }
  {
    RawClient c(relay_->port());
    EXPECT_EQ(c.authenticate(key.public_key(), key, 99), FrameType::ServerDenied);
  }
  {
    RawClient c(relay_->port());
    c.send_text("hello?");
    EXPECT_TRUE(c.closed_by_relay());
  }
  {
    RawClient c(relay_->port());
    c.send({0x10, 0, 33});  // a truncated frame instead of a hello
    EXPECT_TRUE(c.closed_by_relay());
  }
  {
    // A valid SendTo before authenticating is not a hello either.
    RawClient c(relay_->port());
    Bytes m;
    write_send_to(m, key.public_key(), bytes_of("x"));
    c.send(m);
    EXPECT_TRUE(c.closed_by_relay());
  }
  EXPECT_TRUE(relay_->process().wait_for_stderr("client refused", 5s));
  // The one with the right key gets in.
  RawClient good(relay_->port());
  EXPECT_EQ(good.authenticate(key.public_key(), key), FrameType::ServerOk);
  auto observed = good.read();
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0].first, FrameType::ObservedAddress);
}

TEST_F(RelayServerTest, MalformedFramesCloseOnlyThatClient) {
  auto a = connect();
  auto b = connect();
  Bytes valid_then_junk;
  write_ping(valid_then_junk, {});
  valid_then_junk.push_back(0x7f);
  Bytes server_only;
  write_recv_from(server_only, a->id, bytes_of("spoofed"));
  struct Case {
    const char* name;
    Bytes message;
    bool text = false;
  } cases[] = {
      {"unknown frame type", {0x7f, 0, 0}},
      {"truncated body", {0x10, 0, 40, 1, 2, 3}},
      {"valid frame then junk", valid_then_junk},
      {"server-only frame", server_only},
      {"empty message", {}},
      {"oversize message", Bytes(kMaxMessageSize + 10, 0x20)},
      {"text message", {}, true},
  };
  for (const auto& c : cases) {
    auto key = SecretKey::generate();
    RawClient raw(relay_->port());
    ASSERT_EQ(raw.authenticate(key.public_key(), key), FrameType::ServerOk) << c.name;
    if (c.text) {
      raw.send_text("not binary");
    } else {
      raw.send(c.message);
    }
    EXPECT_TRUE(raw.closed_by_relay()) << c.name;
    expect_pair_works(*a, *b, c.name);
  }
  // The spoofed frame never reached anyone.
  EXPECT_FALSE(got_from(*a, a->id, bytes_of("spoofed")));
  EXPECT_TRUE(relay_->process().wait_for_stderr("not allowed from a client", 5s));
}

TEST_F(RelayServerTest, FloodTowardsAStalledReaderLeavesOthersServed) {
  auto a = connect();
  auto b = connect();
  auto flooder = connect();
  // A client that authenticates and then never reads.
  auto stalled_key = SecretKey::generate();
  RawClient stalled(relay_->port());
  int small = 4096;
  ::setsockopt(stalled.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(stalled.authenticate(stalled_key.public_key(), stalled_key), FrameType::ServerOk);

  const long rss_before = rss_kib(relay_->process().pid());
  const Bytes d(1200, 0x5a);
  size_t flooded = 0;
  int pair_sent = 0;
  // 96 MiB towards a client whose relay queue holds 1 MiB.
  const size_t target = (96u << 20) / d.size();
  // Gives up only when the flood stops moving: a busy machine moves it
  // slowly, a relay that blocks the flooder does not move it at all.
  auto stall_end = std::chrono::steady_clock::now() + 30s;
  while (flooded < target && std::chrono::steady_clock::now() < stall_end) {
    const size_t before = flooded;
    for (int i = 0; i < 200 && flooded < target; ++i) {
      if (flooder->client->send(stalled_key.public_key(), d)) ++flooded;
    }
    if (flooded != before) stall_end = std::chrono::steady_clock::now() + 30s;
    io_.poll();
    if (flooded / 10000 > static_cast<size_t>(pair_sent)) {
      const Bytes m = bytes_of("tick " + std::to_string(pair_sent++));
      ASSERT_TRUE(a->client->send(b->id, m));
    }
  }
  ASSERT_EQ(flooded, target) << "the flood stopped moving";
  ASSERT_TRUE(run_until([&] { return b->got.size() == static_cast<size_t>(pair_sent); }))
      << b->got.size() << " of " << pair_sent;
  EXPECT_GT(pair_sent, 0);
  const long rss_after = rss_kib(relay_->process().pid());
  EXPECT_LT(rss_after - rss_before, 64 * 1024) << rss_before << " -> " << rss_after << " KiB";
  expect_pair_works(*a, *b, "after the flood");
}

TEST_F(RelayServerTest, RefusesSmallOrderKeys) {
  // The y coordinates of the points of small order, the all-zero id first,
  // and p and p + 1, second encodings of 0 and 1.
  const char* ys[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
  };
  for (const char* y : ys) {
    for (bool x_sign : {false, true}) {
      std::array<uint8_t, 32> key{};
      for (size_t i = 0; i < 32; ++i) {
        key[i] = static_cast<uint8_t>(std::stoul(std::string(y + 2 * i, 2), nullptr, 16));
      }
      if (x_sign) key[31] |= 0x80;
      RawClient c(relay_->port());
      Bytes hello;
      write_client_hello(hello, EndpointId::from_bytes(key));
      c.send(hello);
      auto answer = c.read();
      ASSERT_FALSE(answer.empty()) << y;
      EXPECT_EQ(answer[0].first, FrameType::ServerDenied) << y << (x_sign ? " with x sign" : "");
      EXPECT_TRUE(c.closed_by_relay()) << y;
    }
  }
  EXPECT_TRUE(relay_->process().wait_for_stderr("small-order public key", 5s));
  auto a = connect();
  auto b = connect();
  expect_pair_works(*a, *b, "after the refusals");
}

TEST_F(RelayServerTest, DatagramSentTheMomentAClientIsInArrives) {
  const auto sender_key = SecretKey::generate();
  RawClient sender(relay_->port());
  ASSERT_EQ(sender.authenticate(sender_key.public_key(), sender_key), FrameType::ServerOk);
  for (int round = 0; round < 100; ++round) {
    const auto key = SecretKey::generate();
    RawClient fresh(relay_->port());
    ASSERT_EQ(fresh.authenticate(key.public_key(), key), FrameType::ServerOk);
    Bytes m;
    write_send_to(m, key.public_key(), bytes_of("round " + std::to_string(round)));
    sender.send(m);
    // Its observed address, then the datagram.
    bool got = false;
    try {
      for (int i = 0; i < 3 && !got; ++i) {
        for (const auto& frame : fresh.read()) got = got || frame.first == FrameType::RecvFrom;
      }
    } catch (const boost::system::system_error&) {
    }
    ASSERT_TRUE(got) << "round " << round;
  }
}

// A raw client from `source` that is in, or null when the relay refused it.
std::unique_ptr<RawClient> join_from(uint16_t port, const std::string& source) {
  try {
    auto c = std::make_unique<RawClient>(port, source);
    const auto key = SecretKey::generate();
    if (c->authenticate(key.public_key(), key) == FrameType::ServerOk) return c;
  } catch (const std::exception&) {
    // refused
  }
  return nullptr;
}

// Clients that are in, one from each of `count` addresses each in a /16 of
// its own: enough of them put the relay under pressure.
std::vector<std::unique_ptr<RawClient>> fill_from_elsewhere(uint16_t port, int count) {
  std::vector<std::unique_ptr<RawClient>> in;
  for (int i = 0; i < count; ++i) {
    in.push_back(join_from(port, "127." + std::to_string(100 + i % 150) + "." +
                                     std::to_string(i / 150) + ".1"));
    EXPECT_TRUE(in.back()) << i;
  }
  return in;
}

TEST_F(RelayServerTest, OneAddressCannotTakeEveryConnection) {
  // With the relay three quarters full, an address holds its share.
  start_relay({"--max-client-connections", "8", "--max-connections", "100"});
  const auto others = fill_from_elsewhere(relay_->port(), 75);
  asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 40; ++i) {
    idle.emplace_back(io);
    idle.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), relay_->port()));
    timeval tv{3, 0};
    ::setsockopt(idle.back().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // Another address gets in while they are open.
  const auto key = SecretKey::generate();
  RawClient other(relay_->port(), "127.0.0.2");
  EXPECT_EQ(other.authenticate(key.public_key(), key), FrameType::ServerOk);
  // Beyond its share the relay closed the first address's connections at once.
  size_t closed = 0;
  for (auto& s : idle) {
    char c;
    boost::system::error_code ec;
    s.read_some(asio::buffer(&c, 1), ec);
    closed += ec && ec != asio::error::would_block && ec != asio::error::try_again;
  }
  EXPECT_GE(closed, 32u);
}

TEST_F(RelayServerTest, ManyAddressesCannotTakeEveryConnectionEither) {
  start_relay({"--max-connections", "24", "--max-client-connections", "4"});
  // Six addresses, each in a /24 of its own, fill the relay with clients
  // that are in and answer pings.
  std::vector<std::unique_ptr<RawClient>> holders;
  auto join = [&](const std::string& source) {
    if (auto c = join_from(relay_->port(), source)) holders.push_back(std::move(c));
  };
  for (int a = 1; a <= 6; ++a) {
    for (int i = 0; i < 4; ++i) join("127.4." + std::to_string(a) + ".1");
  }
  ASSERT_EQ(holders.size(), 24u);
  // A seventh address gets in only up to what the others are left with.
  for (int i = 0; i < 4; ++i) join("127.4.7.1");
  // Two more clients elsewhere still get in and reach each other.
  auto a = connect();
  auto b = connect();
  expect_pair_works(*a, *b, "with the relay full");
  // Never more connections open than the cap.
  size_t open = 0;
  for (auto& h : holders) {
    // What the relay sent before it closed may still wait to be read.
    char buf[4096];
    boost::system::error_code ec;
    h->socket().non_blocking(true);
    for (int i = 0; i < 64 && !ec; ++i) h->socket().read_some(asio::buffer(buf), ec);
    open += ec == asio::error::would_block || ec == asio::error::try_again;
  }
  EXPECT_LE(open + 2, 24u);
  EXPECT_GE(holders.size(), 27u);  // the seventh address got three in
}

TEST_F(RelayServerTest, OneAddressBlockHoldsOnlyItsShare) {
  // Two a client make eight for a /24 and 32 for a /16, once the relay is
  // three quarters full.
  struct Case {
    const char* name;
    std::function<std::string(int)> source;
    size_t share;
  } cases[] = {
      {"/24", [](int i) { return "127.0.9." + std::to_string(1 + i); }, 8},
      {"/16", [](int i) { return "127.9." + std::to_string(1 + i) + ".1"; }, 32},
  };
  for (const auto& c : cases) {
    start_relay({"--max-client-connections", "2", "--max-connections", "200"});
    const auto others = fill_from_elsewhere(relay_->port(), 150);
    std::vector<std::unique_ptr<RawClient>> in;
    for (int i = 0; i < 40; ++i) {
      if (auto client = join_from(relay_->port(), c.source(i))) in.push_back(std::move(client));
    }
    EXPECT_EQ(in.size(), c.share) << c.name;
    EXPECT_TRUE(join_from(relay_->port(), "127.0.10.1")) << c.name;
  }
}

TEST_F(RelayServerTest, FiftyClientsBehindOneAddressAllLogIn) {
  // An office behind one address, far more than one client's share, while
  // the relay has room; two of them still reach each other.
  std::vector<std::unique_ptr<RawClient>> office;
  for (int i = 0; i < 50; ++i) {
    office.push_back(join_from(relay_->port(), "127.0.0.1"));
    EXPECT_TRUE(office.back()) << i;
  }
  auto a = connect();
  auto b = connect();
  expect_pair_works(*a, *b, "with the office in");
}

TEST_F(RelayServerTest, DatagramsToNobodyBuyNoPlace) {
  // A relay full of clients from one /24 that each send one datagram to a
  // made-up id (or to their own): that is no work, so fresh clients from
  // elsewhere still get in and reach each other. The relay would keep
  // clients that forward to a peer for ten minutes.
  for (const bool to_itself : {false, true}) {
    const char* name = to_itself ? "its own id" : "a made-up id";
    start_relay({"--max-connections", "12", "--quiet-after-secs", "600"});
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 1; i <= 12; ++i) {
      const auto key = SecretKey::generate();
      auto c = std::make_unique<RawClient>(relay_->port(), "127.0.60." + std::to_string(i));
      ASSERT_EQ(c->authenticate(key.public_key(), key), FrameType::ServerOk) << name;
      c->read();  // its observed address
      Bytes m;
      write_send_to(m, to_itself ? key.public_key() : SecretKey::generate().public_key(),
                    bytes_of("anyone?"));
      c->send(m);
      // What the relay answers shows it has handled the datagram.
      const auto answer = c->read();
      ASSERT_EQ(answer.size(), 1u) << name;
      EXPECT_EQ(answer[0].first, to_itself ? FrameType::RecvFrom : FrameType::PeerGone) << name;
      crowd.push_back(std::move(c));
    }
    auto a = connect();
    auto b = connect();
    expect_pair_works(*a, *b, name);
  }
}

// One member of a crowd: its address and its connection, null while out.
struct CrowdMember {
  std::string source;
  std::unique_ptr<RawClient> client;
};

// The members whose connection the relay has ended, once one has.
std::vector<size_t> dropped(const std::vector<CrowdMember>& crowd) {
  std::vector<int> fds;
  for (const auto& m : crowd) fds.push_back(m.client ? m.client->socket().native_handle() : -1);
  return test::ended_sockets(fds, 30s);
}

TEST_F(RelayServerTest, ACrowdFromOneBlockThatReconnectsAtOnceLeavesOthersLoggingIn) {
  // A crowd of one /16 holds every place and comes back the moment one of
  // its connections is closed, while clients from elsewhere log in one by
  // one; each takes a place from the crowd, and the crowd's comeback must
  // not take it from them in the middle of their handshake.
  struct Case {
    const char* name;
    bool sends_to_nobody;  // each also sends a datagram to a made-up id
  } cases[] = {{"a crowd that only logs in", false},
               {"a crowd that sends to made-up ids", true}};
  constexpr int kPlaces = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_relay({"--max-connections", std::to_string(kPlaces), "--quiet-after-secs", "600"});
    auto crowd_join = [&](const std::string& source) -> std::unique_ptr<RawClient> {
      auto client = join_from(relay_->port(), source);
      if (!client || !c.sends_to_nobody) return client;
      try {
        client->read();  // its observed address
        Bytes m;
        write_send_to(m, SecretKey::generate().public_key(), bytes_of("anyone?"));
        client->send(m);
        client->read();
      } catch (const std::exception&) {
        return nullptr;
      }
      return client;
    };
    std::vector<CrowdMember> crowd;
    for (int i = 0; i < kPlaces; ++i) {
      crowd.push_back({"127.1." + std::to_string(i % 8) + "." + std::to_string(1 + i / 8), nullptr});
      crowd.back().client = crowd_join(crowd.back().source);
      ASSERT_TRUE(crowd.back().client) << i;
    }
    // Three clients behind one address, then a pair behind another.
    std::vector<std::pair<SecretKey, std::unique_ptr<RawClient>>> in;
    for (const char* source : {"127.2.0.1", "127.2.0.1", "127.2.0.1", "127.3.0.1", "127.3.0.1"}) {
      const auto key = SecretKey::generate();
      auto client = std::make_unique<RawClient>(relay_->port(), source);
      // It is in, its handshake under way: the crowd lost a place and comes back.
      const auto gone = dropped(crowd);
      ASSERT_FALSE(gone.empty()) << source;
      for (size_t i : gone) crowd[i].client.reset();
      for (auto& m : crowd) {
        if (!m.client) m.client = crowd_join(m.source);
      }
      FrameType answer = FrameType::ServerDenied;
      try {
        answer = client->authenticate(key.public_key(), key);
        client->read();  // its observed address
      } catch (const std::exception& e) {
        ADD_FAILURE() << source << " closed mid-handshake: " << e.what();
        continue;
      }
      EXPECT_EQ(answer, FrameType::ServerOk) << source;
      in.emplace_back(key, std::move(client));
    }
    // The pair reaches each other.
    ASSERT_EQ(in.size(), 5u);
    Bytes m;
    write_send_to(m, in[4].first.public_key(), bytes_of("through the crowd"));
    in[3].second->send(m);
    const auto got = in[4].second->read();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, FrameType::RecvFrom);
  }
}

TEST_F(RelayServerTest, ClientsForwardingBehindOneAddressAreKeptWhileTheRelayIsFull) {
  start_relay({"--max-connections", "12", "--max-client-connections", "4", "--quiet-after-secs",
               "600"});
  // Three clients behind one address forward to each other.
  auto a = connect();
  auto b = connect();
  auto c = connect();
  expect_pair_works(*a, *b, "a to b");
  expect_pair_works(*b, *c, "b to c");
  expect_pair_works(*c, *a, "c to a");
  // Nine others, one an address, fill the relay and only answer pings.
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 9; ++i) {
    holders.push_back(join_from(relay_->port(), "127.20." + std::to_string(i) + ".1"));
    ASSERT_TRUE(holders.back()) << i;
  }
  // Newcomers hold less than the three's address, but take none of its
  // connections: they are working.
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(join_from(relay_->port(), "127.30." + std::to_string(i) + ".1")) << i;
  }
  expect_pair_works(*a, *b, "a to b after");
  expect_pair_works(*b, *c, "b to c after");
  expect_pair_works(*c, *a, "c to a after");
  for (const auto* p : {a.get(), b.get(), c.get()}) {
    EXPECT_EQ(p->online_changes, std::vector<bool>{true});
  }
}

TEST_F(RelayServerTest, ClientsThatForwardNothingMakeRoomOnceQuietAWhile) {
  start_relay({"--max-connections", "8", "--quiet-after-secs", "1"});
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 8; ++i) {
    holders.push_back(join_from(relay_->port(), "127.20." + std::to_string(i) + ".1"));
    ASSERT_TRUE(holders.back()) << i;
  }
  // Everyone holds one, so a newcomer waits until the holders have been
  // quiet long enough (and well before the relay's idle timeout drops them).
  std::unique_ptr<RawClient> newcomer;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!newcomer && std::chrono::steady_clock::now() < end) {
    newcomer = join_from(relay_->port(), "127.40.0.1");
    if (!newcomer) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(newcomer);
}

TEST_F(RelayServerTest, AnOldConnectionsEndLeavesTheNewerOneOfItsIdReachable) {
  const auto sender_key = SecretKey::generate();
  RawClient sender(relay_->port());
  ASSERT_EQ(sender.authenticate(sender_key.public_key(), sender_key), FrameType::ServerOk);
  const auto key = SecretKey::generate();
  RawClient first(relay_->port());
  ASSERT_EQ(first.authenticate(key.public_key(), key), FrameType::ServerOk);
  RawClient second(relay_->port());
  ASSERT_EQ(second.authenticate(key.public_key(), key), FrameType::ServerOk);
  // The first connection's end has been dealt with.
  EXPECT_TRUE(first.closed_by_relay());
  ASSERT_TRUE(relay_->process().wait_for_stderr(
      "client disconnected: " + key.public_key().fmt_short(), 5s));
  Bytes m;
  write_send_to(m, key.public_key(), bytes_of("to the newer connection"));
  sender.send(m);
  // The newer connection gets it, after its observed address.
  bool got = false;
  for (int i = 0; i < 3 && !got; ++i) {
    for (const auto& frame : second.read()) got = got || frame.first == FrameType::RecvFrom;
  }
  EXPECT_TRUE(got);
}

TEST_F(RelayServerTest, NonReadingClientsCannotPushTheRelayPastItsQueueCap) {
  constexpr size_t kCap = 4 << 20;
  start_relay({"--max-queued-bytes", std::to_string(kCap), "--client-queue-bytes",
               std::to_string(128 << 10)});
  auto a = connect();
  auto b = connect();
  auto flooder = connect();
  // 200 clients that never read, 10 from each of 20 addresses in /24s of their own.
  std::vector<std::unique_ptr<RawClient>> stalled;
  std::vector<EndpointId> ids;
  for (int i = 0; i < 200; ++i) {
    const auto key = SecretKey::generate();
    stalled.push_back(
        std::make_unique<RawClient>(relay_->port(), "127.1." + std::to_string(1 + i / 10) + ".1",
                                    4096));
    ASSERT_EQ(stalled.back()->authenticate(key.public_key(), key), FrameType::ServerOk) << i;
    ids.push_back(key.public_key());
  }

  const long rss_before = rss_kib(relay_->process().pid());
  const Bytes d(1200, 0x5a);
  // 256 KiB towards each: twice what its own queue holds, 12 times the cap in all.
  const size_t target = ((256u << 10) / d.size()) * ids.size();
  size_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (sent < target && std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 200 && sent < target; ++i) {
      if (flooder->client->send(ids[sent % ids.size()], d)) ++sent;
    }
    io_.poll();
  }
  ASSERT_EQ(sent, target) << "the flood did not get through in time";
  expect_pair_works(*a, *b, "after the flood");

  // The relay names each client it dropped with what all queues held then
  // (the lines may reach the pipe a moment after the flood).
  const std::string at = "relay queues at ";
  EXPECT_TRUE(relay_->process().wait_for_stderr(at, 5s));
  const std::string err = relay_->process().stderr_text();
  size_t drops = 0;
  for (size_t pos = err.find(at); pos != std::string::npos; pos = err.find(at, pos + 1)) {
    ++drops;
    EXPECT_LE(std::stoull(err.substr(pos + at.size())), kCap);
  }
  EXPECT_GT(drops, 0u) << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
  const long rss_after = rss_kib(relay_->process().pid());
  // Unbounded, these clients would hold more than six times the cap.
  EXPECT_LT(rss_after - rss_before, static_cast<long>(2 * (kCap >> 10)))
      << rss_before << " -> " << rss_after << " KiB";
}

TEST_F(RelayServerTest, OnlineWaitEndsOnlyWithALiveRelay) {
  auto wait = [&](std::shared_ptr<Client> c) {
    return asio::co_spawn(io_, c->wait_online(), asio::use_future);
  };
  ClientOptions live{RelayUrl::parse(relay_->url()), SecretKey::generate()};
  auto up = Client::create(io_.get_executor(), live, {});
  auto up_wait = wait(up);
  up->start();
  ASSERT_TRUE(run_until([&] { return up_wait.wait_for(0s) == std::future_status::ready; }));
  EXPECT_NO_THROW(up_wait.get());
  EXPECT_TRUE(up->online_watch().borrow());

  uint16_t free_port;
  {
    tcp::acceptor a(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    free_port = a.local_endpoint().port();
  }
  ClientOptions dead{RelayUrl::parse("http://127.0.0.1:" + std::to_string(free_port) + "/"),
                     SecretKey::generate()};
  dead.min_backoff = 20ms;
  auto down = Client::create(io_.get_executor(), dead, {});
  auto down_wait = wait(down);
  down->start();
  EXPECT_FALSE(run_until([&] { return down_wait.wait_for(0s) == std::future_status::ready; }, 1s));
  EXPECT_FALSE(down->last_error().empty());
  // Closing the client ends the wait with an error instead of leaving it hanging.
  down->close();
  ASSERT_TRUE(run_until([&] { return down_wait.wait_for(0s) == std::future_status::ready; }));
  EXPECT_THROW(down_wait.get(), Error);
  up->close();
}

TEST_F(RelayServerTest, AnswersStunBindingRequests) {
  asio::io_context io;
  udp::socket s(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const udp::endpoint server(asio::ip::make_address("127.0.0.1"), relay_->stun_port());
  // Junk is ignored; the request after it is answered.
  s.send_to(asio::buffer(bytes_of("not stun at all")), server);
  const auto t = stun::new_transaction_id();
  s.send_to(asio::buffer(stun::make_binding_request(t)), server);
  std::array<uint8_t, 1500> buf;
  udp::endpoint from;
  const size_t n = receive_within(io, s, buf, from);
  auto res = stun::parse_binding_response(std::span<const uint8_t>(buf.data(), n));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->transaction, t);
  EXPECT_EQ(res->mapped, s.local_endpoint());
}

// On a host with several addresses, a relay listening on all of them answers
// from the address the request went to: a NAT in front of the asker lets
// nothing else in. On loopback the route prefers 127.0.0.1 towards any of
// 127.0.0.0/8, so an answer to a request sent to 127.0.0.7 that leaves as
// the route chooses shows it; the IPv6 listen takes IPv4 requests too.
TEST(RelayStunSource, AnswerLeavesFromTheAddressAsked) {
  for (const char* listen : {"0.0.0.0:0", "[::]:0"}) {
    SCOPED_TRACE(listen);
    korva::test::ChildProcess relay(korva::test::korva_relay_binary(),
                                    {"--listen", listen, "--stun-port", "0"});
    ASSERT_TRUE(relay.wait_for_stderr(")\n", 60s)) << relay.stderr_text();
    const std::string line = relay.stderr_text();
    const auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const auto stun_port = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
    for (const char* asked : {"127.0.0.1", "127.0.0.7"}) {
      SCOPED_TRACE(asked);
      const udp::endpoint server(asio::ip::make_address(asked), stun_port);
      asio::io_context io;
      // Where the answer comes from, as a socket that takes any sender sees it.
      udp::socket open(io, udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
      // And one that takes only the asked address, as a NAT would.
      udp::socket behind_nat(io, udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
      behind_nat.connect(server);
      for (udp::socket* s : {&open, &behind_nat}) {
        const auto t = stun::new_transaction_id();
        s->send_to(asio::buffer(stun::make_binding_request(t)), server);
        std::array<uint8_t, 1500> buf;
        udp::endpoint from;
        size_t n = 0;
        ASSERT_NO_THROW(n = receive_within(io, *s, buf, from))
            << (s == &open ? "no answer at all" : "no answer from the address asked");
        EXPECT_EQ(from, server);
        auto res = stun::parse_binding_response(std::span<const uint8_t>(buf.data(), n));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->transaction, t);
        EXPECT_EQ(res->mapped, s->local_endpoint());
      }
    }
  }
}

// Requests that queue up while the relay cannot read (here: it is stopped)
// are all answered, not only the one that wakes it.
TEST(RelayStunSource, QueuedRequestsAreAllAnswered) {
  korva::test::ChildProcess relay(korva::test::korva_relay_binary(),
                                  {"--listen", "0.0.0.0:0", "--stun-port", "0"});
  ASSERT_TRUE(relay.wait_for_stderr(")\n", 60s)) << relay.stderr_text();
  const std::string line = relay.stderr_text();
  const auto stun_port = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  const udp::endpoint server(asio::ip::make_address("127.0.0.1"), stun_port);
  asio::io_context io;
  udp::socket s(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // One answered request first: the relay is reading.
  std::set<stun::TransactionId> asked;
  std::set<stun::TransactionId> answered;
  std::array<uint8_t, 1500> buf;
  auto read_answer = [&] {
    udp::endpoint from;
    const size_t n = receive_within(io, s, buf, from);
    if (auto res = stun::parse_binding_response(std::span<const uint8_t>(buf.data(), n))) {
      answered.insert(res->transaction);
    }
  };
  auto ask = [&] {
    const auto t = stun::new_transaction_id();
    asked.insert(t);
    s.send_to(asio::buffer(stun::make_binding_request(t)), server);
  };
  ask();
  ASSERT_NO_THROW(read_answer());
  relay.signal(SIGSTOP);
  for (int i = 0; i < 64; ++i) ask();
  relay.signal(SIGCONT);
  while (answered.size() < asked.size()) {
    ASSERT_NO_THROW(read_answer()) << answered.size() << " of " << asked.size() << " answered";
  }
  EXPECT_EQ(answered, asked);
}

TEST_F(RelayServerTest, ProbeTellsStunPortAndLatency) {
  auto fut = asio::co_spawn(
      io_, probe_relay(io_.get_executor(), RelayUrl::parse(relay_->url()), 5s), asio::use_future);
  ASSERT_TRUE(run_until([&] { return fut.wait_for(0s) == std::future_status::ready; }, 10s));
  auto answer = fut.get();
  EXPECT_EQ(answer.stun_port, relay_->stun_port());
  EXPECT_GT(answer.latency.count(), 0);
  EXPECT_EQ(answer.address, asio::ip::make_address("127.0.0.1"));

  // Nothing listening: the error names the relay.
  uint16_t free_port;
  {
    tcp::acceptor probe_port(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    free_port = probe_port.local_endpoint().port();
  }
  const auto dead = "http://127.0.0.1:" + std::to_string(free_port) + "/";
  auto bad = asio::co_spawn(io_, probe_relay(io_.get_executor(), RelayUrl::parse(dead), 5s),
                            asio::use_future);
  ASSERT_TRUE(run_until([&] { return bad.wait_for(0s) == std::future_status::ready; }, 10s));
  try {
    bad.get();
    ADD_FAILURE() << "probe of a closed port succeeded";
  } catch (const Error& e) {
    EXPECT_NE(e.full_text().find("probe relay " + dead), std::string::npos) << e.full_text();
  }
}

TEST_F(RelayServerTest, ServesOverTlsAndReconnectsAfterARestart) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("korva-relay-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto cert = test::make_test_cert();
  test::write_test_cert(cert, dir);
  const std::vector<std::string> tls_args{"--tls-cert", (dir / "cert.pem").string(), "--tls-key",
                                          (dir / "key.pem").string()};
  start_relay(tls_args);
  ASSERT_EQ(relay_->url().rfind("https://", 0), 0u) << relay_->url();
  auto a = connect(cert.cert_pem);
  auto b = connect(cert.cert_pem);
  expect_pair_works(*a, *b, "over TLS");

  // Without trusting the test CA the connection is refused.
  {
    ClientOptions o{RelayUrl::parse(relay_->url()), SecretKey::generate()};
    auto c = Client::create(io_.get_executor(), o, {});
    c->start();
    EXPECT_TRUE(run_until([&] { return !c->last_error().empty(); }));
    EXPECT_FALSE(c->online());
    c->close();
  }

  // The relay goes away and comes back on the same port: clients notice and return.
  const auto port = relay_->port();
  relay_.reset();
  ASSERT_TRUE(run_until([&] { return !a->client->online() && !b->client->online(); }));
  auto args = tls_args;
  args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(port)});
  start_relay(args);
  ASSERT_TRUE(run_until([&] { return a->client->online() && b->client->online(); }, 10s));
  EXPECT_EQ(a->online_changes, (std::vector<bool>{true, false, true}));
  expect_pair_works(*a, *b, "after the restart");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korva::p2p::relay
