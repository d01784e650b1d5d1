/*
 * Writes the ticket and copies the shared identity under its mutex, so callers can read the copy
 * without holding the lock.
 */
#include "desktop/base/lan/lan_state.hpp"

#include <utility>

namespace korva::desktop {

void set_lan_announcer_ticket(LanState& lan, std::string ticket) {
  const std::lock_guard lock(lan.lan_shared->mutex);
  lan.lan_shared->value.ticket = std::move(ticket);
}

LanDiscoveryShared lan_shared_snapshot(const LanState& lan) {
  const std::lock_guard lock(lan.lan_shared->mutex);
  return lan.lan_shared->value;
}

}  // namespace korva::desktop
