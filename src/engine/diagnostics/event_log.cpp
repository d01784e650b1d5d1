/*
 * Writes an endpoint's address and network report changes as output lines until both watches have
 * closed. event_log_source wraps the endpoint in three callbacks, and the loop works through those
 * alone: it subscribes, prints one snapshot, then waits on the open watches and prints what
 * changed. A separate check warns when a ticket lists more addresses than will be dialled.
 */
#include "engine/diagnostics/event_log.hpp"

#include <fmt/format.h>

#include <variant>

#include "core/output.hpp"
#include "p2p/ticket.hpp"

namespace korva::engine::diagnostics {

namespace {

constexpr std::string_view kEndpointSnapshotLine = "endpoint snapshot: ";
constexpr std::string_view kAddressLine = "[endpoint +{:.2f}s] candidate addresses: {}";
constexpr std::string_view kReportLine = "[endpoint +{:.2f}s] net_report update: {}";

// The steady clock keeps the offsets from jumping when the system time is set.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One wait on a watch. The result is kept even when the wait finished while
// being cancelled by the other stream's delivery, so no change is lost.
struct WatchWait {
  bool done = false;
  bool changed = false;
};

template <class T>
Task<void> wait_change(WatchReceiver<T>& rx, WatchWait& out) {
  // The loop takes false to mean that this watch has ended.
  out.changed = co_await rx.changed();
  out.done = true;
}

std::string report_text(const std::optional<p2p::NetReport>& report) {
  return report ? "Some(" + report->text() + ")" : std::string("None");
}

}  // namespace

std::string endpoint_addr_text(const p2p::EndpointAddr& addr) {
  std::string out = "EndpointAddr { id: " + addr.id.to_hex() + ", addrs: [";
  bool first = true;
  for (const auto& t : addr.addrs) {
    if (!first) out += ", ";
    first = false;
    out += p2p::debug_text(t);
  }
  return out + "] }";
}

void note_dial_limit(const p2p::EndpointAddr& ticket) {
  const auto dial = p2p::dial_addrs(ticket);
  if (dial.left_out == 0) return;
  // With 16 addresses kept and 4 left out, the line says 20 listed, 16 dialled and 4 left out.
  emit_output_line(
      fmt::format("WARNING: the ticket lists {} direct addresses; dialling {} of them, {} left out",
                  dial.addrs.size() + dial.left_out, dial.addrs.size(), dial.left_out));
}

EventLogSource event_log_source(std::shared_ptr<p2p::Endpoint> endpoint) {
  EventLogSource s;
  // Each callback holds its own shared pointer, so the endpoint lives at least as long as the
  // source.
  s.current_addr = [endpoint] { return endpoint->addr(); };
  s.subscribe_addr = [endpoint] { return endpoint->addr_updates(); };
  s.subscribe_report = [endpoint] { return endpoint->net_report_updates(); };
  return s;
}

Task<void> endpoint_event_log(EventLogSource source) {
  const auto start = std::chrono::steady_clock::now();
  // Both subscriptions come before the snapshot, so a change between the two steps is not missed.
  auto addrs = source.subscribe_addr();
  auto reports = source.subscribe_report();
  emit_output_line(std::string(kEndpointSnapshotLine) + endpoint_addr_text(source.current_addr()));

  bool addrs_open = true;
  bool reports_open = true;
  while (addrs_open || reports_open) {
    // Fresh for each round: a wait that did not finish leaves `done` false, and its watch then
    // stays open and prints nothing.
    WatchWait addr;
    WatchWait report;
    if (addrs_open && reports_open) {
      // Throws only when this task is cancelled, which ends it silently.
      co_await race(wait_change(addrs, addr), wait_change(reports, report));
    } else if (addrs_open) {
      co_await wait_change(addrs, addr);
    } else {
      co_await wait_change(reports, report);
    }
    // A finished wait without a change closes that watch. The other is then awaited alone, since
    // racing against an ended watch would return at once each time.
    if (addr.done) addrs_open = addr.changed;
    if (report.done) reports_open = report.changed;
    const bool addr_changed = addr.done && addr.changed;
    const bool report_changed = report.done && report.changed;
    if (addr_changed) {
      emit_output_line(
          fmt::format(kAddressLine, seconds_since(start), endpoint_addr_text(addrs.borrow())));
    }
    if (report_changed) {
      emit_output_line(
          fmt::format(kReportLine, seconds_since(start), report_text(reports.borrow())));
    }
  }
}

Task<void> endpoint_event_log(std::shared_ptr<p2p::Endpoint> endpoint) {
  return endpoint_event_log(event_log_source(std::move(endpoint)));
}

}  // namespace korva::engine::diagnostics
