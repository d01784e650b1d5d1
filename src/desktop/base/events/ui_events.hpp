#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/base/devices/platform.hpp"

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
using UpdateInfo = AvailableUpdate;

// A downloaded and verified update package.
struct StagedUpdate {
  std::filesystem::path path;
  bool operator==(const StagedUpdate&) const = default;
};

// What the identity service says about an identity code.
struct IdentityInfo {
  std::string state;
  std::string code;
  std::string name;
  std::string endpoint_id;
  std::optional<std::string> ticket;
  uint64_t last_seen_secs = 0;
  bool online = false;
  bool operator==(const IdentityInfo&) const = default;
};

// A second desktop start asked this one to show itself.
struct Activate {};
// The tray icon was clicked, or its "show" item chosen.
struct TrayToggle {};
// The tray menu's exit item.
struct TrayExit {};
struct PreparedRequest;
// One output line of a transfer child, without its line end; a request line
// comes read already (see `prepare_request_line`), a saved item's line with
// the size of what it names (`saved_item_size`).
struct ChildLine {
  std::string job_key;
  std::string line;
  std::shared_ptr<PreparedRequest> request;
  std::optional<uint64_t> saved_size;
};
// A child's standard output has ended.
struct ChildOutputClosed {
  std::string job_key;
};
// A child printed an incoming request too large to read; it waits for an
// answer.
struct ChildRequestTooLarge {
  std::string job_key;
  uint64_t bytes = 0;  // of its line
  // The child's number of the request, read from the line's start.
  std::optional<uint64_t> number;
};
// The recursive scan of one folder of the send list.
struct FolderScanFinished {
  uint64_t entry_id = 0;
  uint64_t folders = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
};
// A device announced itself or answered a probe on the local network.
struct LanDeviceSeen {
  std::string device_id;
  std::string device_name;
  std::string ticket;
  Platform platform = Platform::Other;
  std::string extra;
  // "ip:port", IPv6 in brackets.
  std::string source_address;
  // The endpoint the ticket leads to: a device id is only a claim, the
  // endpoint is who answers.
  std::string endpoint_id;
};
// A device said goodbye on the local network.
struct LanDeviceGone {
  std::string device_id;
  // Only the address the device was seen at may take it off the list.
  std::string source_address;
};
// The check of an identity code the user typed.
struct IdentityCodeChecked {
  std::string code;
  std::optional<IdentityInfo> info;
  std::optional<std::string> error;
};
// The update check's outcome: an update, up to date (neither), or an error.
struct UpdateCheckFinished {
  std::optional<AvailableUpdate> update;
  std::optional<std::string> error;
};
struct UpdateDownloadFinished {
  std::optional<StagedUpdate> staged;
  std::optional<std::string> error;
};
// One favourite looked up by the favourite-status worker.
struct FavoriteStatus {
  std::string code;
  std::optional<IdentityInfo> info;
};
struct FavoriteCheckFinished {};
struct LanRefreshFinished {};
struct FirewallRequestFinished {
  bool requested_enabled = false;
  bool rule_present = false;
  // What the user has to allow by hand while the host firewall blocks
  // discovery and the desktop cannot change it itself; empty otherwise.
  std::string advice;
};

struct MadeHistoryEntry;
// The history writer has built an entry; the file gets it next (history_writer.hpp).
struct HistoryEntryMade {
  std::shared_ptr<MadeHistoryEntry> entry;
};

// What other threads hand to the UI thread.
using UiEvent =
    std::variant<Activate, TrayToggle, TrayExit, ChildLine, ChildOutputClosed, ChildRequestTooLarge,
                 FolderScanFinished, LanDeviceSeen, LanDeviceGone, IdentityCodeChecked,
                 UpdateCheckFinished, UpdateDownloadFinished, FavoriteStatus, FavoriteCheckFinished,
                 LanRefreshFinished, FirewallRequestFinished, HistoryEntryMade>;

// Events from worker threads, drained by the UI thread in the order they came.
// Unbounded: every producer posts a bounded number of events per unit of work.
class UiEventQueue {
 public:
  void push(UiEvent event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    if (events_.size() == 1 && waker_) waker_();
  }
  // Called, under the queue's lock, when an event arrives at an empty queue:
  // wakes the UI thread so nothing waits for a timer. Must not push.
  void set_waker(std::function<void()> waker) {
    const std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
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
  bool empty() {
    const std::lock_guard lock(mutex_);
    return events_.empty();
  }
  // Up to `most` of the oldest events.
  std::vector<UiEvent> take(size_t most) {
    const std::lock_guard lock(mutex_);
    const size_t n = std::min(most, events_.size());
    std::vector<UiEvent> taken(std::make_move_iterator(events_.begin()),
                               std::make_move_iterator(events_.begin() + static_cast<ptrdiff_t>(n)));
    events_.erase(events_.begin(), events_.begin() + static_cast<ptrdiff_t>(n));
    return taken;
  }
  // Events taken and not handled, from `from` on, go back in front of the
  // queue in their order. Wakes no one: whoever took them comes back.
  void put_back(std::vector<UiEvent>& taken, size_t from) {
    const std::lock_guard lock(mutex_);
    events_.insert(events_.begin(), std::make_move_iterator(taken.begin() + static_cast<ptrdiff_t>(from)),
                   std::make_move_iterator(taken.end()));
  }

 private:
  std::mutex mutex_;
  std::deque<UiEvent> events_;
  std::function<void()> waker_;
};

// Every producer thread keeps its own handle.
using UiEventQueueHandle = std::shared_ptr<UiEventQueue>;

inline void push_ui_event(const UiEventQueueHandle& queue, UiEvent event) {
  if (queue) queue->push(std::move(event));
}

}  // namespace korva::desktop
