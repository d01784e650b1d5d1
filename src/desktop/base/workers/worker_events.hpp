#pragma once

#include <optional>
#include <string>

#include "room/identity.hpp"

namespace korva::desktop {

// What the identity service says about a code.
using IdentityInfo = room::IdentityRecord;

// The identity-code check's answer: exactly one of identity and error.
struct IdentityCodeChecked {
  std::string code;
  std::optional<IdentityInfo> identity;
  std::optional<std::string> error;
};

// One favourite looked up; no identity when the lookup failed.
struct FavoriteStatus {
  std::string code;
  std::optional<IdentityInfo> identity;
};

// The favourite-status round has ended.
struct FavoriteCheckFinished {};

// The firewall request has ended.
struct FirewallRequestFinished {
  bool requested_enabled = false;
  // Whether discovery now passes the host firewall.
  bool rule_present = false;
  // What the user has to allow by hand, when the system's firewall blocks
  // discovery and the desktop cannot change it itself; empty otherwise.
  std::string advice;
};

}  // namespace korva::desktop
