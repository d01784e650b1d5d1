/*
 * Keeps a client for each relay in use, carries datagrams between them and the hooks, and decides
 * which configured relay is home. Clients come into being through open(), either from start() or
 * on the first send to a relay not seen before. Three events lead to choose_home(): a client going
 * on or offline, a finished network report and the upkeep tick. The two loops are coroutines on
 * the strand that share closed_, the timers and clients_ with the other methods, so no locks are
 * taken. The closed_ flag is what stops them, and it is tested again after each suspension.
 */
#include "p2p/relay_hub.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/relay/client.hpp"
#include "p2p/relay/defaults.hpp"

namespace korva::p2p {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The home relay is looked at again this often (latencies change).
constexpr auto kUpkeepInterval = 2s;

}  // namespace

std::vector<RelayUrl> relay_urls_of(const RelayMode& mode) {
  switch (mode.kind) {
    case RelayMode::Kind::Disabled:
      return {};
    case RelayMode::Kind::Custom:
      return mode.urls;
    case RelayMode::Kind::Default:
      break;
  }
  return relay::default_relay_urls();
}

// The timers are built from the member strand_, which is declared before them; the parameter has
// already been moved from.
RelayHub::RelayHub(Strand strand, Options options, Hooks hooks)
    : strand_(std::move(strand)),
      options_(std::move(options)),
      hooks_(std::move(hooks)),
      report_timer_(strand_),
      upkeep_timer_(strand_),
      online_tx_(make_watch(false).first) {}

RelayHub::~RelayHub() {
  for (auto& [url, e] : clients_) e.client->close();
}

// The hub must already be held by a shared_ptr, since shared_from_this() throws otherwise. Without
// configured relays nothing starts, and prober_ stays null, which handle_stun() allows for.
void RelayHub::start() {
  if (!enabled()) return;
  for (const auto& url : options_.ours) open(url, true);
  NetReportOptions ro;
  ro.extra_ca_pem = options_.extra_ca_pem;
  // Must exist before report_loop is spawned, which uses prober_ without a null check.
  prober_ = NetReportProber::create(strand_, hooks_.stun_v4, hooks_.stun_v6, ro);
  asio::co_spawn(strand_, report_loop(shared_from_this()), asio::detached);
  asio::co_spawn(strand_, upkeep_loop(shared_from_this()), asio::detached);
}

void RelayHub::close() {
  if (closed_) return;
  // Set before the clients are closed, so that an online change they report on the way down no
  // longer picks a new home.
  closed_ = true;
  for (auto& [url, e] : clients_) e.client->close();
  report_timer_.cancel();
  upkeep_timer_.cancel();
  online_tx_.send_replace(false);
}

// An entry that exists is returned as it is, with its ours flag unchanged. The reference stays
// good while others are added, because std::map does not move its nodes.
RelayHub::Entry& RelayHub::open(const RelayUrl& url, bool ours) {
  auto it = clients_.find(url);
  if (it != clients_.end()) return it->second;
  relay::ClientOptions o{.url = url, .secret = options_.secret};
  o.extra_ca_pem = options_.extra_ca_pem;
  // The hub owns the client that receives these handlers; a shared pointer in them could keep both
  // alive for good.
  std::weak_ptr<RelayHub> weak = weak_from_this();
  relay::ClientHandlers h;
  h.on_datagram = [weak, url](const EndpointId& from, std::span<const uint8_t> d) {
    if (auto self = weak.lock(); self && !self->closed_ && self->hooks_.on_datagram) {
      self->hooks_.on_datagram(url, from, d);
    }
  };
  h.on_online = [weak, url](bool up) {
    if (auto self = weak.lock()) self->on_online(url, up);
  };
  Entry e;
  e.client = relay::Client::create(strand_, std::move(o), std::move(h));
  e.ours = ours;
  auto& placed = clients_.emplace(url, std::move(e)).first->second;
  if (!closed_) placed.client->start();
  return placed;
}

void RelayHub::ensure_client(const RelayUrl& relay) {
  if (!closed_) open(relay, false);
}

bool RelayHub::is_ours(const RelayUrl& relay) const {
  auto it = clients_.find(relay);
  return it != clients_.end() && it->second.ours;
}

bool RelayHub::send(const RelayUrl& relay, const EndpointId& to,
                    std::span<const uint8_t> datagram) {
  if (closed_) return false;
  return open(relay, false).client->send(to, datagram);
}

bool RelayHub::handle_stun(std::span<const uint8_t> datagram) {
  return prober_ && prober_->handle_datagram(datagram);
}

void RelayHub::on_online(const RelayUrl& url, bool up) {
  if (closed_) return;
  (void)url;
  (void)up;
  choose_home();
}

// Picks in two steps: the best online relay of the configured ones, then whether it may replace
// the present home.
void RelayHub::choose_home() {
  if (closed_) return;
  auto online = [&](const RelayUrl& u) {
    auto it = clients_.find(u);
    return it != clients_.end() && it->second.client->online();
  };
  // Call it just for a relay that online() accepted: at() throws when there is no entry.
  auto latency = [&](const RelayUrl& u) { return clients_.at(u).client->latency(); };
  std::optional<RelayUrl> best;
  for (const auto& u : options_.ours) {
    if (!online(u)) continue;
    if (!best) {
      best = u;
      continue;
    }
    const auto l = latency(u), lb = latency(*best);
    // A measured relay beats an unmeasured one, and a tie keeps the one configured earlier.
    if (l && (!lb || *l < *lb)) best = u;
  }
  std::optional<RelayUrl> next = home_;
  if (!home_ || !online(*home_)) {
    // The first to come online, or the fastest of those online.
    if (best) next = best;
  } else if (best && *best != *home_) {
    // Only a clearly faster relay replaces a working home relay.
    const auto lh = latency(*home_), lb = latency(*best);
    // The new relay must take less than 70% of the home's latency: against 100 ms, 69 ms switches
    // (690 < 700) and 70 ms does not. This keeps two similar relays from swapping back and forth.
    if (lh && lb && *lb * 10 < *lh * 7) next = best;
  }
  if (next != home_) {
    home_ = next;
    if (hooks_.on_home_changed) hooks_.on_home_changed();
  }
  // A home that went offline with no replacement stays in home_, but is published as not online.
  const bool up = home_ && online(*home_);
  if (online_tx_.borrow() != up) online_tx_.send_replace(up);
}

Task<void> RelayHub::report_loop(std::shared_ptr<RelayHub> self) {
  (void)self;  // alive while it runs
  while (!closed_) {
    auto report = co_await prober_->run(options_.ours);
    if (closed_) break;
    if (hooks_.on_report) hooks_.on_report(report);
    choose_home();
    report_timer_.expires_after(options_.report_interval);
    // Cancelling the timer arrives here as a returned error code, not an exception, so the loop
    // goes on: to a new report after a network change, or to its end after close().
    co_await report_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

Task<void> RelayHub::upkeep_loop(std::shared_ptr<RelayHub> self) {
  (void)self;
  while (!closed_) {
    upkeep_timer_.expires_after(kUpkeepInterval);
    co_await upkeep_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (closed_) break;
    choose_home();
    if (hooks_.network_changed && hooks_.network_changed()) report_timer_.cancel();
  }
}

}  // namespace korva::p2p
