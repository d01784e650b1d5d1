#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace korva::platform {

inline constexpr std::string_view kLanFirewallRuleName = "KorvaLine-LAN-Discovery";
inline constexpr unsigned kLanFirewallPort = 47777;

// The host firewall as far as local-network discovery (inbound UDP 47777 from
// the local subnet) is concerned.
class FirewallBackend {
 public:
  virtual ~FirewallBackend() = default;
  // Whether discovery passes: our rule exists, or nothing filters the port.
  virtual bool rule_exists() = 0;
  // Try to let discovery pass; true when it passes afterwards.
  virtual bool add_rule() = 0;
  // Try to remove our rule; true when it is gone afterwards.
  virtual bool delete_rule() = 0;
  // Whether a host firewall filters the port at all. When none does,
  // discovery passes whatever the switch says, and there is nothing to turn.
  virtual bool filters_port() { return true; }
  // What the user has to allow by hand while discovery is blocked; empty
  // when nothing is needed.
  virtual std::string advice() = 0;
};

// The system's firewall. On Linux it reads the configuration of ufw and
// firewalld below `root` and never changes it: a rule that is needed is
// described in advice() for the user to add.
std::shared_ptr<FirewallBackend> make_firewall_backend(
    const std::filesystem::path& root = "/");

}  // namespace korva::platform
