#pragma once

// The probes behind the network report (NetReport, p2p/net_report.hpp):
//  - a timed GET "/probe" to every relay: the "https" latency, and the
//    relay's STUN port;
//  - STUN binding requests to each relay's STUN port over IPv4 and IPv6:
//    UDP works per family, the "udp_v4"/"udp_v6" latencies, our public
//    addresses, and whether the mapping varies by destination (two
//    destinations that see different public addresses).
// The preferred relay is the one with the lowest latency of any kind.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p2p/addr.hpp"
#include "p2p/net_report.hpp"
#include "p2p/relay/stun.hpp"

namespace korva::p2p {

struct NetReportOptions {
  // For each relay and each kind of probe.
  std::chrono::milliseconds timeout{3000};
  // First STUN retransmission; later ones back off.
  std::chrono::milliseconds stun_retry{250};
  // A PEM certificate trusted besides the system store (tests only).
  std::string extra_ca_pem;
};

// What the probes of one relay found.
struct RelayProbeResult {
  RelayUrl relay;
  std::optional<std::chrono::microseconds> https;
  std::optional<std::chrono::microseconds> udp_v4;
  std::optional<std::chrono::microseconds> udp_v6;
  std::optional<UdpAddr> stun_dest_v4;  // where the STUN request went
  std::optional<UdpAddr> stun_dest_v6;
  std::optional<UdpAddr> mapped_v4;  // what that destination saw
  std::optional<UdpAddr> mapped_v6;
};

// Builds the report from the relays' results (in the order given).
NetReport assemble_net_report(const std::vector<RelayProbeResult>& results);

// Sends STUN requests through the caller's UDP sockets, so the public address
// found is the one its other traffic uses. Everything runs on the executor
// given to create(), which must serialise (the endpoint's strand).
class NetReportProber : public std::enable_shared_from_this<NetReportProber> {
 public:
  // Sends one datagram from our socket of that family; false when there is
  // none or the send failed.
  using SendFn = std::function<bool(const UdpAddr& to, std::span<const uint8_t> datagram)>;

  static std::shared_ptr<NetReportProber> create(boost::asio::any_io_executor ex, SendFn send_v4,
                                                 SendFn send_v6, NetReportOptions options = {});

  // Offers a datagram that arrived on one of the sockets: true when it
  // answered one of our STUN requests (and so is not for anyone else).
  bool handle_datagram(std::span<const uint8_t> datagram);

  // One round of probes of `relays`, all at once; never throws: a probe that
  // fails leaves its fields empty.
  boost::asio::awaitable<NetReport> run(std::vector<RelayUrl> relays);
  boost::asio::awaitable<std::vector<RelayProbeResult>> probe_all(std::vector<RelayUrl> relays);

 private:
  struct Pending;
  NetReportProber(boost::asio::any_io_executor ex, SendFn send_v4, SendFn send_v6,
                  NetReportOptions options);
  boost::asio::awaitable<void> probe_one(std::shared_ptr<std::vector<RelayProbeResult>> results,
                                         size_t index);
  boost::asio::awaitable<void> stun_probe(const UdpAddr& dest, const SendFn& send,
                                          std::optional<UdpAddr>& mapped,
                                          std::optional<std::chrono::microseconds>& rtt);

  boost::asio::any_io_executor ex_;
  SendFn send_v4_;
  SendFn send_v6_;
  NetReportOptions options_;
  std::map<stun::TransactionId, std::shared_ptr<Pending>> pending_;
};

// A round of probes from UDP sockets of its own (0.0.0.0:0 and [::]:0), for
// callers without an endpoint.
boost::asio::awaitable<NetReport> probe_network(boost::asio::any_io_executor ex,
                                                std::vector<RelayUrl> relays,
                                                NetReportOptions options = {});

}  // namespace korva::p2p
