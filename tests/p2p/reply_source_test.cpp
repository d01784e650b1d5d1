// Which of our addresses the router's datagrams leave from. On a host with
// several addresses, a peer that reached us at one of them gets everything
// back from that one: the NAT or firewall in front of it lets nothing else
// in. Loopback shows it: towards any address of 127.0.0.0/8 the route
// prefers 127.0.0.1, so a peer that asked 127.0.0.3 must not be answered
// from 127.0.0.1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "p2p/path_router.hpp"
#include "p2p_fixture.hpp"

namespace korva::p2p::testing {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

const auto kAsked = asio::ip::make_address_v4("127.0.0.3");
const auto kPeerAddress = asio::ip::make_address_v4("127.0.0.2");

std::span<const uint8_t> text_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The next datagram on `s`, waiting up to 10 s; none when nothing came.
std::optional<std::string> next_datagram(udp::socket& s, udp::endpoint* from = nullptr) {
  pollfd p{s.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return std::nullopt;
  std::string buf(2048, '\0');
  udp::endpoint source;
  boost::system::error_code ec;
  const size_t n = s.receive_from(asio::buffer(buf), source, 0, ec);
  if (ec) return std::nullopt;
  if (from) *from = source;
  buf.resize(n);
  return buf;
}

// A router on 0.0.0.0 and a peer that reached it at 127.0.0.3; a NAT in
// front of the peer would take only what comes from there.
class ReplySource : public ::testing::Test {
 protected:
  template <class F>
  auto on_strand(F f) {
    return asio::post(strand_, asio::use_future(std::move(f))).get();
  }

  void SetUp() override {
    auto config = loopback_config();
    config.bind_addr_v4 = UdpAddr(asio::ip::address_v4::any(), 0);
    router_ = std::make_shared<PathRouter>(
        strand_, config,
        [this](std::span<const uint8_t> datagram, const PathSource& from, const Arrival& arrival) {
          router_->note_received(route_, from, arrival, datagram.size());
          router_->send_to_source(from, arrival, text_bytes("pong"));
          if (!noted_) {
            noted_ = true;
            first_.set_value();
          }
        },
        [] {});
    asio::post(strand_, [r = router_] { r->start(r); });
    peer_.send_to(asio::buffer(std::string("ping")), asked());
    ASSERT_EQ(first_.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  void TearDown() override {
    on_strand([this] { router_->close(); });
  }

  udp::endpoint asked() const { return udp::endpoint(kAsked, router_->local_v4()->port()); }
  // The next datagram to the peer, if it came from the address asked.
  std::optional<std::string> next_from_asked() {
    udp::endpoint from;
    auto d = next_datagram(peer_, &from);
    EXPECT_EQ(from, asked()) << "left from another address than the peer asked";
    return d;
  }

  Runtime rt_{1};
  PathRouter::Strand strand_{rt_.executor()};
  std::shared_ptr<PathRouter> router_;
  PathRouter::Route route_;  // strand only
  bool noted_ = false;
  std::promise<void> first_;
  asio::io_context io_;
  udp::socket peer_{io_, udp::endpoint(kPeerAddress, 0)};
};

TEST_F(ReplySource, EverythingLeavesFromTheAddressThePeerAsked) {
  EXPECT_EQ(next_from_asked(), "pong");
  EXPECT_TRUE(on_strand([this] { return route_.selected.has_value(); }));

  struct Case {
    const char* what;
    std::function<void()> send;
    std::vector<std::string> want;
  };
  const std::string segmented = std::string(100, 'a') + std::string(100, 'b') + "c";
  const Case cases[] = {
      {"a datagram on the selected path",
       [&] { router_->send(route_, reinterpret_cast<const uint8_t*>("data"), 4, 0); },
       {"data"}},
      {"a segmented send on the selected path",
       [&] {
         router_->send(route_, reinterpret_cast<const uint8_t*>(segmented.data()), segmented.size(),
                       100);
       },
       {std::string(100, 'a'), std::string(100, 'b'), "c"}},
      {"a probe on the path",
       [&] { router_->send_on_path(route_, 0, text_bytes("probe")); },
       {"probe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    on_strand(c.send);
    for (const auto& want : c.want) EXPECT_EQ(next_from_asked(), want);
  }
}

// An address of ours that went away (a temporary IPv6 address expired, a
// new lease) is no source to send from: the route chooses until the peer's
// packets come to another address of ours. (The documentation address is
// never ours, so the kernel refuses it as a source and nothing leaves from it.)
TEST_F(ReplySource, AnAddressNoLongerOursIsLeftToTheRoute) {
  EXPECT_EQ(next_from_asked(), "pong");
  const auto sent = on_strand([this] {
    route_.paths.at(0).local = udp_local::LocalAddr{asio::ip::make_address("192.0.2.7")};
    return router_->send(route_, reinterpret_cast<const uint8_t*>("after"), 5, 0);
  });
  EXPECT_EQ(sent, PathRouter::Sent::ok);
  udp::endpoint from;
  EXPECT_EQ(next_datagram(peer_, &from), "after");
  EXPECT_EQ(from.address(), asio::ip::make_address("127.0.0.1")) << "the route's choice";
  EXPECT_FALSE(on_strand([this] { return route_.paths.at(0).local.has_value(); }));
  // The peer's next packet, to the address it asked, makes that the source again.
  peer_.send_to(asio::buffer(std::string("again")), asked());
  EXPECT_EQ(next_from_asked(), "pong");
  on_strand([this] { router_->send(route_, reinterpret_cast<const uint8_t*>("back"), 4, 0); });
  EXPECT_EQ(next_from_asked(), "back");
}

}  // namespace
}  // namespace korva::p2p::testing
