/*
 * Gives UPnP, PCP and NAT-PMP results one common face. Mapping and MappingError each hold a
 * variant, and their methods visit it to read the address, renewal time or text of whichever
 * protocol is inside. Error text comes in two forms: chain() lists messages from the outermost
 * cause inwards, while debug_alt() nests the causes in a single string together with their
 * metadata. The functions keep no shared state.
 */
#include "portmap/mapping.hpp"

#include <fmt/format.h>

namespace korva::portmap {
namespace {

// Writes two lowercase digits per byte, keeping leading zeros, so byte 0x0a becomes "0a" and the
// length is twice the nonce size.
std::string hex(const PcpNonce& n) {
  std::string s;
  for (auto c : n) s += fmt::format("{:02x}", c);
  return s;
}

// Merges several lambdas into one visitor by inheriting their call operators. std::visit then
// picks the lambda by the alternative's type, and an alternative without a matching lambda fails
// to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduction guide that lets Overload{...} be written without naming the lambda types.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string UpnpGateway::url() const {
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return fmt::format("http://{}:{}{}", host, port, control_path);
}

const char* UpnpError::display() const noexcept {
  switch (kind) {
    case Kind::ZeroExternalPort:
      return "Zero external port";
    case Kind::NotIpv4:
      return "igd device's external ip is ipv6";
    case Kind::RemovePort:
      return "Remove Port";
    case Kind::Search:
      return "Search";
    case Kind::GetExternalIp:
      return "Get external IP";
    case Kind::AddAnyPort:
      return "Add any port";
    case Kind::Io:
      return "IO";
  }
  // Reached only if kind holds a value outside the enumerators. With no default label, compilers
  // can warn when a new kind is not handled above.
  return "";
}

const char* UpnpError::name() const noexcept {
  switch (kind) {
    case Kind::ZeroExternalPort:
      return "ZeroExternalPort";
    case Kind::NotIpv4:
      return "NotIpv4";
    case Kind::RemovePort:
      return "RemovePort";
    case Kind::Search:
      return "Search";
    case Kind::GetExternalIp:
      return "GetExternalIp";
    case Kind::AddAnyPort:
      return "AddAnyPort";
    case Kind::Io:
      return "Io";
  }
  return "";
}

// The kind's own message comes first, followed by the client text and the I/O message when those
// are present.
std::vector<std::string> UpnpError::chain() const {
  std::vector<std::string> out{display()};
  if (client) out.push_back(client->text);
  if (io) out.push_back(io->display());
  return out;
}

// Unlike chain(), this shows at most one source: client text wins over an I/O error, and with
// neither only the metadata is printed. The client text is put between quotes without escaping.
std::string UpnpError::debug_alt() const {
  if (client) {
    return fmt::format("{} {{ source: \"{}\", meta: {} }}", name(), client->text,
                       render_meta(meta));
  }
  if (io) {
    return fmt::format("{} {{ source: {}, meta: {} }}", name(), io->debug_alt(), render_meta(meta));
  }
  return fmt::format("{} {{ meta: {} }}", name(), render_meta(meta));
}

std::string to_string(const ExternalAddress& a) {
  return fmt::format("{}:{}", a.ip.to_string(), a.port);
}

// The three records name their external address differently; this brings them to one address and
// port pair.
ExternalAddress Mapping::external() const {
  return std::visit(Overload{
                        [](const UpnpMapping& m) {
                          return ExternalAddress{m.external_ip, m.external_port};
                        },
                        [](const PcpMapping& m) {
                          return ExternalAddress{m.external_address, m.external_port};
                        },
                        [](const NatPmpMapping& m) {
                          return ExternalAddress{m.external_addr, m.external_port};
                        },
                    },
                    record);
}

// The UPnP record already stores half its lifetime, while the other two store the full value and
// are halved here. The division is integral: 7200 gives 3600 and 1 gives 0.
std::chrono::seconds Mapping::half_lifetime() const {
  return std::visit(
      Overload{
          [](const UpnpMapping& m) { return m.half_lifetime; },
          [](const PcpMapping& m) { return std::chrono::seconds(m.lifetime_seconds / 2); },
          [](const NatPmpMapping& m) { return std::chrono::seconds(m.lifetime_seconds / 2); },
      },
      record);
}

const char* Mapping::kind_name() const {
  // The numbers are positions in the record variant, so reordering its alternatives changes the
  // names returned here.
  switch (record.index()) {
    case 0:
      return "Upnp";
    case 1:
      return "Pcp";
    default:
      return "NatPmp";
  }
}

std::string Mapping::debug() const {
  std::string inner = std::visit(
      Overload{
          [](const UpnpMapping& m) {
            return fmt::format(
                "Mapping {{ protocol: {}, gateway: {}, external_ip: {}, external_port: {}, "
                "half_lifetime: {}s }}",
                to_string(m.protocol), m.gateway.url(), m.external_ip.to_string(), m.external_port,
                m.half_lifetime.count());
          },
          [](const PcpMapping& m) {
            return fmt::format(
                "Mapping {{ protocol: {}, local_ip: {}, local_port: {}, gateway: {}, "
                "external_port: {}, external_address: {}, lifetime_seconds: {}, nonce: {} }}",
                debug_name(m.protocol), m.local_ip.to_string(), m.local_port, m.gateway.to_string(),
                m.external_port, m.external_address.to_string(), m.lifetime_seconds, hex(m.nonce));
          },
          [](const NatPmpMapping& m) {
            return fmt::format(
                "Mapping {{ local_ip: {}, local_port: {}, gateway: {}, external_port: {}, "
                "external_addr: {}, lifetime_seconds: {} }}",
                m.local_ip.to_string(), m.local_port, m.gateway.to_string(), m.external_port,
                m.external_addr.to_string(), m.lifetime_seconds);
          },
      },
      record);
  return fmt::format("{}({})", kind_name(), inner);
}

std::string debug_option(const std::optional<Mapping>& m) {
  return m ? fmt::format("Some({})", m->debug()) : std::string("None");
}

// Each factory sets kind together with the matching source alternative, which keeps the two in
// step.
MappingError MappingError::upnp(UpnpError e, Meta m) { return {Kind::Upnp, std::move(e), m}; }
MappingError MappingError::pcp(PcpError e, Meta m) { return {Kind::Pcp, std::move(e), m}; }
MappingError MappingError::nat_pmp(NatPmpError e, Meta m) {
  return {Kind::NatPmp, std::move(e), m};
}

const char* MappingError::display() const noexcept {
  switch (kind) {
    case Kind::Upnp:
      return "UPnP mapping failed";
    case Kind::Pcp:
      return "PCP mapping failed";
    case Kind::NatPmp:
      return "NAT-PMP mapping failed";
  }
  return "";
}

std::vector<std::string> MappingError::chain() const {
  std::vector<std::string> out{display()};
  // One generic lambda serves all three error types because each offers chain(). The inner
  // messages go after this error's own.
  auto inner = std::visit([](const auto& e) { return e.chain(); }, source);
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

std::string MappingError::debug_alt() const {
  // Indexed by the numeric value of Kind, so the names must stay in the enum's order.
  static constexpr const char* kNames[] = {"Upnp", "Pcp", "NatPmp"};
  return fmt::format("{} {{ source: {}, meta: {} }}", kNames[static_cast<int>(kind)],
                     std::visit([](const auto& e) { return e.debug_alt(); }, source),
                     render_meta(meta));
}

}  // namespace korva::portmap
