/*
 * Turns peer addresses between their text, JSON and in-memory forms, and tells which socket
 * addresses are no use to send to. The JSON and the log text share one socket address formatter,
 * so an address is spelled the same in both. from_json parses the whole text while watching for
 * repeated keys, then hands each array element to transport_from_json and puts the results in a
 * set ordered by TransportAddrLess. to_json walks that set, so its output order comes from the
 * comparison, not from insertion. Nothing here keeps state between calls.
 */
#include "p2p/addr.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/url.hpp"

namespace korva::p2p {

namespace {

using nlohmann::json;

// URL parsers in browsers drop surrounding spaces and control bytes too.
std::string_view trim_controls_and_spaces(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// For an unsigned type from_chars takes digits only, with no sign or leading space, and fails on
// overflow: "65535" passes, "65536" does not. Comparing `end` with the end of the text refuses
// leftovers such as "80x".
bool parse_port(std::string_view text, uint16_t& port) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size();
}

// Same rule as parse_port at 32 bits, so "4294967295" is the largest value taken.
bool parse_u32(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

UdpAddr plain_addr(const UdpAddr& addr) {
  // The family is tested first because to_v6() throws on an IPv4 address.
  if (addr.address().is_v6() && addr.address().to_v6().is_v4_mapped()) {
    return UdpAddr(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped,
                                                    addr.address().to_v6()),
                   addr.port());
  }
  return addr;
}

bool is_unusable_addr(const UdpAddr& addr,
                      std::span<const boost::asio::ip::address_v4> subnet_broadcasts) {
  const UdpAddr a = plain_addr(addr);
  const auto ip = a.address();
  if (a.port() == 0 || ip.is_unspecified() || ip.is_multicast()) return true;
  // IPv6 has no broadcast addresses, so the port, unspecified and multicast tests above settle it.
  if (!ip.is_v4()) return false;
  const auto v4 = ip.to_v4();
  return v4 == boost::asio::ip::address_v4::broadcast() ||
         std::find(subnet_broadcasts.begin(), subnet_broadcasts.end(), v4) !=
             subnet_broadcasts.end();
}

// Stores what Url prints, not the text that came in; comparing and sorting by text_ depend on
// that.
RelayUrl RelayUrl::parse(std::string_view text) {
  try {
    return RelayUrl(Url(trim_controls_and_spaces(text)).to_string());
  } catch (const std::exception& e) {
    throw Error::wrap("invalid relay URL", e);
  }
}

std::optional<RelayUrl> RelayUrl::try_parse(std::string_view text) noexcept {
  try {
    // The reason for a failure is dropped here; callers that want to show it use parse().
    return parse(text);
  } catch (...) {
    return std::nullopt;
  }
}

// The parts are not cached: scheme(), host() and port() each parse text_ again, so keep the result
// when it is needed often.
std::string RelayUrl::scheme() const { return Url(text_).scheme(); }

std::string RelayUrl::host() const { return Url(text_).host(); }

uint16_t RelayUrl::port() const { return Url(text_).port().value_or(0); }

bool TransportAddrLess::operator()(const TransportAddr& a, const TransportAddr& b) const {
  // Past this line both sides hold the same alternative, so std::get on `b` matches whatever was
  // found in `a`. Two addresses of which neither sorts first count as the same set entry.
  if (a.index() != b.index()) return a.index() < b.index();
  if (const auto* ra = std::get_if<RelayUrl>(&a)) return ra->str() < std::get<RelayUrl>(b).str();
  if (const auto* ua = std::get_if<UdpAddr>(&a)) {
    const auto& ub = std::get<UdpAddr>(b);
    // asio orders addresses by family (v4 first), then value, then scope id.
    if (ua->address() != ub.address()) return ua->address() < ub.address();
    return ua->port() < ub.port();
  }
  return std::get<CustomAddr>(a) < std::get<CustomAddr>(b);
}

std::string format_socket_addr(const UdpAddr& addr) {
  const auto ip = addr.address();
  if (ip.is_v4()) return ip.to_v4().to_string() + ":" + std::to_string(addr.port());
  auto v6 = ip.to_v6();
  const auto scope = v6.scope_id();
  // Print the scope numerically; asio would resolve it to an interface name.
  char buf[INET6_ADDRSTRLEN];
  auto bytes = v6.to_bytes();
  if (!inet_ntop(AF_INET6, bytes.data(), buf, sizeof(buf))) buf[0] = '\0';
  std::string out = "[";
  out += buf;
  // Scope 0 means no scope and is left out. fe80::1 with scope 3 and port 5 gives "[fe80::1%3]:5",
  // which parse_socket_addr reads back to the same address.
  if (scope != 0) out += "%" + std::to_string(scope);
  out += "]:" + std::to_string(addr.port());
  return out;
}

std::optional<UdpAddr> parse_socket_addr(std::string_view text) noexcept {
  uint16_t port = 0;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // The length test must come before text[close + 1], or "[::1]" would be read past its end. In
    // "[::1]:5" `close` is 4, so the port text starts at 6 and the inner part is the 3 characters
    // from 1.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    if (!parse_port(text.substr(close + 2), port)) return std::nullopt;
    auto inner = text.substr(1, close - 1);
    uint32_t scope = 0;
    if (auto pct = inner.find('%'); pct != std::string_view::npos) {
      // Only a decimal scope is taken: "%3" works, while an interface name such as "%eth0" or a
      // bare "%" makes the whole address malformed.
      if (!parse_u32(inner.substr(pct + 1), scope)) return std::nullopt;
      inner = inner.substr(0, pct);
    }
    std::string host(inner);
    unsigned char raw[16];
    if (inet_pton(AF_INET6, host.c_str(), raw) != 1) return std::nullopt;
    boost::asio::ip::address_v6::bytes_type bytes;
    // inet_pton writes network byte order, which is also the order of bytes_type, so no swapping
    // is needed.
    std::copy(std::begin(raw), std::end(raw), bytes.begin());
    return UdpAddr(boost::asio::ip::address_v6(bytes, scope), port);
  }
  // The last colon splits off the port. IPv6 without brackets, such as "::1:5", leaves "::1" as
  // the host, which inet_pton refuses for AF_INET.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || !parse_port(text.substr(colon + 1), port)) {
    return std::nullopt;
  }
  std::string host(text.substr(0, colon));
  unsigned char raw[4];
  if (inet_pton(AF_INET, host.c_str(), raw) != 1) return std::nullopt;
  boost::asio::ip::address_v4::bytes_type bytes{raw[0], raw[1], raw[2], raw[3]};
  return UdpAddr(boost::asio::ip::address_v4(bytes), port);
}

