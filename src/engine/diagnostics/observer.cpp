/*
 * Watches one connection's paths and prints what becomes of them. The observer loop wakes on a
 * path update or a timer tick and renders the path list as one text, printed as a path line when
 * it differs from the last one and as a heartbeat otherwise; a tick adds a health line for the
 * selected path. Rendering also brings the shared PathSummary up to date, so the text and the
 * summary come from the same list. The loop ends when the update stream does, with a closing line
 * that gives the reason.
 */
#include "engine/diagnostics/observer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>
#include <vector>

#include "core/output.hpp"
#include "lines/lines.hpp"
#include "p2p/addr.hpp"

namespace korva::engine::diagnostics {

namespace {

constexpr std::string_view kNoPaths = "no paths yet";
constexpr std::string_view kElementSeparator = " | ";
constexpr std::string_view kStartLine = "connection observer: id={} peer={} side={}";
constexpr std::string_view kEndLine = "connection observer ended: id={} reason={}";
constexpr std::string_view kHeartbeatLine =
    "{} path heartbeat: conn={} current_direct={} ever_direct={} {}";
constexpr std::string_view kHealthLine =
    "{} selected path health: conn={} path_id={} remote={} direct={} rtt_ms={} sample={} "
    "sent_packets={} lost_packets={} loss_pct={:.1f}% sent_bytes={} lost_bytes={} "
    "tx_udp_bytes={} rx_udp_bytes={} stream_frames={} cwnd={} bandwidth_estimate_bps={} "
    "congestion_events={} black_holes={}";

uint64_t millis(std::chrono::nanoseconds d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Growth of a counter, held at 0 when it reads lower than before; a plain unsigned 5 - 8 would
// wrap to a number near 2^64.
uint64_t delta(uint64_t now, uint64_t before) { return now < before ? 0 : now - before; }

std::string address_part(const p2p::TransportAddr& addr) {
  if (const auto* r = std::get_if<p2p::RelayUrl>(&addr)) return "RELAY " + r->str();
  if (const auto* u = std::get_if<p2p::UdpAddr>(&addr)) {
    return "DIRECT " + p2p::format_socket_addr(*u);
  }
  return "OTHER " + p2p::debug_text(addr);
}

std::chrono::nanoseconds since(Instant start) { return std::chrono::steady_clock::now() - start; }

// What one wait of the observer brought; both may have come at once.
struct Wake {
  // Kept apart from update_changed: done without changed means the stream ended, while not done
  // means the tick came first.
  bool update_done = false;
  bool update_changed = false;
  bool ticked = false;
};

// Kept even when it finished while the timer's tick cancelled it.
Task<void> wait_update(WatchReceiver<p2p::PathList>& rx, Wake& wake) {
  // Nothing suspends between this await and the two flags, so a cancelled wait leaves update_done
  // false and never half a result.
  wake.update_changed = co_await rx.changed();
  wake.update_done = true;
}

Task<void> wait_tick(Instant when, Wake& wake) {
  const auto now = std::chrono::steady_clock::now();
  // A tick already due does not sleep at all, which covers the first tick and those that fell
  // behind.
  if (when > now) co_await sleep_for(when - now);
  wake.ticked = true;
}

}  // namespace

std::string observer_stamp(std::chrono::nanoseconds elapsed) {
  return fmt::format("[{:7.2f}s]", std::chrono::duration<double>(elapsed).count());
}

std::string format_connection_paths(const p2p::PathList& list, PathSummary& summary) {
  // Worked out afresh for each list, whereas any_direct and ever_direct only ever go from false to
  // true here.
  summary.current_direct = false;
  std::vector<std::string> elements;
  for (const auto& path : list.paths) {
    const bool selected = list.selected && *list.selected == path.id;
    // The first relay path with a round trip of at least 1 ms is recorded: 0.6 ms truncates to 0,
    // which still means "not recorded", so a later call tries again.
    if (path.is_relay() && summary.first_relay_rtt_ms == 0) {
      summary.first_relay_rtt_ms = millis(path.stats.rtt);
    }
    // A listed direct path is enough for any_direct; the other two flags need it to be the
    // selected one.
    if (path.is_direct()) {
      summary.any_direct = true;
      if (selected) {
        summary.current_direct = true;
        summary.ever_direct = true;
      }
    }
    elements.push_back(fmt::format("{} rtt {}ms{}", address_part(path.remote),
                                   millis(path.stats.rtt), selected ? " *" : ""));
    if (selected) elements.push_back("local=" + path.local);
  }
  if (elements.empty()) return std::string(kNoPaths);
  return fmt::format("{}", fmt::join(elements, kElementSeparator));
}

std::optional<std::string> selected_path_health(const p2p::PathList& list, uint64_t stable_id,
                                                std::chrono::nanoseconds elapsed,
                                                std::optional<HealthSample>& previous) {
  const p2p::PathInfo* path = list.selected_path();
  if (!path) {
    // Without a selected path the comparison is dropped, so the next one starts from a baseline
    // even if it is the same path as before.
    previous.reset();
    return std::nullopt;
  }
  const auto& s = path->stats;
  HealthSample now{p2p::path_id_text(path->id),
                   s.sent_packets,
                   s.lost_packets,
                   s.sent_bytes,
                   s.lost_bytes,
                   s.tx_udp_bytes,
                   s.rx_udp_bytes,
                   s.stream_frames};
  // `shown` goes into the line, `now` keeps the raw totals. A baseline shows totals, a delta the
  // growth since the last sample of the same path: 1000 then 1500 packets sent and 10 then 20 lost
  // print as 500 and 10, a loss of 2.0%.
  HealthSample shown = now;
  std::string_view kind = "baseline";
  if (previous && previous->key == now.key) {
    kind = "delta";
    shown.sent_packets = delta(now.sent_packets, previous->sent_packets);
    shown.lost_packets = delta(now.lost_packets, previous->lost_packets);
    shown.sent_bytes = delta(now.sent_bytes, previous->sent_bytes);
    shown.lost_bytes = delta(now.lost_bytes, previous->lost_bytes);
    shown.tx_udp_bytes = delta(now.tx_udp_bytes, previous->tx_udp_bytes);
    shown.rx_udp_bytes = delta(now.rx_udp_bytes, previous->rx_udp_bytes);
    shown.stream_frames = delta(now.stream_frames, previous->stream_frames);
  }
  // An idle interval has no packets to divide by and counts as no loss.
  const double loss_pct = shown.sent_packets == 0
                              ? 0.0
                              : static_cast<double>(shown.lost_packets) * 100.0 /
                                    static_cast<double>(shown.sent_packets);
  const std::string bandwidth = s.bandwidth_estimate_bps
                                    ? fmt::format("Some({})", *s.bandwidth_estimate_bps)
                                    : std::string("None");
  // Only the seven sampled counters are differences in a delta line; rtt, cwnd, bandwidth,
  // congestion events and black holes are printed as the path reports them now.
  std::string line = fmt::format(
      kHealthLine, observer_stamp(elapsed), stable_id, now.key, p2p::debug_text(path->remote),
      path->is_direct(), millis(s.rtt), kind, shown.sent_packets, shown.lost_packets, loss_pct,
      shown.sent_bytes, shown.lost_bytes, shown.tx_udp_bytes, shown.rx_udp_bytes,
      shown.stream_frames, s.cwnd, bandwidth, s.congestion_events, s.black_holes);
  // Stores the totals, not the differences, since the next delta is taken against them. Moved only
  // after the line has used now.key.
  previous = std::move(now);
  return line;
}

ObservedConnection observe(const p2p::Connection& connection) {
  ObservedConnection o;
  // The identity is read once here; close reason and paths are asked of the connection anew at
  // each call.
  o.stable_id = connection.stable_id();
  o.peer_hex = connection.remote_id().to_hex();
  o.side = std::string(p2p::side_text(connection.side()));
  o.close_reason_text = [connection]() -> std::optional<std::string> {
    auto reason = connection.close_reason();
    if (!reason) return std::nullopt;
    return reason->text();
  };
  o.current_paths = [connection] { return connection.paths(); };
  o.subscribe_paths = [connection] { return connection.path_updates(); };
  return o;
}

Task<void> connection_observer(ObservedConnection connection, Instant start,
                               std::shared_ptr<PathSummary> summary,
                               std::chrono::milliseconds period) {
  auto updates = connection.subscribe_paths();
  // Due at once, so the first health line does not wait a whole period.
  Instant next_tick = std::chrono::steady_clock::now();
  std::string last_description;
  // Set together with first_direct_ms, so this observer writes that time once; heartbeats print
  // this flag as ever_direct.
  bool direct_recorded = false;
  std::optional<HealthSample> previous_health;

  emit_output_line(
      fmt::format(kStartLine, connection.stable_id, connection.peer_hex, connection.side));
  auto describe = [&](const p2p::PathList& list) {
    const std::string description = format_connection_paths(list, *summary);
    if (!direct_recorded && summary->current_direct) {
      // 0 means "not yet": an upgrade within the first millisecond counts as 1.
      summary->first_direct_ms = std::max<uint64_t>(1, millis(since(start)));
      direct_recorded = true;
    }
    // The text holds round trips in whole milliseconds, so 48 to 49 ms is a new path line while
    // 48.2 to 48.7 ms is not. An update that leaves the text as it was prints a heartbeat too, not
    // just a tick.
    if (description != last_description) {
      emit_output_line(lines::format_path_line(observer_stamp(since(start)), description));
      last_description = description;
    } else {
      emit_output_line(fmt::format(kHeartbeatLine, observer_stamp(since(start)),
                                   connection.stable_id, summary->current_direct.load(),
                                   direct_recorded, description));
    }
  };

  for (;;) {
    Wake wake;
    // The race's own result is ignored: both waits may have finished, and the flags in `wake` tell
    // that. The update is then handled before the tick.
    co_await race(wait_update(updates, wake), wait_tick(next_tick, wake));
    if (wake.update_done) {
      // The stream's end returns before the tick is looked at, so no heartbeat or health line
      // follows the closing line.
      if (!wake.update_changed) {
        auto reason = connection.close_reason_text();
        emit_output_line(fmt::format(kEndLine, connection.stable_id,
                                     reason ? "Some(" + *reason + ")" : std::string("None")));
        co_return;
      }
      describe(updates.borrow());
    }
    if (wake.ticked) {
      // Counted from the last due time, not from now, so delays do not add up: a tick handled at
      // 10.3 s is still followed by one due at 20 s. After a long stall the missed ticks run one
      // after another.
      next_tick += period;
      // One list serves both lines, so the path text and the health sample describe the same
      // moment.
      const p2p::PathList list = connection.current_paths();
      describe(list);
      if (auto health =
              selected_path_health(list, connection.stable_id, since(start), previous_health)) {
        emit_output_line(*health);
      }
    }
  }
}

Task<void> connection_observer(p2p::Connection connection, Instant start,
                               std::shared_ptr<PathSummary> summary) {
  // Not a coroutine itself: `connection` ends when this returns, and the task lives on the copies
  // held by observe's closures.
  return connection_observer(observe(connection), start, std::move(summary));
}

}  // namespace korva::engine::diagnostics
