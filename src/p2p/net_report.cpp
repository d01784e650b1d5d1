/*
 * Turns a network report into one line of text, with optional values written as Some(..) or None.
 */
#include "p2p/net_report.hpp"

#include <fmt/format.h>

namespace korva::p2p {

namespace {

// None means not known, which differs from Some(false), a measured no.
std::string opt_bool(const std::optional<bool>& b) {
  return b ? fmt::format("Some({})", *b) : std::string("None");
}

std::string opt_addr(const std::optional<UdpAddr>& a) {
  return a ? "Some(" + format_socket_addr(*a) + ")" : std::string("None");
}

}  // namespace

std::string NetReport::latencies_text() const {
  // With no latencies the result is "[]".
  std::string out = "[";
  for (size_t i = 0; i < relay_latencies.size(); ++i) {
    const auto& l = relay_latencies[i];
    if (i) out += ", ";
    // The duration is converted to fractional milliseconds before rounding to one decimal:
    // 12345678 ns prints as 12.3ms.
    out += fmt::format("{}: {} {:.1f}ms", l.probe, l.relay.str(),
                       std::chrono::duration<double, std::milli>(l.latency).count());
  }
  return out + "]";
}

std::string NetReport::text() const {
  // Doubled braces are fmt's escape for literal ones; the values must stay in the order of the
  // placeholders.
  return fmt::format(
      "NetReport {{ udp_v4: {}, udp_v6: {}, mapping_varies_by_dest_v4: {}, "
      "mapping_varies_by_dest_v6: {}, preferred_relay: {}, relay_latencies: {}, global_v4: {}, "
      "global_v6: {}, captive_portal: {} }}",
      udp_v4, udp_v6, opt_bool(mapping_varies_by_dest_v4), opt_bool(mapping_varies_by_dest_v6),
      preferred_relay ? "Some(" + preferred_relay->str() + ")" : std::string("None"),
      latencies_text(), opt_addr(global_v4), opt_addr(global_v6), opt_bool(captive_portal));
}

}  // namespace korva::p2p
