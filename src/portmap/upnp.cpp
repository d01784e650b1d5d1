/*
 * Finds an Internet gateway device with an SSDP search, reads its description over HTTP and
 * manages port mappings on it through SOAP calls. A search yields a UpnpGateway made of address,
 * port and control path; a mapping request takes a given gateway or searches for one, then asks
 * for the external address and tries several ways to add a port. Client errors are wrapped in a
 * UpnpError and, for mapping requests, in a MappingError. XML is read with a small tag scanner,
 * and the size and time of each HTTP exchange are bounded by the options and deadlines passed
 * along. Nothing is remembered between calls.
 */
#include "portmap/upnp.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <charconv>

#include "core/escaped_path.hpp"
#include "portmap/log.hpp"

namespace korva::portmap {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
// Delivers network errors as the first element of a tuple, so each step can turn them into an
// error value instead of an exception.
constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kSearchTarget = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // can have for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The carriage return is removed too, because ssdp_location splits lines at the line feed alone.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Replaces the five predefined XML entities in a single pass, so a decoded ampersand does not
// start another entity: "&amp;lt;" becomes "&lt;" and not "<".
std::string decode_entities(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (auto [name, ch] : kEntities) {
      if (s.substr(i, name.size()) == name) {
        out += ch;
        // One less than the length, because the loop adds the last step itself.
        i += name.size() - 1;
        done = true;
        break;
      }
    }
    // An unknown or cut-off entity stays in the text as it came.
    if (!done) out += '&';
  }
  return out;
}

