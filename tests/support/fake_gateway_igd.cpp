/*
 * Plays a UPnP gateway for tests, with two threads beside the test's own. The thread inside ssdp_
 * answers search datagrams through answer_search, whose reply points the client to location(). The
 * HTTP thread takes one connection at a time through read_request, handle and the reply, serving
 * the description and the SOAP calls. Settings, recorded calls and the mapping table are shared
 * with the test, so they are reached under mutex_, which is not recursive.
 */
#include "support/fake_gateway_igd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace korva::test {
namespace {

// Text of <name>...</name> (no namespace prefix), if present.
std::optional<std::string> element(const std::string& xml, const std::string& name) {
  // A plain text search, not XML parsing: the first opening tag without attributes wins, and an
  // empty element yields an empty string, not nullopt.
  auto open = xml.find("<" + name + ">");
  if (open == std::string::npos) return std::nullopt;
  auto start = open + name.size() + 2;
  auto close = xml.find("</" + name + ">", start);
  if (close == std::string::npos) return std::nullopt;
  return xml.substr(start, close - start);
}

std::string soap_ok(const std::string& action, const std::string& inner) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><u:" +
         action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + inner +
         "</u:" + action + "Response></s:Body></s:Envelope>";
}

// The UPnP code travels inside the SOAP detail; the HTTP status is separate, so each caller sets
// status to 500 before returning this.
std::string soap_fault(int code, const std::string& description) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
         "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
         std::to_string(code) + "</errorCode><errorDescription>" + description +
         "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

// Collects one request over as many recv calls as it takes. False means the client closed, failed
// or sent nothing for 3 seconds; that limit restarts with each read.
bool read_request(int fd, std::string& method, std::string& target, std::string& soap_action,
                  std::string& body) {
  std::string data;
  char buf[4096];
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) return false;
    auto n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    // Headers are parsed once, when the blank line has arrived; later passes just add body bytes
    // and test the length.
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      std::string head = data.substr(0, header_end);
      auto sp1 = head.find(' ');
      auto sp2 = head.find(' ', sp1 + 1);
      method = head.substr(0, sp1);
      // In "GET /rootDesc.xml HTTP/1.1" the spaces are at 3 and 17, so the target is the 13
      // characters from position 4.
      target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t pos = head.find("\r\n");
      // pos stands on the line break before a header. head stops short of the blank line, so the
      // last header has no break after it: next is npos, which takes the rest and ends the loop.
      while (pos != std::string::npos && pos < head.size()) {
        auto next = head.find("\r\n", pos + 2);
        std::string line =
            head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string key = line.substr(0, colon);
          for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          if (key == "content-length") content_length = std::stoul(value);
          if (key == "soapaction") soap_action = value;
        }
        pos = next;
      }
    }
    // The 4 is the two line breaks that end the headers. Without a Content-Length the length stays
    // 0, so a GET is complete as soon as its headers are.
    if (data.size() >= header_end + 4 + content_length) {
      body = data.substr(header_end + 4, content_length);
      return true;
    }
  }
}

}  // namespace

// The control URL of WANIPConnection has to match the path that handle tests for; the other one
// gets a 404. Both are relative, so a client has to resolve them itself.
std::string FakeIgd::default_description() {
  return R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
 <device>
  <deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
  <deviceList><device>
   <deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
   <serviceList>
    <service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
     <controlURL>/ctl/CmnIfCfg</controlURL></service>
   </serviceList>
   <deviceList><device>
    <deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
    <serviceList>
     <service>
      <serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
      <serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
      <controlURL>/ctl/IPConn</controlURL>
     </service>
    </serviceList>
   </device></deviceList>
  </device></deviceList>
 </device>
</root>
)";
}

// ssdp_ is the last member declared, so its thread starts when the other members exist and is
// joined before they are destroyed.
FakeIgd::FakeIgd(std::string http_address)
    : http_address_(std::move(http_address)),
      ssdp_([this](const Bytes& req) { return answer_search(req); }) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, http_address_.c_str(), &sa.sin_addr);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("fake IGD: cannot listen");
  }
  // The bind asked for port 0, so the port the kernel chose has to be read back for location() to
  // name it.
  socklen_t len = sizeof(sa);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  http_port_ = ntohs(sa.sin_port);
  http_thread_ = std::thread([this] { http_loop(); });
}

FakeIgd::~FakeIgd() {
  // http_loop sees the flag after its current poll or request. The join comes before the closing
  // because hung_ has no lock and belongs to that thread until it ends.
  stop_ = true;
  http_thread_.join();
  for (int fd : hung_) ::close(fd);
  ::close(listen_fd_);
}

std::string FakeIgd::location() const {
  std::lock_guard lock(mutex_);
  if (location_) return *location_;
  return "http://" + http_address_ + ":" + std::to_string(http_port_) + "/rootDesc.xml";
}

void FakeIgd::set_external_ip(std::string ip) {
  std::lock_guard lock(mutex_);
  external_ip_ = std::move(ip);
}
void FakeIgd::set_permanent_only(bool on) {
  std::lock_guard lock(mutex_);
  permanent_only_ = on;
}
void FakeIgd::take_port(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  taken_.insert(port);
}
void FakeIgd::set_any_port(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  any_port_ = port;
}
void FakeIgd::set_ssdp_silent(bool on) {
  std::lock_guard lock(mutex_);
  ssdp_silent_ = on;
}
void FakeIgd::set_location(std::string location) {
  std::lock_guard lock(mutex_);
  location_ = std::move(location);
}
void FakeIgd::set_description(std::string description) {
  std::lock_guard lock(mutex_);
  description_ = std::move(description);
}
void FakeIgd::set_hang_soap(bool on) {
  std::lock_guard lock(mutex_);
  hang_soap_ = on;
}