std::string debug_text(const TransportAddr& addr) {
  if (const auto* r = std::get_if<RelayUrl>(&addr)) return "Relay(" + r->str() + ")";
  if (const auto* u = std::get_if<UdpAddr>(&addr)) return "Ip(" + format_socket_addr(*u) + ")";
  const auto& c = std::get<CustomAddr>(addr);
  std::string out = "Custom(" + std::to_string(c.id) + ", [";
  for (size_t i = 0; i < c.data.size(); ++i) {
    if (i) out += ", ";
    // to_string widens the uint8_t to int, so the byte 65 is printed as 65 and not as a letter.
    out += std::to_string(c.data[i]);
  }
  return out + "])";
}

std::vector<RelayUrl> EndpointAddr::relay_urls() const {
  std::vector<RelayUrl> out;
  for (const auto& a : addrs) {
    if (const auto* r = std::get_if<RelayUrl>(&a)) out.push_back(*r);
  }
  return out;
}

std::vector<UdpAddr> EndpointAddr::ip_addrs() const {
  std::vector<UdpAddr> out;
  for (const auto& a : addrs) {
    if (const auto* u = std::get_if<UdpAddr>(&a)) out.push_back(*u);
  }
  return out;
}

std::string EndpointAddr::to_json() const {
  // Built by hand so the key order and the absence of white space are fixed.
  std::string out;
  out.reserve(128);
  out += "{\"id\":\"";
  out += id.to_hex();
  out += "\",\"addrs\":[";
  bool first = true;
  for (const auto& a : addrs) {
    if (!first) out += ',';
    first = false;
    if (const auto* r = std::get_if<RelayUrl>(&a)) {
      // dump() adds the quotes and escapes what JSON requires, since a URL is free text at this
      // point.
      out += "{\"Relay\":" + json(r->str()).dump() + "}";
    } else if (const auto* u = std::get_if<UdpAddr>(&a)) {
      // A formatted socket address holds only digits, hex letters and punctuation that JSON
      // strings take unescaped, so it is quoted directly.
      out += "{\"Ip\":\"" + format_socket_addr(*u) + "\"}";
    } else {
      const auto& c = std::get<CustomAddr>(a);
      out += "{\"Custom\":{\"id\":" + std::to_string(c.id) + ",\"data\":[";
      for (size_t i = 0; i < c.data.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(c.data[i]);
      }
      out += "]}}";
    }
  }
  out += "]}";
  return out;
}

