#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/base/lan/lan_wake.hpp"

namespace korva::desktop {

// What the local-network threads share with the UI thread.
struct LanDiscoveryShared {
  std::string device_id;
  std::string device_name;
  // The receive service's ticket; nothing is announced while it is empty.
  std::string ticket;
};
struct LanSharedCell {
  std::mutex mutex;
  LanDiscoveryShared value;
};
struct LanState {
  std::shared_ptr<std::atomic<bool>> lan_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> lan_discovery_allowed =
      std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LanSharedCell> lan_shared = std::make_shared<LanSharedCell>();
  std::shared_ptr<LanWake> lan_wake = std::make_shared<LanWake>();
};

void set_lan_announcer_ticket(LanState& lan, std::string ticket);
LanDiscoveryShared lan_shared_snapshot(const LanState& lan);

}  // namespace korva::desktop
