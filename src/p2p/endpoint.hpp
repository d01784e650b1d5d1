#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "p2p/addr.hpp"
#include "p2p/config.hpp"
#include "p2p/connection.hpp"
#include "p2p/key.hpp"
#include "p2p/net_report.hpp"

namespace korva::p2p {

namespace quic {
class EndpointCore;
}
class PortMapGlue;

// A QUIC endpoint named by an Ed25519 key: one UDP socket per address family,
// shared by dialling and accepting. All its work runs on one strand of the
// executor it was bound on; its methods may be called from any thread.
class Endpoint {
 public:
  // Opens and binds the sockets. Throws korva::Error; a busy fixed port keeps
  // std::errc::address_in_use as the root code.
  static std::shared_ptr<Endpoint> bind(boost::asio::any_io_executor executor,
                                        EndpointConfig config);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  EndpointId id() const;
  // Our id and direct addresses (the bound sockets' interface addresses).
  EndpointAddr addr() const;
  // Delivers the address each time it changes (starting with the current
  // one); changed() turns false once the endpoint has closed.
  WatchReceiver<EndpointAddr> addr_updates() const;
  // The network report: absent until the relays' probes have run (always,
  // without relays); changed() turns false once the endpoint has closed.
  std::optional<NetReport> net_report() const;
  WatchReceiver<std::optional<NetReport>> net_report_updates() const;
  // "EndpointAddr { id: <hex>, addrs: [Ip(..), ..] }".
  std::string addr_text() const;
  // Completes once the home relay is connected; never without relays.
  boost::asio::awaitable<void> online();
  std::optional<UdpAddr> local_addr_v4() const;
  std::optional<UdpAddr> local_addr_v6() const;

  // Dials `addr` and checks that the peer holds addr.id. Throws korva::Error.
  boost::asio::awaitable<Connection> connect(const EndpointAddr& addr, std::string_view alpn);
  // The next incoming connection; none once the endpoint is closed.
  boost::asio::awaitable<std::optional<Connection>> accept();
  // Whether an incoming connection is established and waits to be accepted.
  boost::asio::awaitable<bool> has_incoming();
  // Closes every connection and waits until they are gone, then the sockets.
  boost::asio::awaitable<void> close();

  const std::shared_ptr<quic::EndpointCore>& core() const noexcept { return core_; }

 private:
  explicit Endpoint(std::shared_ptr<quic::EndpointCore> core) : core_(std::move(core)) {}
  std::shared_ptr<quic::EndpointCore> core_;
  // Adds the mapped public address to ours; none with port mapping off.
  std::shared_ptr<PortMapGlue> portmap_;
};

// Every endpoint bound afterwards drops direct UDP datagrams, so its
// connections go through the relay. Process-wide; only test variants of the
// executable call it, before the runtime starts.
void block_direct_paths_for_tests();

}  // namespace korva::p2p
