#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/runtime.hpp"
#include "platform/route.hpp"
#include "portmap/current_mapping.hpp"
#include "portmap/protocols.hpp"
#include "portmap/upnp.hpp"

// The port-mapping client: asks the local gateway (UPnP first, then PCP, then
// NAT-PMP) for a public UDP port forwarding to the endpoint's local port,
// keeps it renewed and publishes the external address.
//
// How the endpoint uses it:
//   PortMapClient pm(executor, PortMapConfig{});
//   pm.update_local_port(bound_v4_port);   // never 0
//   pm.procure_mapping();                  // at each network refresh
//   auto watch = pm.watch_external_address();
//   while (co_await watch.changed()) advertise(watch.borrow());
//   pm.deactivate();                       // on shutdown
namespace korva::portmap {

struct PortMapConfig {
  bool enable_upnp = true;
  bool enable_pcp = true;
  bool enable_nat_pmp = true;
  Protocol protocol = Protocol::Udp;
};

// Where the service looks for the gateway. Outside tests only the defaults
// are used; tests point everything at fake gateways on loopback.
struct PortMapEnvironment {
  std::function<platform::DefaultRoute()> default_route = &platform::default_route;
  GatewayPorts gateway_ports;
  UpnpOptions upnp;
  // Renewal timers never fire sooner than this.
  std::chrono::milliseconds min_renewal_wait{5000};
};

struct ProbeOutput {
  bool upnp = false;
  bool pcp = false;
  bool nat_pmp = false;
  bool operator==(const ProbeOutput&) const = default;
};

struct ProbeError {
  enum class Kind : std::uint8_t { ChannelFull, ChannelClosed, NoGateway, Ipv6Gateway, Join };
  Kind kind;
  bool is_panic = false;
  bool is_cancelled = false;
  Meta meta = Meta::current();

  std::string display() const;
  std::string debug_alt() const;
};

class PortMapService;

// A cheap handle to one port-mapping service; copies share it. When the last
// copy is gone the service stops (a current mapping lapses at the gateway).
// No operation waits.
class PortMapClient {
 public:
  PortMapClient(asio::any_io_executor ex, PortMapConfig config, PortMapEnvironment env = {});

  // Asks for a mapping when none is current.
  void procure_mapping();
  // The bound local port (never 0); a change releases the old mapping.
  void update_local_port(std::uint16_t local_port);
  // Releases the mapping and stops asking until a port is set again.
  void deactivate();
  // Which protocols the gateway answers (results trusted for 600 seconds).
  Task<Result<ProbeOutput, ProbeError>> probe();
  // The current external address; changed() turns false once the service is gone.
  ExternalAddressWatch watch_external_address() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace korva::portmap
