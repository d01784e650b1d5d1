/*
 * Measures how the local network reaches a set of relays and sums it up in a report. Each relay is
 * probed in parallel: an HTTPS request gives a latency and a STUN port, then STUN requests over
 * IPv4 and IPv6 give the public address the relay saw. Requests leave through send functions given
 * by the owner of the sockets, who must pass received datagrams to handle_datagram, where the
 * transaction id leads back to the waiting probe. The prober's state has no lock, so all of this
 * must run on one strand. probe_network is the standalone form, with its own strand and sockets.
 */
#include "p2p/net_report_probes.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>

#include "core/runtime_hop.hpp"
#include "p2p/relay/probe.hpp"

namespace korva::p2p {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Whether one family's public mapping differs between destinations: unknown
// with fewer than two destinations that answered.
std::optional<bool> mapping_varies(const std::vector<std::pair<UdpAddr, UdpAddr>>& seen) {
  // A set, because two relays may resolve to the same address, and one destination seen twice says
  // nothing about variation.
  std::set<UdpAddr> destinations;
  for (const auto& [dest, mapped] : seen) destinations.insert(dest);
  if (destinations.size() < 2) return std::nullopt;
  for (const auto& [dest, mapped] : seen) {
    // Comparing with the first mapping is enough: if none differs from it, all are equal. Public
    // ports 5000 and 5001 for two destinations give true, even on the same IP.
    if (mapped != seen.front().second) return true;
  }
  return false;
}

// The sockets of a standalone probe; they live until the last receive loop ends.
struct Sockets {
  explicit Sockets(asio::any_io_executor e) : v4(e), v6(e) {}
  udp::socket v4;
  udp::socket v6;
};

// A coroutine so that it can be run on the sockets' strand, where closing cannot race with a
// receive. Closing aborts the pending receives, which ends their loops.
awaitable<void> close_sockets(std::shared_ptr<Sockets> sockets) {
  boost::system::error_code ignored;
  sockets->v4.close(ignored);
  sockets->v6.close(ignored);
  co_return;
}

}  // namespace

NetReport assemble_net_report(const std::vector<RelayProbeResult>& results) {
  NetReport r;
  std::vector<std::pair<UdpAddr, UdpAddr>> seen_v4, seen_v6;
  std::optional<microseconds> best;
  const RelayProbeResult* preferred = nullptr;
  for (const auto& p : results) {
    // A destination alone shows that the host resolved; it counts here when a mapped address came
    // back too.
    if (p.mapped_v4 && p.stun_dest_v4) seen_v4.emplace_back(*p.stun_dest_v4, *p.mapped_v4);
    if (p.mapped_v6 && p.stun_dest_v6) seen_v6.emplace_back(*p.stun_dest_v6, *p.mapped_v6);
    for (const auto& l : {p.udp_v4, p.udp_v6, p.https}) {
      // The lowest latency of any kind picks the preferred relay: 30 ms over HTTPS loses to
      // another relay's 20 ms over UDP. The strict comparison lets the earlier entry win a tie.
      if (l && (!best || *l < *best)) {
        best = *l;
        preferred = &p;
      }
    }
  }
  r.udp_v4 = !seen_v4.empty();
  r.udp_v6 = !seen_v6.empty();
  r.mapping_varies_by_dest_v4 = mapping_varies(seen_v4);
  r.mapping_varies_by_dest_v6 = mapping_varies(seen_v6);
  if (preferred) r.preferred_relay = preferred->relay;
  // The public address as the preferred relay saw it, else as any relay did.
  r.global_v4 = preferred && preferred->mapped_v4 ? preferred->mapped_v4
                : seen_v4.empty()                 ? std::nullopt
                                                  : std::optional(seen_v4.front().second);
  r.global_v6 = preferred && preferred->mapped_v6 ? preferred->mapped_v6
                : seen_v6.empty()                 ? std::nullopt
                                                  : std::optional(seen_v6.front().second);
  // Called once per kind, so the latencies are grouped by kind and keep the relays' order within
  // each group.
  auto add = [&](const char* kind, auto field) {
    for (const auto& p : results) {
      if (p.*field) r.relay_latencies.push_back({kind, p.relay, *(p.*field)});
    }
  };
  add("udp_v4", &RelayProbeResult::udp_v4);
  add("udp_v6", &RelayProbeResult::udp_v6);
  add("https", &RelayProbeResult::https);
  return r;
}

