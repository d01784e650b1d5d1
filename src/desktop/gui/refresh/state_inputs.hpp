#pragma once

// Reads what a refresh needs out of the desktop state.

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/base/refresh/image_source.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/refresh/window_refresh.hpp"

namespace korva::desktop::gui {

// The refresh's view of the state's task-row status.
refresh::TaskState task_state(TaskStatus status);

// Fills a RefreshState from the desktop state on every tick. It keeps what
// never changes for a given input (the endpoint id a ticket names, a pasted
// picture's thumbnail) so that a tick neither decodes tickets nor reads
// pictures again.
class RefreshInputs {
 public:
  explicit RefreshInputs(refresh::ImageSource& images) : images_(images) {}

  // Valid until the next call or until the state changes.
  const RefreshState& read(const AppState& state);

 private:
  const std::optional<std::string>& ticket_endpoint(const std::string& ticket);
  refresh::RowImageRef clipboard_preview(const std::filesystem::path& path);
  // The history with the names that came from peers made safe to show; a
  // copy only when some name needs it, made again when the history changes.
  std::span<const HistoryRecord> shown_history(const std::vector<HistoryRecord>& history);

  refresh::ImageSource& images_;
  RefreshState out_;
  std::unordered_map<std::string, std::optional<std::string>> ticket_ids_;
  std::unordered_map<std::string, refresh::RowImageRef> previews_;
  std::vector<HistoryRecord> history_source_;
  std::vector<HistoryRecord> history_shown_;
};

// One refresh of the windows from the desktop state.
RequestWindowAction refresh_windows(const AppState& state, RefreshInputs& inputs,
                                    WindowRefresher& refresher, facades::MainWindow& main,
                                    const SecondaryWindows& windows = {});

}  // namespace korva::desktop::gui
