#pragma once

#include <memory>
#include <optional>

#include "core/runtime.hpp"
#include "p2p/addr.hpp"
#include "portmap/service.hpp"

namespace korva::p2p {

namespace quic {
class EndpointCore;
}

// Asks the gateway to map the endpoint's bound IPv4 port and republishes the
// endpoint's address with the mapped public address added. Lives on the
// endpoint's strand; stops (releasing the mapping) when the endpoint closes.
class PortMapGlue : public std::enable_shared_from_this<PortMapGlue> {
 public:
  // None when the endpoint has no IPv4 socket worth mapping. `given_env`:
  // `env` was chosen by the caller rather than defaulted.
  static std::shared_ptr<PortMapGlue> start(const std::shared_ptr<quic::EndpointCore>& core,
                                            portmap::PortMapEnvironment env, bool given_env);

  EndpointAddr addr() const { return rx_.borrow(); }
  WatchReceiver<EndpointAddr> addr_updates() const { return rx_; }

  PortMapGlue(std::shared_ptr<quic::EndpointCore> core, portmap::PortMapEnvironment env);

 private:
  void run(std::uint16_t port);
  void publish();
  void stop();
  Task<void> follow_endpoint(WatchReceiver<EndpointAddr> rx);
  Task<void> follow_mapping(portmap::ExternalAddressWatch watch);

  boost::asio::any_io_executor strand_;
  std::weak_ptr<quic::EndpointCore> core_;
  // --- strand only ---
  std::optional<portmap::PortMapClient> client_;
  EndpointAddr base_;
  std::optional<UdpAddr> mapped_;
  bool stopped_ = false;
  std::optional<WatchSender<EndpointAddr>> tx_;
  WatchReceiver<EndpointAddr> rx_;
};

}  // namespace korva::p2p
