#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "p2p/addr.hpp"
#include "p2p/config.hpp"
#include "p2p/key.hpp"
#include "p2p/net_report.hpp"
#include "p2p/net_report_probes.hpp"

namespace korva::p2p {

namespace relay {
class Client;
}

// The relay URLs a relay mode stands for: the built-in list for the default
// mode (empty unless the build set one), none when disabled, else the list.
std::vector<RelayUrl> relay_urls_of(const RelayMode& mode);

// The endpoint's relay clients: one per configured relay ("ours"), plus one
// per peer relay dialled that is not ours, opened on demand. Picks the home
// relay (the first to come online, then the one with the lowest latency) and
// runs the network report at start-up and on a timer. Lives on the
// endpoint's strand; every member runs there unless marked otherwise.
class RelayHub : public std::enable_shared_from_this<RelayHub> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  using DatagramFn = std::function<void(const RelayUrl& relay, const EndpointId& from,
                                        std::span<const uint8_t> datagram)>;

  struct Options {
    SecretKey secret = SecretKey::from_bytes({});
    std::vector<RelayUrl> ours;
    std::string extra_ca_pem;
    std::chrono::milliseconds report_interval{30'000};
  };
  struct Hooks {
    DatagramFn on_datagram;
    NetReportProber::SendFn stun_v4;  // our UDP sockets
    NetReportProber::SendFn stun_v6;
    std::function<void(const NetReport&)> on_report;
    std::function<void()> on_home_changed;
    // Runs every few seconds: true when our local addresses changed, which
    // makes the network report run again at once.
    std::function<bool()> network_changed;
  };

  RelayHub(Strand strand, Options options, Hooks hooks);
  ~RelayHub();

  void start();
  void close();

  // Queues a datagram for `to` on the client of `relay` (opened when it is
  // not there yet); false when it was dropped.
  bool send(const RelayUrl& relay, const EndpointId& to, std::span<const uint8_t> datagram);
  void ensure_client(const RelayUrl& relay);
  bool is_ours(const RelayUrl& relay) const;
  // A STUN answer to the network report's probes.
  bool handle_stun(std::span<const uint8_t> datagram);

  bool enabled() const noexcept { return !options_.ours.empty(); }
  std::optional<RelayUrl> home() const { return home_; }
  // True while the home relay is connected; any thread.
  WatchReceiver<bool> online_updates() const { return online_tx_.subscribe(); }

 private:
  struct Entry {
    std::shared_ptr<relay::Client> client;
    bool ours = false;
  };
  Entry& open(const RelayUrl& url, bool ours);
  void on_online(const RelayUrl& url, bool up);
  void choose_home();
  Task<void> report_loop(std::shared_ptr<RelayHub> self);
  Task<void> upkeep_loop(std::shared_ptr<RelayHub> self);

  Strand strand_;
  Options options_;
  Hooks hooks_;
  std::map<RelayUrl, Entry> clients_;
  std::optional<RelayUrl> home_;
  std::shared_ptr<NetReportProber> prober_;
  boost::asio::steady_timer report_timer_;
  boost::asio::steady_timer upkeep_timer_;
  bool closed_ = false;
  WatchSender<bool> online_tx_;
};

}  // namespace korva::p2p
