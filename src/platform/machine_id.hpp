#pragma once

#include <optional>
#include <string>

namespace korva::platform {

// This machine's identifier as the system stores it (untrimmed), or none when
// it cannot be read. On Linux: /etc/machine-id, else /var/lib/dbus/machine-id.
std::optional<std::string> read_machine_id();

}  // namespace korva::platform