namespace {

TransportAddr transport_from_json(const json& element) {
  // The size test also makes begin() below a valid iterator to the one key there is.
  if (!element.is_object() || element.size() != 1) {
    throw Error("address element must be an object with exactly one key");
  }
  // Through the object's own iterator: a reference into items()'s temporary
  // proxy would dangle past this statement.
  const auto first = element.begin();
  const std::string& key = first.key();
  const json& value = first.value();
  if (key == "Relay") {
    if (!value.is_string()) throw Error("Relay address must be a string");
    return RelayUrl::parse(value.get_ref<const std::string&>());
  }
  if (key == "Ip") {
    if (!value.is_string()) throw Error("Ip address must be a string");
    auto addr = parse_socket_addr(value.get_ref<const std::string&>());
    if (!addr) throw Error("invalid socket address syntax");
    return *addr;
  }
  if (key == "Custom") {
    if (!value.is_object()) throw Error("Custom address must be an object");
    // Both stay null when their key is absent. Other keys are passed over, and from_json has
    // already refused repeated ones.
    const json* kind = nullptr;
    const json* data = nullptr;
    for (const auto& [k, v] : value.items()) {
      if (k == "id") kind = &v;
      if (k == "data") data = &v;
    }
    if (!kind || !kind->is_number_unsigned())
      throw Error("Custom address needs an unsigned \"id\"");
    if (!data || !data->is_array()) throw Error("Custom address needs a \"data\" array");
    CustomAddr c;
    c.id = kind->get<uint64_t>();
    for (const auto& b : *data) {
      // The parser stores -1 as signed and 1.0 as a float, so the type test refuses both; the
      // range test then refuses 256 before the cast could cut it to 0.
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) {
        throw Error("Custom address data must be bytes 0 to 255");
      }
      c.data.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
    }
    return c;
  }
  throw Error("unknown variant `" + key + "`, expected one of `Relay`, `Ip`, `Custom`");
}

}  // namespace

EndpointAddr EndpointAddr::from_json(std::string_view text) {
  // nlohmann keeps the last of repeated keys; a repeated key is an error here,
  // so keys are tracked per object while parsing.
  std::vector<std::set<std::string>> seen;
  // Holds the first repeated key only. It is reported after parsing, so a syntax error anywhere in
  // the text is reported instead.
  std::string duplicate;
  auto check = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        // One set per open object: the innermost is at the back, and a size of 1 means the
        // outermost object.
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        // At the outermost level only `id` and `addrs` are checked, so an unknown key may repeat
        // there. In nested objects every key is checked, even below an unknown one.
        bool known = seen.size() != 1 || key == "id" || key == "addrs";
        if (known && !seen.back().insert(key).second && duplicate.empty()) duplicate = key;
        break;
      }
      default:
        break;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), check);
  } catch (const json::exception& e) {
    throw Error(e.what());
  }
  if (!duplicate.empty()) throw Error("duplicate field `" + duplicate + "`");
  if (!doc.is_object()) throw Error("expected an object");
  auto id_it = doc.find("id");
  if (id_it == doc.end()) throw Error("missing field `id`");
  auto addrs_it = doc.find("addrs");
  if (addrs_it == doc.end()) throw Error("missing field `addrs`");
  if (!id_it->is_string()) throw Error("`id` must be a string");
  auto id = EndpointId::try_parse(id_it->get_ref<const std::string&>());
  if (!id) throw Error("invalid endpoint id");
  if (!addrs_it->is_array()) throw Error("`addrs` must be an array");
  EndpointAddr out(*id);
  // The first bad element throws and nothing is returned. Equal addresses collapse into one entry,
  // and the order in the text is not kept.
  for (const auto& element : *addrs_it) out.addrs.insert(transport_from_json(element));
  return out;
}

}  // namespace korva::p2p
