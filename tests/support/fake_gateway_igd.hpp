#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_gateway_udp.hpp"

namespace korva::test {

// A UPnP Internet Gateway Device on loopback: answers an M-SEARCH sent to its
// SSDP port, serves its device description and a WANIPConnection:1 control
// point speaking SOAP.
class FakeIgd {
 public:
  struct Call {
    std::string action;
    std::map<std::string, std::string> args;
  };

  // The HTTP side listens on `http_address` (127.0.0.1 unless a test wants the
  // description on another loopback address than the SSDP answer).
  explicit FakeIgd(std::string http_address = "127.0.0.1");
  ~FakeIgd();
  FakeIgd(const FakeIgd&) = delete;
  FakeIgd& operator=(const FakeIgd&) = delete;

  std::uint16_t ssdp_port() const { return ssdp_.port(); }
  std::uint16_t http_port() const { return http_port_; }
  std::string location() const;

  // Behaviour; all default to an ordinary gateway.
  void set_external_ip(std::string ip);
  void set_permanent_only(bool on);       // fault 725 for any lease but 0
  void take_port(std::uint16_t port);     // fault 718 for AddPortMapping of it
  void set_any_port(std::uint16_t port);  // what AddAnyPortMapping grants (0 allowed)
  void set_ssdp_silent(bool on);
  void set_location(std::string location);        // replaces the SSDP LOCATION
  void set_description(std::string description);  // replaces the device description
  void set_hang_soap(bool on);                    // SOAP requests never get an answer

  std::vector<Call> calls() const;
  std::vector<std::string> actions() const;
  int description_fetches() const;
  int searches() const { return static_cast<int>(ssdp_.requests().size()); }
  std::map<std::uint16_t, std::string> mappings() const;  // external port -> lease

  static std::string default_description();

 private:
  std::optional<Bytes> answer_search(const Bytes& req);
  void http_loop();
  std::string handle(const std::string& method, const std::string& target,
                     const std::string& soap_action, const std::string& body, int& status,
                     bool& hang);

  mutable std::mutex mutex_;
  std::string external_ip_ = "203.0.113.9";
  bool permanent_only_ = false;
  std::set<std::uint16_t> taken_;
  std::uint16_t any_port_ = 47000;
  bool ssdp_silent_ = false;
  std::optional<std::string> location_;
  std::optional<std::string> description_;
  bool hang_soap_ = false;
  std::vector<Call> calls_;
  int description_fetches_ = 0;
  std::map<std::uint16_t, std::string> mappings_;

  std::string http_address_;
  int listen_fd_ = -1;
  std::uint16_t http_port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> hung_;
  std::thread http_thread_;
  FakeUdpServer ssdp_;
};

}  // namespace korva::test
