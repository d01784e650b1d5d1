/*
 * Tells whether local-network discovery gets through the host firewall by reading configuration
 * files below a root folder, and words the command a user can run when it does not. filtering()
 * decides which firewall, if any, is in force; advice() then searches that firewall's rules for
 * the port and returns a command or an empty string. The answers about the rule are derived from
 * that text, so empty advice means "passes". Nothing is cached: a later call sees an edited file.
 */
#include "platform/firewall.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace korva::platform {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text, so callers treat it as one without settings or
// rules.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The value of KEY=value in a shell-style file, quotes removed.
std::string config_value(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  std::string line;
  std::string value;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // The '=' must follow the key directly, which keeps longer names from matching: ENABLED does
    // not take a line ENABLED_X=yes.
    if (line.compare(start, key.size(), key) != 0 || line.size() <= start + key.size() ||
        line[start + key.size()] != '=') {
      continue;
    }
    // The loop goes on after a match, so a later assignment replaces an earlier one, as it would
    // in a shell.
    value = line.substr(start + key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
  }
  return value;
}

bool ufw_allows_port(const std::string& rules) {
  const std::string port = std::to_string(kLanFirewallPort);
  std::istringstream lines(rules);
  std::string line;
  while (std::getline(lines, line)) {
    // ufw writes one iptables line per rule: "-A ufw-user-input -p udp --dport 47777 -j ACCEPT".
    if (line.find("-p udp") != std::string::npos &&
        line.find("--dport " + port) != std::string::npos &&
        line.find("-j ACCEPT") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool firewalld_allows_port(const fs::path& zones) {
  const std::string port = "port=\"" + std::to_string(kLanFirewallPort) + "\"";
  std::error_code ec;
  // With `ec`, a zones folder that cannot be opened gives an empty loop and thus false, not an
  // exception.
  for (const auto& entry : fs::directory_iterator(zones, ec)) {
    if (entry.path().extension() != ".xml") continue;
    const std::string text = read_text(entry.path());
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      // Both attributes have to stand on one line, in either order; a tcp entry for the same port
      // does not count.
      if (line.find(port) != std::string::npos &&
          line.find("protocol=\"udp\"") != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

enum class HostFirewall { none, ufw, firewalld };

class LinuxFirewall final : public FirewallBackend {
 public:
  explicit LinuxFirewall(fs::path root) : root_(std::move(root)) {}

  bool rule_exists() override { return advice().empty(); }
  // Changing the host firewall needs root; the user does it with the advice.
  bool add_rule() override { return rule_exists(); }
  bool delete_rule() override { return !rule_exists(); }
  bool filters_port() override { return filtering() != HostFirewall::none; }

  std::string advice() override {
    switch (filtering()) {
      case HostFirewall::none:
        return {};
      case HostFirewall::ufw:
        // The right-hand path has no leading slash: an absolute one would replace root_ instead of
        // extending it.
        if (ufw_allows_port(read_text(root_ / "etc/ufw/user.rules"))) return {};
        return "sudo ufw allow from <your local subnet> to any port " +
               std::to_string(kLanFirewallPort) + " proto udp";
      case HostFirewall::firewalld:
        if (firewalld_allows_port(root_ / "etc/firewalld/zones")) return {};
        return "sudo firewall-cmd --permanent --add-port=" + std::to_string(kLanFirewallPort) +
               "/udp && sudo firewall-cmd --reload";
    }
    return {};
  }

 private:
  // The firewall that filters inbound datagrams, whether or not it lets the
  // discovery port through.
  HostFirewall filtering() const {
    std::error_code ec;
    if (config_value(read_text(root_ / "etc/ufw/ufw.conf"), "ENABLED") == "yes") {
      const std::string policy =
          config_value(read_text(root_ / "etc/default/ufw"), "DEFAULT_INPUT_POLICY");
      // Any policy but ACCEPT, a missing one included, counts as filtering, and the rules are then
      // searched.
      return policy == "ACCEPT" ? HostFirewall::none : HostFirewall::ufw;
    }
    if (fs::exists(root_ / "run/firewalld.pid", ec) ||
        fs::exists(root_ / "var/run/firewalld.pid", ec)) {
      return HostFirewall::firewalld;
    }
    return HostFirewall::none;
  }

  fs::path root_;
};

}  // namespace

std::shared_ptr<FirewallBackend> make_firewall_backend(const fs::path& root) {
  return std::make_shared<LinuxFirewall>(root);
}

}  // namespace korva::platform