// Meant for text between tags. Quotes are left alone, as they matter only inside attribute values.
std::string escape_xml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Finds the next element with this local name from `from`: returns the
// position of its content and of its closing tag.
std::optional<std::pair<std::size_t, std::size_t>> find_element(std::string_view xml,
                                                                std::string_view name,
                                                                std::size_t from = 0) {
  std::size_t pos = from;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    std::size_t start = pos + 1;
    std::size_t end = start;
    while (end < xml.size() && xml[end] != '>' && xml[end] != ' ' && xml[end] != '/' &&
           xml[end] != '\t' && xml[end] != '\r' && xml[end] != '\n')
      ++end;
    std::string_view tag = xml.substr(start, end - start);
    // Drops a namespace prefix, so "u:service" matches "service". The whole remaining name is
    // compared, and "serviceList" does not match.
    if (auto colon = tag.find(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
    // Going on just behind the bracket, and not behind the element, lets the scan reach nested
    // elements.
    pos = start;
    if (tag != name || xml.substr(start, 1) == "/") continue;
    std::size_t open_end = xml.find('>', end);
    // A tag that never closes means a truncated document; there is nothing to return.
    if (open_end == std::string_view::npos) return std::nullopt;
    // A self-closing tag gives an empty range, which callers read as an element with empty text.
    if (xml[open_end - 1] == '/') return std::pair{open_end + 1, open_end + 1};  // <x/>
    // The closing tag: "</" [prefix ":"] name ">".
    std::size_t search = open_end + 1;
    // The first closing tag of the same name ends the element; nesting is not counted.
    while ((search = xml.find("</", search)) != std::string_view::npos) {
      std::size_t ce = xml.find('>', search);
      if (ce == std::string_view::npos) return std::nullopt;
      std::string_view ctag = trim(xml.substr(search + 2, ce - search - 2));
      if (auto colon = ctag.find(':'); colon != std::string_view::npos)
        ctag.remove_prefix(colon + 1);
      // The range runs from behind the opening tag up to the closing one: for "<a>hi</a>" it is 3
      // and 5.
      if (ctag == name) return std::pair{open_end + 1, search};
      search = ce;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Builds an error without a SOAP code, which sets it apart from a fault reported by the gateway.
UpnpClientError client_error(std::string text, std::error_code io = {}) {
  return UpnpClientError{std::move(text), std::nullopt, io};
}

std::string protocol_text(Protocol p) { return p == Protocol::Udp ? "UDP" : "TCP"; }

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
};

// One HTTP exchange over plain TCP, bounded by `deadline` from connecting to
// the last body byte, with the body capped.
asio::awaitable<Result<HttpAnswer, UpnpClientError>> http_exchange(
    asio::ip::address address, std::uint16_t port, http::request<http::string_body> req,
    Clock::time_point deadline, std::size_t body_limit) {
  auto ex = co_await asio::this_coro::executor;
  beast::tcp_stream stream(ex);
  // Set once before connecting; the stream applies the same point in time to the connect, the
  // write and the read.
  stream.expires_at(deadline);
  auto [cec] = co_await stream.async_connect(tcp::endpoint(address, port), kAwaitTuple);
  if (cec) co_return client_error("HTTP connect failed: " + cec.message(), cec);
  // Sets Content-Length from the body, so the body must be complete by now.
  req.prepare_payload();
  auto [wec, wn] = co_await http::async_write(stream, req, kAwaitTuple);
  if (wec) co_return client_error("HTTP request failed: " + wec.message(), wec);
  beast::flat_buffer buffer(8 * 1024);
  http::response_parser<http::string_body> parser;
  parser.header_limit(8 * 1024);
  // A larger body makes the read fail with an error, so a device cannot make the process store
  // unlimited data.
  parser.body_limit(body_limit);
  auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kAwaitTuple);
  if (rec) co_return client_error("HTTP response failed: " + rec.message(), rec);
  boost::system::error_code ignored;
  // The answer is already complete, so a failure to shut down makes no difference to the result.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return HttpAnswer{parser.get().result_int(), std::move(parser.get().body())};
}

// Joins the address that answered, the port of the description URL and the control path from the
// XML. The description can therefore choose the path but not another host.
Result<UpnpGateway, UpnpClientError> gateway_from(const upnp_detail::HttpUrl& location,
                                                  const asio::ip::address& address,
                                                  std::string_view description) {
  auto path = upnp_detail::control_path_from_description(description, location);
  if (!path) return path.error();
  return UpnpGateway{address, location.port, path.value()};
}

// Outcome of a search: a gateway, a failure of the client, or the deadline.
struct SearchFailure {
  std::optional<UpnpClientError> error;  // empty: the deadline passed
};

// Sends one search datagram and reads answers until one leads to a gateway. Unusable answers are
// skipped, but once a description is requested, a failure there ends the search. The one deadline
// covers the waiting and the description download together.
asio::awaitable<Result<UpnpGateway, SearchFailure>> search_gateway(const UpnpOptions& opts,
                                                                   Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  udp::socket sock(ex);
  boost::system::error_code ec;
  sock.open(opts.ssdp_target.protocol(), ec);
  // Port 0 lets the system pick a free one; the answers come back to it.
  if (!ec) sock.bind(udp::endpoint(opts.ssdp_target.protocol(), 0), ec);
  if (ec) co_return SearchFailure{client_error("SSDP socket: " + ec.message(), ec)};
  // The MX header asks devices to answer within one second. The HOST text is fixed, while the
  // datagram goes to the target in the options.
  std::string msearch = fmt::format(
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
      "MX: 1\r\nST: {}\r\n\r\n",
      kSearchTarget);
  auto [sec, sn] =
      co_await sock.async_send_to(asio::buffer(msearch), opts.ssdp_target, kAwaitTuple);
  if (sec) co_return SearchFailure{client_error("SSDP send failed: " + sec.message(), sec)};

  // Remembers why the latest answer was turned down, so a search that runs out of time can report
  // this instead of a plain timeout.
  std::optional<UpnpClientError> rejected;
  std::array<char, 2048> buf{};
  for (;;) {
    udp::endpoint from;
    asio::steady_timer timer(ex);
    // A new timer in each round but with the same fixed deadline, so a stream of useless answers
    // cannot prolong the search.
    timer.expires_at(deadline);
    auto r = co_await (sock.async_receive_from(asio::buffer(buf), from, kAwaitTuple) ||
                       timer.async_wait(kAwaitTuple));
    // Index 1 means the timer won. If no answer was turned down, the error is empty and stands for
    // a plain timeout.
    if (r.index() == 1) co_return SearchFailure{rejected};
    auto [rec, n] = std::get<0>(r);
    if (rec) co_return SearchFailure{client_error("SSDP receive failed: " + rec.message(), rec)};
    std::string_view answer(buf.data(), n);
    // Other datagrams are passed over without being recorded as a reason.
    if (!answer.starts_with("HTTP/1.1 200") && !answer.starts_with("HTTP/1.0 200")) continue;
    auto location = upnp_detail::ssdp_location(answer);
    auto url = location ? upnp_detail::parse_http_url(*location) : std::nullopt;
    if (!url) {
      rejected = client_error("SSDP answer without a usable LOCATION");
      continue;
    }
    // Only the device that answered is asked for its description: a LOCATION
    // naming any other host is not fetched.
    boost::system::error_code pec;
    // Parses numeric addresses only and does no name lookup, so a LOCATION with a host name is
    // turned down below.
    auto host = asio::ip::make_address(url->host, pec);
    if (pec || host != from.address()) {
      log_debug(kTargetUpnp, fmt::format("ignoring SSDP answer from {} with LOCATION {}",
                                         from.address().to_string(),
                                         escaped_path(*location)));
      rejected = client_error("SSDP answer names a description on another host");
      continue;
    }
    // The 11 is Beast's notation for HTTP/1.1.
    http::request<http::string_body> req{http::verb::get, url->path, 11};
    req.set(http::field::host, fmt::format("{}:{}", url->host, url->port));
    req.set(http::field::connection, "close");
    auto got = co_await http_exchange(host, url->port, std::move(req), deadline,
                                      opts.max_description_bytes);
    if (!got) {
      // A download that fails because time ran out counts as the search timeout, not as an HTTP
      // error.
      if (Clock::now() >= deadline) co_return SearchFailure{};
      co_return SearchFailure{got.error()};
    }
    if (got.value().status != 200) {
      co_return SearchFailure{
          client_error(fmt::format("description fetch returned HTTP {}", got.value().status))};
    }
    auto gw = gateway_from(*url, host, got.value().body);
    if (!gw) co_return SearchFailure{gw.error()};
    co_return gw.value();
  }
}

// A SOAP action of the WANIPConnection service; the body of the answer.
asio::awaitable<Result<std::string, UpnpClientError>> soap_call(
    const UpnpGateway& gw, std::string_view action,
    const std::vector<std::pair<std::string, std::string>>& args, const UpnpOptions& opts) {
  // The envelope is assembled as text; the action name appears in the opening and closing tags and
  // again in the SOAPAction header, and all three must agree.
  std::string body = fmt::format(
      "<?xml version=\"1.0\"?>\r\n<s:Envelope "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:{} "
      "xmlns:u=\"{}\">",
      action, kWanIpConnection);
  // Writes each pair as an element, for example NewEnabled with value 1 as
  // "<NewEnabled>1</NewEnabled>". Only values are escaped; the names are literals of this file.
  for (const auto& [k, v] : args) body += fmt::format("<{0}>{1}</{0}>", k, escape_xml(v));
  body += fmt::format("</u:{}></s:Body></s:Envelope>\r\n", action);

  http::request<http::string_body> req{http::verb::post, gw.control_path, 11};
  // An IPv6 address needs brackets, or its colons would run into the port.
  std::string host =
      gw.address.is_v6() ? "[" + gw.address.to_string() + "]" : gw.address.to_string();
  req.set(http::field::host, fmt::format("{}:{}", host, gw.port));
  req.set(http::field::content_type, "text/xml; charset=\"utf-8\"");
  req.set("SOAPAction", fmt::format("\"{}#{}\"", kWanIpConnection, action));
  req.set(http::field::connection, "close");
  req.body() = std::move(body);
  auto got = co_await http_exchange(gw.address, gw.port, std::move(req),
                                    Clock::now() + opts.soap_deadline, opts.max_soap_bytes);
  if (!got) co_return got.error();
  const auto& answer = got.value();
  if (answer.status == 200) {
    // A 200 status alone is not enough: the body must contain the response element of this very
    // action.
    if (!find_element(answer.body, std::string(action) + "Response")) {
      co_return client_error(fmt::format("{} answer lacks {}Response", action, action));
    }
    co_return answer.body;
  }
  // Gateways describe a refusal in a fault body sent with an error status. The code is looked for
  // there before falling back to the HTTP status.
  auto code = upnp_detail::element_text(answer.body, "errorCode");
  if (code) {
    int value = 0;
    auto [p, ec] = std::from_chars(code->data(), code->data() + code->size(), value);
    // The whole text must be a number: "725" is taken, while "725x" leads to the general HTTP
    // error below.
    if (ec == std::errc() && p == code->data() + code->size()) {
      auto desc = upnp_detail::element_text(answer.body, "errorDescription").value_or("");
      // The code is kept as a number beside the text, so a caller can react to a particular fault
      // without reading the message.
      co_return UpnpClientError{fmt::format("SOAP fault {}: {}", value, escaped_path(desc)),
                                value, {}};
    }
  }
  co_return client_error(fmt::format("{} failed with HTTP {}", action, answer.status));
}

// Shared by both add actions. A lease of 0 seconds asks for a permanent mapping.
std::vector<std::pair<std::string, std::string>> mapping_args(std::uint16_t external_port,
                                                              Protocol protocol,
                                                              std::uint16_t local_port,
                                                              Ipv4 local_ip,
                                                              std::chrono::seconds lease) {
  return {{"NewRemoteHost", ""},
          {"NewExternalPort", std::to_string(external_port)},
          {"NewProtocol", protocol_text(protocol)},
          {"NewInternalPort", std::to_string(local_port)},
          {"NewInternalClient", local_ip.to_string()},
          {"NewEnabled", "1"},
          {"NewPortMappingDescription", kUpnpDescription},
          {"NewLeaseDuration", std::to_string(lease.count())}};
}

// Asks for exactly this external port; the gateway either grants it or reports an error.
asio::awaitable<Result<Ok, UpnpClientError>> add_port(const UpnpGateway& gw, Protocol protocol,
                                                      std::uint16_t external_port, Ipv4 local_ip,
                                                      std::uint16_t local_port,
                                                      std::chrono::seconds lease,
                                                      const UpnpOptions& opts) {
  auto r =
      co_await soap_call(gw, "AddPortMapping",
                         mapping_args(external_port, protocol, local_port, local_ip, lease), opts);
  if (!r) co_return r.error();
  co_return Ok{};
}

asio::awaitable<Result<std::uint16_t, UpnpClientError>> add_any_port(
    const UpnpGateway& gw, Protocol protocol, Ipv4 local_ip, std::uint16_t local_port,
    std::chrono::seconds lease, const UpnpOptions& opts) {
  // The local port is the external port wished for; the gateway picks.
  auto r =
      co_await soap_call(gw, "AddAnyPortMapping",
                         mapping_args(local_port, protocol, local_port, local_ip, lease), opts);
  if (!r) co_return r.error();
  auto port = upnp_detail::element_text(r.value(), "NewReservedPort");
  unsigned value = 0;
  if (!port) co_return client_error("AddAnyPortMapping answer lacks NewReservedPort");
  auto [p, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
  // The range is tested before narrowing to 16 bits, where 65537 would turn into 1. Port 0 passes
  // here and is refused by upnp_mapping.
  if (ec != std::errc() || p != port->data() + port->size() || value > 65535) {
    co_return client_error("AddAnyPortMapping answer has an invalid NewReservedPort");
  }
  co_return static_cast<std::uint16_t>(value);
}

// Accepts IPv4 and IPv6 alike; the restriction to IPv4 is made in upnp_mapping.
asio::awaitable<Result<asio::ip::address, UpnpClientError>> get_external_ip(
    const UpnpGateway& gw, const UpnpOptions& opts) {
  auto r = co_await soap_call(gw, "GetExternalIPAddress", {}, opts);
  if (!r) co_return r.error();
  auto text = upnp_detail::element_text(r.value(), "NewExternalIPAddress");
  if (!text) co_return client_error("GetExternalIPAddress answer lacks NewExternalIPAddress");
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(std::string(trim(*text)), ec);
  if (ec) co_return client_error("GetExternalIPAddress answer is not an IP address");
  co_return addr;
}

// Gateway discovery bounded by the search timeout; the deadline error is the
// I/O error "UPnP gateway discovery timed out".
asio::awaitable<Result<UpnpGateway, UpnpError>> discover(const UpnpOptions& opts) {
  auto r = co_await search_gateway(opts, Clock::now() + kUpnpSearchTimeout);
  if (r) co_return r.value();
  // A stored error means that something went wrong or an answer was unusable, and becomes a Search
  // error. An empty one is the timeout.
  if (r.error().error) {
    co_return UpnpError{UpnpError::Kind::Search, r.error().error};
  }
  co_return UpnpError{UpnpError::Kind::Io, std::nullopt,
                      IoError::timed_out("UPnP gateway discovery timed out")};
}

// The last resort of upnp_mapping. It logs a failure and hands the result on unchanged, with port
// 0 still unchecked.
asio::awaitable<Result<std::uint16_t, UpnpClientError>> add_any_port_permanent(
    const UpnpGateway& gw, Protocol protocol, Ipv4 local_ip, std::uint16_t local_port,
    const UpnpOptions& opts) {
  auto r = co_await add_any_port(gw, protocol, local_ip, local_port, std::chrono::seconds(0), opts);
  if (!r) {
    log_debug(kTargetUpnp, "UPnP permanent AddAnyPortMapping fallback failed", r.error().text);
  }
  co_return r;
}

// Goes from the most to the least wanted outcome: the preferred port with a lease, then any port
// with a lease, turning to permanent mappings once the gateway says it accepts nothing else. The
// first success ends the sequence.
asio::awaitable<Result<UpnpMapping, UpnpError>> upnp_mapping(
    Ipv4 local_ip, std::uint16_t local_port, std::optional<UpnpGateway> given,
    std::optional<std::uint16_t> preferred, Protocol protocol, const UpnpOptions& opts) {
  using K = UpnpError::Kind;
  UpnpGateway gw;
  // A given gateway is used without a new search; if it no longer answers, the external address
  // query below fails.
  if (given) {
    gw = *given;
  } else {
    auto found = co_await discover(opts);
    if (!found) {
      log_debug(kTargetUpnp, "UPnP gateway discovery failed", found.error().report());
      co_return found.error();
    }
    gw = found.value();
  }

  // Asked before a port is added, so a gateway without a usable IPv4 address is left with no
  // mapping that nobody would use.
  auto ip = co_await get_external_ip(gw, opts);
  if (!ip) {
    log_debug(kTargetUpnp, "UPnP external-IP query failed", ip.error().text);
    co_return UpnpError{K::GetExternalIp, ip.error()};
  }
  if (!ip.value().is_v4()) co_return UpnpError{K::NotIpv4};
  // A draft with port 0 and the timing of a leased mapping; each successful path fills in the port
  // before returning it.
  UpnpMapping m{protocol == Protocol::Udp ? UpnpProtocol::UDP : UpnpProtocol::TCP, gw,
                ip.value().to_v4(), 0, kUpnpHalfLease};
  // Completes the draft for a mapping without expiry. It needs its own half lifetime, since the
  // lease-based one would not fit.
  auto permanent = [&](std::uint16_t port) {
    m.external_port = port;
    m.half_lifetime = kUpnpPermanentHalfLifetime;
    return m;
  };
  const std::chrono::seconds lease = kUpnpLease;
  const std::chrono::seconds forever{0};
  constexpr const char* kPermanentOnly =
      "UPnP gateway accepts only permanent leases; retrying with lease duration 0";

  // Set when the gateway has refused a lease and also the preferred port as a permanent mapping.
  // Asking for any port with a lease would then be pointless and is skipped.
  bool any_permanent = false;  // step 5
  if (preferred) {
    auto r = co_await add_port(gw, protocol, *preferred, local_ip, local_port, lease, opts);
    if (r) {
      m.external_port = *preferred;
      co_return m;
    }
    if (r.error().only_permanent_leases()) {
      log_debug(kTargetUpnp, kPermanentOnly);
      // The same port once more, now permanent, because the refusal concerned the lease and not
      // the port.
      auto p = co_await add_port(gw, protocol, *preferred, local_ip, local_port, forever, opts);
      if (p) co_return permanent(*preferred);
      log_debug(kTargetUpnp, "UPnP permanent preferred-port mapping failed", p.error().text);
      any_permanent = true;
    } else {
      log_debug(kTargetUpnp, "UPnP preferred-port mapping failed", r.error().text);
    }
  }
  if (!any_permanent) {
    auto r = co_await add_any_port(gw, protocol, local_ip, local_port, lease, opts);
    if (r) {
      // Port 0 cannot be reached from outside, so such a grant counts as a failure.
      if (r.value() == 0) co_return UpnpError{K::ZeroExternalPort};
      m.external_port = r.value();
      co_return m;
    }
    // Any other refusal is final; trying a permanent lease helps only when the lease was the
    // problem.
    if (!r.error().only_permanent_leases()) {
      log_debug(kTargetUpnp, "UPnP AddAnyPortMapping request failed", r.error().text);
      co_return UpnpError{K::AddAnyPort, r.error()};
    }
    log_debug(kTargetUpnp, kPermanentOnly);
    // The first attempt at the preferred port failed for another reason than the lease, so it has
    // not yet been tried as a permanent mapping.
    if (preferred) {
      auto p = co_await add_port(gw, protocol, *preferred, local_ip, local_port, forever, opts);
      if (p) co_return permanent(*preferred);
      log_debug(kTargetUpnp, "UPnP permanent preferred-port mapping failed; trying any port",
                p.error().text);
    }
  }
  // Reached after the gateway has insisted on permanent mappings and the preferred port, if there
  // was one, could not be had.
  auto r = co_await add_any_port_permanent(gw, protocol, local_ip, local_port, opts);
  if (!r) co_return UpnpError{K::AddAnyPort, r.error()};
  if (r.value() == 0) co_return UpnpError{K::ZeroExternalPort};
  co_return permanent(r.value());
}

}  // namespace

namespace upnp_detail {

// Returns the text of the first element with this name. A missing element gives no value, while an
// empty one gives an empty string. Trimming comes before decoding, so it works on the text as
// sent.
std::optional<std::string> element_text(std::string_view xml, std::string_view name) {
  auto at = find_element(xml, name);
  if (!at) return std::nullopt;
  return decode_entities(trim(xml.substr(at->first, at->second - at->first)));
}

std::optional<HttpUrl> parse_http_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !iequals(url.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  url.remove_prefix(kScheme.size());
  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  HttpUrl out;
  out.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  // User information before an at sign is refused, so the host cannot be mistaken for what stands
  // in front of it.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port_text;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // An IPv6 host is stored without its brackets, the form that the address parser in
    // search_gateway expects.
    out.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port_text = authority.substr(close + 2);
    }
  } else {
    auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  // Without a port, or with nothing after the colon, the default of HttpUrl remains.
  if (!port_text.empty()) {
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Refuses trailing characters, port 0 and anything above 65535, so the narrowing below loses
    // nothing.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || port == 0 || port > 65535)
      return std::nullopt;
    out.port = static_cast<std::uint16_t>(port);
  }
  return out;
}

// Walks through the service elements and takes the control URL of the first WANIPConnection
// service. Problems with that service end the walk with an error; later ones are not tried.
Result<std::string, UpnpClientError> control_path_from_description(std::string_view xml,
                                                                   const HttpUrl& location) {
  std::size_t from = 0;
  while (auto svc = find_element(xml, "service", from)) {
    std::string_view body = xml.substr(svc->first, svc->second - svc->first);
    // The next search starts at this service's closing tag, so the loop moves forward each time
    // and ends.
    from = svc->second;
    auto type = element_text(body, "serviceType");
    if (!type || *type != kWanIpConnection) continue;
    auto control = element_text(body, "controlURL");
    if (!control || control->empty()) {
      return client_error("WANIPConnection service without a control URL");
    }
    if (auto abs = parse_http_url(*control)) {
      // The control point must be the device that described itself.
      if (abs->host != location.host || abs->port != location.port) {
        return client_error("control URL names another host than the description");
      }
      return abs->path;
    }
    // Catches URLs with another scheme, such as https, and http URLs that the parser refused.
    // Without this they would be taken for relative paths.
    if (control->find("://") != std::string::npos) {
      return client_error("control URL is not a plain http URL");
    }
    if (control->front() == '/') return *control;
    // A relative path is resolved against the directory of the description: "ctl" with
    // "/igd/desc.xml" gives "/igd/ctl".
    auto dir = location.path.substr(0, location.path.rfind('/') + 1);
    return dir + *control;
  }
  return client_error("no WANIPConnection:1 service in the device description");
}

// Goes through the answer line by line and returns the first LOCATION header, whatever its letter
// case.
std::optional<std::string> ssdp_location(std::string_view answer) {
  while (!answer.empty()) {
    auto nl = answer.find('\n');
    std::string_view line = answer.substr(0, nl);
    // Split at the first colon only; the colons inside the URL belong to the value.
    auto colon = line.find(':');
    if (colon != std::string_view::npos && iequals(trim(line.substr(0, colon)), "LOCATION")) {
      return std::string(trim(line.substr(colon + 1)));
    }
    // The last line may come without a line feed; it has been examined by now.
    if (nl == std::string_view::npos) break;
    answer.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

}  // namespace upnp_detail

// Runs the whole mapping sequence and wraps its error for the caller. The options are taken by
// value, so the references passed to the inner coroutines stay valid while this one is suspended.
asio::awaitable<Result<Mapping, MappingError>> request_upnp_mapping(
    Ipv4 local_ip, std::uint16_t local_port, std::optional<UpnpGateway> gateway,
    std::optional<std::uint16_t> preferred_external_port, Protocol protocol, UpnpOptions options) {
  auto r = co_await upnp_mapping(local_ip, local_port, std::move(gateway), preferred_external_port,
                                 protocol, options);
  if (!r) {
    log_debug(kTargetUpnp, "UPnP mapping request failed", r.error().report());
    co_return MappingError::upnp(r.error());
  }
  co_return Mapping{r.value()};
}

asio::awaitable<Result<Ok, UpnpError>> release_upnp_mapping(UpnpMapping mapping,
                                                            UpnpOptions options) {
  // The external port and the protocol identify the mapping to delete; the local side is not
  // needed.
  std::vector<std::pair<std::string, std::string>> args{
      {"NewRemoteHost", ""},
      {"NewExternalPort", std::to_string(mapping.external_port)},
      {"NewProtocol", to_string(mapping.protocol)}};
  auto r = co_await soap_call(mapping.gateway, "DeletePortMapping", args, options);
  if (!r) co_return UpnpError{UpnpError::Kind::RemovePort, r.error()};
  co_return Ok{};
}

// Runs a discovery without adding a port. The time returned is that of the answer, from which the
// service counts how long it stays fresh.
asio::awaitable<std::optional<std::pair<UpnpGateway, Clock::time_point>>> probe_upnp(
    UpnpOptions options) {
  auto r = co_await discover(options);
  if (r) co_return std::pair{r.value(), Clock::now()};
  // discover reports either Io with an I/O error or Search with a client error, so each branch can
  // read its optional without a test. A new kind there would need a branch here.
  if (r.error().kind == UpnpError::Kind::Io) {
    log_debug(kTargetUpnp, "upnp probe timed out: " + r.error().io->text);
  } else {
    log_debug(kTargetUpnp, "upnp probe failed: " + r.error().client->text);
  }
  co_return std::nullopt;
}

}  // namespace korva::portmap
