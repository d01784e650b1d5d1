#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/base/lan/lan_events.hpp"
#include "desktop/base/workers/worker_events.hpp"

namespace korva::desktop {

// A newer release the download site offers.
struct AvailableUpdate {
  std::string version;
  std::string url;
  std::string sha256;  // 64 lower-case hex digits
  uint64_t size = 0;
  uint8_t platform = 0;  // 0 Windows, 1 macOS, 2 Linux
  bool operator==(const AvailableUpdate&) const = default;
};

// The update check's outcome: an update, up to date (neither), or an error.
struct UpdateCheckFinished {
  std::optional<AvailableUpdate> update;
  std::optional<std::string> error;
};

// The update download's outcome: exactly one of the staged path and an error.
struct UpdateDownloadFinished {
  std::optional<std::filesystem::path> staged_path;
  std::optional<std::string> error;
};

// What other threads hand to the UI thread; one alternative per producer.
using UiEvent = std::variant<UpdateCheckFinished, UpdateDownloadFinished, LanDeviceSeen,
                             LanDeviceGone, LanRefreshFinished, IdentityCodeChecked,
                             FavoriteStatus, FavoriteCheckFinished, FirewallRequestFinished>;

// Events from worker threads, drained by the UI thread in the order they came.
class UiEventQueue {
 public:
  void push(UiEvent event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Everything queued, oldest first; the lock is not held while it is handled.
  std::vector<UiEvent> drain() {
    std::deque<UiEvent> taken;
    {
      const std::lock_guard lock(mutex_);
      taken.swap(events_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
  }

 private:
  std::mutex mutex_;
  std::deque<UiEvent> events_;
};

// Every producer thread keeps its own handle.
using UiEventQueueHandle = std::shared_ptr<UiEventQueue>;

inline void push_ui_event(const UiEventQueueHandle& queue, UiEvent event) {
  if (queue) queue->push(std::move(event));
}

}  // namespace korva::desktop
