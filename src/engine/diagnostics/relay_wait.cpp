/*
 * Runs the start-up checks one after another and prints what they find: the network snapshot,
 * then, with relays enabled, the wait for the relay and the NAT report. Each step waits for its
 * event against a limit of its own and goes on either way, so the limits add up, to 70 s with the
 * defaults. The steps see the endpoint only through the two callables of RelayWaitSource.
 */
#include "engine/diagnostics/relay_wait.hpp"

#include <fmt/format.h>

#include <variant>

#include "core/output.hpp"
#include "core/quoted.hpp"
#include "engine/diagnostics/network_snapshot.hpp"
#include "p2p/addr.hpp"

namespace korva::engine::diagnostics {

namespace {

constexpr std::string_view kConnectingLine = "connecting to the relay network...";
constexpr std::string_view kOnlineLine = "online.";
constexpr std::string_view kRelayWarningLine =
    "WARNING: relay not online after 30s; cause unknown - continuing anyway";
constexpr std::string_view kNatTimedOutLine = "NAT report: timed out after 20s (continuing)";
constexpr std::string_view kNatHeader = "--- NAT report ---";
constexpr std::string_view kNatUdpLine = "  UDP: v4={} v6={} | global addr: v4={} v6={}";
constexpr std::string_view kNatRelayLine = "  preferred relay: {}";
constexpr std::string_view kNatLatencyLine = "  relay latencies: {}";
constexpr std::string_view kMappingUnknown = " mapping behavior: unknown";
constexpr std::string_view kMappingFixed =
    " observed mapping is endpoint-independent; inbound filtering untested";
constexpr std::string_view kMappingVaries =
    " observed mapping VARIES across probed destinations; filtering untested";
constexpr std::string_view kNatFooter = "------------------";

std::string optional_addr(const std::optional<p2p::UdpAddr>& addr) {
  return addr ? "Some(" + p2p::format_socket_addr(*addr) + ")" : std::string("None");
}

// Three states, not two: an empty value means the behavior is not known, which is not the same as
// false. The constants start with a space, giving for example "  IPv4 mapping behavior: unknown".
std::string mapping_line(std::string_view family, const std::optional<bool>& varies) {
  std::string line = "  " + std::string(family);
  if (!varies) return line + std::string(kMappingUnknown);
  return line + std::string(*varies ? kMappingVaries : kMappingFixed);
}

// The report once there is one; none when the endpoint closed without one.
Task<std::optional<p2p::NetReport>> first_report(
    WatchReceiver<std::optional<p2p::NetReport>>& reports) {
  for (;;) {
    // Looks before it waits, so a report that is already there is not missed; it looks again after
    // each change because a change may still carry no report.
    auto report = reports.borrow();
    if (report) co_return report;
    if (!co_await reports.changed()) co_return std::nullopt;
  }
}

}  // namespace

RelayWaitSource relay_wait_source(std::shared_ptr<p2p::Endpoint> endpoint) {
  RelayWaitSource s;
  // Each closure shares ownership, keeping the endpoint alive as long as the source or a copy of
  // it exists.
  s.online = [endpoint] { return endpoint->online(); };
  s.subscribe_report = [endpoint] { return endpoint->net_report_updates(); };
  return s;
}

std::vector<std::string> nat_report_lines(const p2p::NetReport& report) {
  const std::string relay =
      report.preferred_relay
          ? "Some(RelayUrl(" + korva::quoted(report.preferred_relay->str()) + "))"
          : std::string("None");
  // The order is the printed order, and the two mapping lines are there even when nothing is known
  // of a family.
  return {
      std::string(kNatHeader),
      fmt::format(kNatUdpLine, report.udp_v4, report.udp_v6, optional_addr(report.global_v4),
                  optional_addr(report.global_v6)),
      fmt::format(kNatRelayLine, relay),
      fmt::format(kNatLatencyLine, report.latencies_text()),
      mapping_line("IPv4", report.mapping_varies_by_dest_v4),
      mapping_line("IPv6", report.mapping_varies_by_dest_v6),
      std::string(kNatFooter),
  };
}

Task<void> wait_for_relay(RelayWaitSource source, std::chrono::milliseconds limit) {
  emit_output_line(kConnectingLine);
  bool online = false;
  try {
    auto first = co_await race(source.online(), sleep_for(limit));
    // Index 0 is the online wait; the sleep finishing first, or an exception, leaves `online`
    // false.
    online = first.index() == 0;
  } catch (const std::exception&) {
    // The online wait has no error of its own; treat one as "not online".
  }
  emit_output_line(online ? kOnlineLine : kRelayWarningLine);
}

Task<void> print_nat_report(RelayWaitSource source, std::chrono::milliseconds limit) {
  auto reports = source.subscribe_report();
  // A report that is already in makes the race and its timer unnecessary.
  std::optional<p2p::NetReport> report = reports.borrow();
  if (!report) {
    auto first = co_await race(first_report(reports), sleep_for(limit));
    // Winning the race can still bring an empty report, when the stream ended first, so the check
    // below tests the report and not which side won.
    if (first.index() == 0) report = std::move(std::get<0>(first));
  }
  if (!report) {
    emit_output_line(kNatTimedOutLine);
    co_return;
  }
  for (const auto& line : nat_report_lines(*report)) emit_output_line(line);
}

Task<void> run_startup_diagnostics(RelayWaitSource source, bool relays_disabled,
                                   StartupLimits limits) {
  // Comes before the relay test, so the snapshot is printed with relays disabled as well.
  co_await collect_network_diagnostics(limits.network_snapshot);
  if (relays_disabled) co_return;
  // Copied rather than moved, as the NAT report needs the same source afterwards.
  co_await wait_for_relay(source, limits.relay);
  co_await print_nat_report(source, limits.nat_report);
}

Task<void> run_startup_diagnostics(std::shared_ptr<p2p::Endpoint> endpoint, bool relays_disabled) {
  return run_startup_diagnostics(relay_wait_source(std::move(endpoint)), relays_disabled,
                                 StartupLimits{});
}

}  // namespace korva::engine::diagnostics