// One STUN exchange in flight, shared by stun_probe, which sleeps on the timer, and
// handle_datagram, which fills in the answer and cancels the timer to wake it.
struct NetReportProber::Pending {
  explicit Pending(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  Clock::time_point sent_at;
  std::optional<UdpAddr> mapped;
  std::optional<microseconds> rtt;
};

NetReportProber::NetReportProber(asio::any_io_executor ex, SendFn send_v4, SendFn send_v6,
                                 NetReportOptions options)
    : ex_(std::move(ex)),
      send_v4_(std::move(send_v4)),
      send_v6_(std::move(send_v6)),
      options_(std::move(options)) {}

std::shared_ptr<NetReportProber> NetReportProber::create(asio::any_io_executor ex, SendFn send_v4,
                                                         SendFn send_v6, NetReportOptions options) {
  return std::shared_ptr<NetReportProber>(new NetReportProber(
      std::move(ex), std::move(send_v4), std::move(send_v6), std::move(options)));
}

// Returns true when the datagram answers a pending request. Anything else, including a reply that
// comes after its probe has ended, gives false.
bool NetReportProber::handle_datagram(std::span<const uint8_t> datagram) {
  if (!stun::is_stun_message(datagram)) return false;
  auto res = stun::parse_binding_response(datagram);
  if (!res) return false;
  auto it = pending_.find(res->transaction);
  if (it == pending_.end()) return false;
  auto& p = *it->second;
  // The first reply wins; a duplicate is still claimed but changes neither the address nor the
  // time.
  if (!p.mapped) {
    p.mapped = res->mapped;
    p.rtt = std::chrono::duration_cast<microseconds>(Clock::now() - p.sent_at);
    p.timer.cancel();
  }
  return true;
}

awaitable<void> NetReportProber::stun_probe(const UdpAddr& dest, const SendFn& send,
                                            std::optional<UdpAddr>& mapped,
                                            std::optional<microseconds>& rtt) {
  // An empty send function means this family has no socket; the outputs stay unset.
  if (!send) co_return;
  const auto t = stun::new_transaction_id();
  auto p = std::make_shared<Pending>(ex_);
  // Registered before the first send, so that a reply finds its entry.
  pending_[t] = p;
  const auto request = stun::make_binding_request(t);
  const auto deadline = Clock::now() + options_.timeout;
  auto wait = std::chrono::duration_cast<Clock::duration>(options_.stun_retry);
  // Lost requests are sent again, with growing pauses, until the deadline.
  while (!p->mapped && Clock::now() < deadline) {
    p->sent_at = Clock::now();
    if (!send(dest, request)) break;
    // With a retry pause of 100 ms and a timeout of 1000 ms, requests go out at about 0, 100, 300
    // and 700 ms, and the last wait is cut off at 1000. Nothing suspends between the send and this
    // wait, so on a strand a reply cannot cancel the timer too early.
    p->timer.expires_at(std::min(deadline, Clock::now() + wait));
    co_await p->timer.async_wait(asio::as_tuple(use_awaitable));
    wait *= 2;
  }
  pending_.erase(t);
  mapped = p->mapped;
  rtt = p->rtt;
}

awaitable<void> NetReportProber::probe_one(std::shared_ptr<std::vector<RelayProbeResult>> results,
                                           size_t index) {
  auto self = shared_from_this();
  // This reference stays valid across the suspensions below because the vector is not resized once
  // the probes have started.
  auto& r = (*results)[index];
  relay::ProbeAnswer answer;
  try {
    answer = co_await relay::probe_relay(ex_, r.relay, options_.timeout, options_.extra_ca_pem);
  } catch (const std::exception&) {
    co_return;  // a relay that does not answer has no latency and no STUN
  }
  r.https = answer.latency;
  // Port 0 leaves the relay with its HTTPS latency and no STUN results.
  if (answer.stun_port == 0) co_return;
  // STUN goes to every family the relay's host has, not just the one HTTP used.
  udp::resolver resolver(ex_);
  auto [ec, found] = co_await resolver.async_resolve(
      r.relay.host(), std::to_string(answer.stun_port), asio::as_tuple(use_awaitable));
  if (ec) co_return;
  for (const auto& e : found) {
    auto dest = e.endpoint();
    if (dest.address().is_v4() && !r.stun_dest_v4) r.stun_dest_v4 = dest;
    if (dest.address().is_v6() && !r.stun_dest_v6) r.stun_dest_v6 = dest;
  }
  // Both families at once when the host has both.
  using namespace asio::experimental::awaitable_operators;
  if (r.stun_dest_v4 && r.stun_dest_v6) {
    co_await (stun_probe(*r.stun_dest_v4, send_v4_, r.mapped_v4, r.udp_v4) &&
              stun_probe(*r.stun_dest_v6, send_v6_, r.mapped_v6, r.udp_v6));
  } else if (r.stun_dest_v4) {
    co_await stun_probe(*r.stun_dest_v4, send_v4_, r.mapped_v4, r.udp_v4);
  } else if (r.stun_dest_v6) {
    co_await stun_probe(*r.stun_dest_v6, send_v6_, r.mapped_v6, r.udp_v6);
  }
}

awaitable<std::vector<RelayProbeResult>> NetReportProber::probe_all(std::vector<RelayUrl> relays) {
  auto self = shared_from_this();
  auto results = std::make_shared<std::vector<RelayProbeResult>>();
  for (auto& url : relays) results->push_back(RelayProbeResult{std::move(url)});
  // Counts unfinished probes; the completion handlers decrement it without a lock, relying on ex_
  // to run one at a time.
  auto pending = std::make_shared<size_t>(results->size());
  // Serves as a signal, not a clock: it never expires, and the last probe cancels it. The loop
  // below tests the count before waiting, so an empty relay list returns at once.
  auto all_done = std::make_shared<asio::steady_timer>(ex_, asio::steady_timer::time_point::max());
  for (size_t i = 0; i < results->size(); ++i) {
    asio::co_spawn(ex_, probe_one(results, i),
                   asio::bind_executor(ex_, [pending, all_done](std::exception_ptr) {
                     if (--*pending == 0) all_done->cancel();
                   }));
  }
  while (*pending > 0) co_await all_done->async_wait(asio::as_tuple(use_awaitable));
  co_return std::move(*results);
}

awaitable<NetReport> NetReportProber::run(std::vector<RelayUrl> relays) {
  co_return assemble_net_report(co_await probe_all(std::move(relays)));
}

awaitable<NetReport> probe_network(asio::any_io_executor ex, std::vector<RelayUrl> relays,
                                   NetReportOptions options) {
  auto strand = asio::make_strand(ex);
  auto sockets = std::make_shared<Sockets>(strand);
  boost::system::error_code ec;
  sockets->v4.open(udp::v4(), ec);
  if (!ec) sockets->v4.bind({udp::v4(), 0}, ec);
  if (ec) sockets->v4.close(ec);
  ec = {};
  sockets->v6.open(udp::v6(), ec);
  // Keeps IPv4 traffic off this socket; the option has to be set before the bind.
  if (!ec) sockets->v6.set_option(asio::ip::v6_only(true), ec);
  if (!ec) sockets->v6.bind({udp::v6(), 0}, ec);
  if (ec) sockets->v6.close(ec);

  auto sender = [sockets](udp::socket& s) -> NetReportProber::SendFn {
    // A family that failed to open or bind gets an empty function, which stun_probe skips.
    if (!s.is_open()) return {};
    return [sockets, &s](const UdpAddr& to, std::span<const uint8_t> d) {
      boost::system::error_code e;
      s.send_to(asio::buffer(d.data(), d.size()), to, 0, e);
      return !e;
    };
  };
  auto prober = NetReportProber::create(strand, sender(sockets->v4), sender(sockets->v6), options);
  // Captures nothing and takes its state as parameters, which are copied into the coroutine frame
  // and so outlive this lambda object.
  auto receive = [](std::shared_ptr<Sockets> keep, bool v6,
                    std::shared_ptr<NetReportProber> p) -> awaitable<void> {
    udp::socket& s = v6 ? keep->v6 : keep->v4;
    std::array<uint8_t, 1500> buf;
    udp::endpoint from;
    for (;;) {
      auto [e, n] =
          co_await s.async_receive_from(asio::buffer(buf), from, asio::as_tuple(use_awaitable));
      // Closing the socket ends the loop; other receive errors are ignored and the next datagram
      // is awaited.
      if (e == asio::error::operation_aborted || !s.is_open()) co_return;
      if (!e) p->handle_datagram(std::span<const uint8_t>(buf.data(), n));
    }
  };
  for (bool v6 : {false, true}) {
    if ((v6 ? sockets->v6 : sockets->v4).is_open()) {
      asio::co_spawn(strand, receive(sockets, v6, prober), asio::detached);
    }
  }
  // run_on rather than co_spawn(..., use_awaitable): a cancel of this wait
  // can never outlive the probe.
  auto probes = prober->run(std::move(relays));
  auto report = co_await run_on(strand, std::move(probes));
  // Needed even after the probes are done: the receive loops hold the sockets and the prober until
  // closing ends them.
  auto closing = close_sockets(sockets);
  co_await run_on(strand, std::move(closing));
  co_return report;
}

}  // namespace korva::p2p
