#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/events/ui_events.hpp"

namespace korva::desktop {

// What an identity-code check means for the add-remote-device dialog.
struct RemoteIdentityVerdict {
  enum class Kind {
    already_favorite,  // the code belongs to a favourite
    lookup_failed,     // no identity came back
    own_device,        // the code leads to this device
    invalid_identity,  // no endpoint, or online with a ticket to elsewhere
    known_endpoint,    // a favourite of that endpoint takes the new code
    new_device,        // verified: ask the user for a name
  };
  Kind kind = Kind::lookup_failed;
  // The status text's Chinese source.
  std::string text;
  // The transfer-log line, when there is one.
  std::optional<std::string> log_line;
  // For known and new devices.
  std::string endpoint_id;
  std::optional<std::string> ticket;  // only one that leads to endpoint_id
  std::string name;                   // new devices: the name to propose
  bool online = false;
};

// Judges the worker's answer against the favourites and this device's own
// endpoint (from the remoteReceiveSecret setting).
RemoteIdentityVerdict judge_identity_code_checked(const IdentityCodeChecked& event,
                                                  const FavoriteMap& favorites,
                                                  std::string_view remote_receive_secret);

// The endpoint id (64 hex digits) of a 64-hex-digit secret key; none when it
// is not one.
std::optional<std::string> endpoint_id_of_secret(std::string_view secret_hex);

}  // namespace korva::desktop