std::vector<FakeIgd::Call> FakeIgd::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
// Writes a call as its action, plus the lease when one was sent: "AddPortMapping/3600" beside
// "GetExternalIPAddress". calls() locks and returns a copy, so no lock is taken here.
std::vector<std::string> FakeIgd::actions() const {
  std::vector<std::string> out;
  for (const auto& c : calls()) {
    auto lease = c.args.find("NewLeaseDuration");
    out.push_back(lease == c.args.end() ? c.action : c.action + "/" + lease->second);
  }
  return out;
}
int FakeIgd::description_fetches() const {
  std::lock_guard lock(mutex_);
  return description_fetches_;
}
std::map<std::uint16_t, std::string> FakeIgd::mappings() const {
  std::lock_guard lock(mutex_);
  return mappings_;
}

std::optional<Bytes> FakeIgd::answer_search(const Bytes& req) {
  std::string text(req.begin(), req.end());
  if (text.rfind("M-SEARCH * HTTP/1.1", 0) != 0) return std::nullopt;
  {
    // The block frees mutex_ before location() below locks it again; holding it would deadlock.
    std::lock_guard lock(mutex_);
    if (ssdp_silent_) return std::nullopt;
  }
  std::string answer =
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
      "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
      "USN: uuid:fake-igd::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nEXT:\r\n"
      "SERVER: fake/1.0 UPnP/1.1 igd/1.0\r\nLOCATION: " +
      location() + "\r\n\r\n";
  return Bytes(answer.begin(), answer.end());
}

void FakeIgd::http_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short timeout bounds how long an idle loop takes to notice stop_.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string method, target, soap_action, body;
    if (!read_request(fd, method, target, soap_action, body)) {
      ::close(fd);
      continue;
    }
    int status = 200;
    bool hang = false;
    std::string reply = handle(method, target, soap_action, body, status, hang);
    if (hang) {
      // Kept open, so that the client runs into its own timeout instead of seeing the connection
      // close.
      hung_.push_back(fd);
      continue;
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(reply.size()) + "\r\n\r\n";
    std::string all = head + reply;
    ::send(fd, all.data(), all.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

// status and hang are outputs that keep the caller's 200 and false unless set here. The lock is
// held throughout, so a setter takes effect between requests, not within one.
std::string FakeIgd::handle(const std::string& method, const std::string& target,
                            const std::string& soap_action, const std::string& body, int& status,
                            bool& hang) {
  std::lock_guard lock(mutex_);
  if (method == "GET" && target == "/rootDesc.xml") {
    ++description_fetches_;
    return description_ ? *description_ : default_description();
  }
  if (method != "POST" || target != "/ctl/IPConn") {
    status = 404;
    return "";
  }
  auto hash = soap_action.find('#');
  // A quoted value ending in #AddPortMapping leaves AddPortMapping once the closing quote is
  // dropped. Without a '#', npos + 1 wraps to 0 and the whole value is kept.
  std::string action = soap_action.substr(hash + 1);
  if (!action.empty() && action.back() == '"') action.pop_back();
  Call call{action, {}};
  for (const char* arg :
       {"NewRemoteHost", "NewExternalPort", "NewProtocol", "NewInternalPort", "NewInternalClient",
        "NewEnabled", "NewPortMappingDescription", "NewLeaseDuration"}) {
    if (auto v = element(body, arg)) call.args[arg] = *v;
  }
  // Recorded before the hang and fault cases, so calls() also shows requests that were refused or
  // left unanswered.
  calls_.push_back(call);
  if (hang_soap_) {
    hang = true;
    return "";
  }
  auto arg = [&](const char* name) {
    auto it = call.args.find(name);
    return it == call.args.end() ? std::string() : it->second;
  };
  if (action == "GetExternalIPAddress") {
    return soap_ok(action, "<NewExternalIPAddress>" + external_ip_ + "</NewExternalIPAddress>");
  }
  if (action == "AddPortMapping" || action == "AddAnyPortMapping") {
    const std::string lease = arg("NewLeaseDuration");
    // An absent lease reads as an empty string, which differs from "0" and so is refused too.
    if (permanent_only_ && lease != "0") {
      status = 500;
      return soap_fault(725, "OnlyPermanentLeasesSupported");
    }
    if (action == "AddPortMapping") {
      auto port = static_cast<std::uint16_t>(std::stoul(arg("NewExternalPort")));
      // A port already in mappings_ is no conflict: adding it again replaces its lease.
      if (taken_.count(port) != 0) {
        status = 500;
        return soap_fault(718, "ConflictInMappingEntry");
      }
      mappings_[port] = lease;
      return soap_ok(action, "");
    }
    // With any_port_ at 0 the reply still reports success, naming port 0, but no mapping is
    // stored.
    if (any_port_ != 0) mappings_[any_port_] = lease;
    return soap_ok(action, "<NewReservedPort>" + std::to_string(any_port_) + "</NewReservedPort>");
  }
  if (action == "DeletePortMapping") {
    auto port = static_cast<std::uint16_t>(std::stoul(arg("NewExternalPort")));
    // erase returns how many entries went, so deleting the same port twice gives success, then
    // fault 714.
    if (mappings_.erase(port) == 0) {
      status = 500;
      return soap_fault(714, "NoSuchEntryInArray");
    }
    return soap_ok(action, "");
  }
  status = 500;
  return soap_fault(401, "Invalid Action");
}

}  // namespace korva::test
