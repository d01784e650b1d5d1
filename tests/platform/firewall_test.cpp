/*
 * Runs the firewall backend on a scratch folder that takes the place of the filesystem root, so a
 * case is only a set of configuration files. From them the backend must tell whether UDP port
 * 47777 gets through, whether a host firewall filters it, and what to advise.
 */
#include "platform/firewall.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace korva::platform {
namespace {

TEST(LinuxFirewall, RuleIsNeededOnlyWhereAHostFirewallFiltersThePort) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    // Expected of rule_exists and add_rule alike; the advice must be empty exactly when this is
    // true.
    bool passes;
    std::string advice_part;
    // Whether a host firewall filters the port at all (when it does not,
    // there is nothing to switch).
    bool filters = true;
  };
  const std::string allow_line = "-A ufw-user-input -p udp --dport 47777 -j ACCEPT\n";
  // Passing and filtering are separate answers. An allow rule under an active ufw passes while the
  // port is still filtered; ufw accepting by default also passes, but filters nothing. The TCP
  // rule names the right port and must still not count, since the protocol differs.
  const Case cases[] = {
      {"no firewall", {}, true, "", false},
      {"ufw installed but off", {{"etc/ufw/ufw.conf", "ENABLED=no\n"}}, true, "", false},
      {"ufw on", {{"etc/ufw/ufw.conf", "# comment\nENABLED=yes\n"}}, false, "ufw allow"},
      {"ufw on, quoted", {{"etc/ufw/ufw.conf", "ENABLED=\"yes\"\n"}}, false, "ufw allow"},
      {"ufw on, port allowed",
       {{"etc/ufw/ufw.conf", "ENABLED=yes\n"}, {"etc/ufw/user.rules", allow_line}},
       true,
       ""},
      {"ufw on, TCP only",
       {{"etc/ufw/ufw.conf", "ENABLED=yes\n"},
        {"etc/ufw/user.rules", "-A ufw-user-input -p tcp --dport 47777 -j ACCEPT\n"}},
       false,
       "ufw allow"},
      {"ufw on, accepting by default",
       {{"etc/ufw/ufw.conf", "ENABLED=yes\n"},
        {"etc/default/ufw", "DEFAULT_INPUT_POLICY=\"ACCEPT\"\n"}},
       true,
       "",
       false},
      {"firewalld running", {{"run/firewalld.pid", "1\n"}}, false, "firewall-cmd"},
      {"firewalld running, port open",
       {{"run/firewalld.pid", "1\n"},
        {"etc/firewalld/zones/public.xml", "<zone>\n  <port port=\"47777\" protocol=\"udp\"/>\n"}},
       true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case keeps one case's files from switching on a firewall in the next.
    test::ScratchDir root;
    for (const auto& [path, text] : c.files) root.write(path, text);
    const auto firewall = make_firewall_backend(root.path());
    EXPECT_EQ(firewall->rule_exists(), c.passes);
    EXPECT_EQ(firewall->filters_port(), c.filters);
    const std::string advice = firewall->advice();
    EXPECT_EQ(advice.empty(), c.passes);
    EXPECT_NE(advice.find(c.advice_part), std::string::npos) << advice;
    if (!c.passes) {
      EXPECT_NE(advice.find("47777"), std::string::npos);
    }
    // It never changes the system: asking to add leaves the state as it is.
    EXPECT_EQ(firewall->add_rule(), c.passes);
    EXPECT_EQ(firewall->rule_exists(), c.passes);
  }
}

}  // namespace
}  // namespace korva::platform
