#pragma once

// What each area of the main window shows of the desktop state. Each view
// reads the state directly and writes only its own facade members and list
// models; setters notify only on a change and models sync row by row, so an
// unchanged state emits nothing. The areas' presenters own the callbacks;
// these views need no services, so tests build them alone.

#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/base/files/logs.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/refresh/device_rows.hpp"
#include "desktop/base/refresh/history_rows.hpp"
#include "desktop/base/refresh/inputs.hpp"
#include "desktop/base/refresh/send_page.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/row_convert.hpp"
#include "desktop/gui/presenters/refresh_context.hpp"

namespace korva::desktop::gui {

// The shell: the page shown, the task button's counts, the status line, the
// notice and passing message, and the dialogs the desktop opens over any page.
class ShellView {
 public:
  void refresh(const AppState& state, RefreshContext& context, facades::MainWindow& main);
};

// The settings page: discovery and firewall, the close action, the custom
// relays and the update row and dialog.
class SettingsView {
 public:
  void refresh(const AppState& state, RefreshContext& context, facades::MainWindow& main);

 private:
  void write_update_view(const refresh::Tr& tr, facades::MainWindow& main,
                         const UpdateView& update);

  // The update dialog is opened by the state and closed by the window: the
  // state's wish is written only when it changes.
  bool update_dialog_wanted_ = false;
};

// The device panel: nearby devices and send pairings, the favourites, the
// nearby search and the add-remote-device and naming dialogs.
class DevicePanelView {
 public:
  void refresh(const AppState& state, RefreshContext& context, facades::MainWindow& main);

  // The devices as the last refresh read them (names isolated, tickets
  // decoded): the send page's target reads them too.
  std::span<const refresh::NearbyTarget> nearby_targets() const { return nearby_targets_; }
  const refresh::FavoriteTargets& favorites() const { return favorites_; }

 private:
  void read_devices(const AppState& state);
  void write_remote_dialogs(const refresh::Tr& tr, const RemoteDeviceDialogs& dialogs,
                            facades::MainWindow& main);
  // The endpoint id a ticket names never changes: each is decoded once.
  const std::optional<std::string>& ticket_endpoint(const std::string& ticket);

  std::vector<refresh::NearbyTarget> nearby_targets_;  // in key order
  refresh::FavoriteTargets favorites_;
  std::set<std::string> remote_candidate_ids_;
  std::unordered_map<std::string, std::optional<std::string>> ticket_ids_;
  // The dialogs are copied onto the window only when they change, so one
  // the user is typing in is left alone.
  uint64_t remote_dialogs_shown_ = 0;
  // The nearby keys last shown, so the lifecycle log tells when the panel
  // gains or loses a device.
  std::set<std::string, std::less<>> listed_nearby_;
  // Anyone on the network can make devices come and go.
  LogLineLimiter nearby_log_{30, std::chrono::minutes(1), "nearby device panel"};
  models::ModelSync<refresh::DeviceRow> nearby_, favorite_rows_, online_favorites_,
      offline_favorites_;
};

// The send page: the send list with its pasted pictures, and the send bar's
// target and readiness.
class SendPageView {
 public:
  // `devices` has refreshed first: the target is one of its devices.
  void refresh(const AppState& state, RefreshContext& context, facades::MainWindow& main,
               const DevicePanelView& devices);

 private:
  // A pasted picture's thumbnail: the desktop wrote the picture itself and
  // never changes it, so each is read once.
  refresh::RowImageRef clipboard_preview(refresh::ImageSource& images,
                                         const std::filesystem::path& path);

  std::vector<refresh::SendEntry> send_list_;
  std::unordered_map<std::string, refresh::RowImageRef> previews_;
  models::ModelSync<refresh::ClipboardImageRow> clipboard_images_;
  models::ModelSync<refresh::SendItemRow> send_items_;
};

// The receive page: the pending requests and pairing receives, the last
// received text, the local-network receive service and the identity code.
class ReceivePageView {
 public:
  void refresh(const AppState& state, RefreshContext& context, facades::MainWindow& main);

 private:
  models::ModelSync<refresh::PendingRequestRow> pending_;
};

// The history page: its counters, filter and search, and its three lists,
// synced only when the page changed.
class HistoryView {
 public:
  explicit HistoryView(RefreshContext& context) : history_(context.content_rows()) {}

  void refresh(const AppState& state, RefreshContext& context, facades::MainWindow& main);

 private:
  // The history with the names that came from peers made safe to show; a
  // copy only when some name needs it, made again when the history changes
  // (each entry's names isolated once, its lists shared where none changed).
  std::span<const HistoryRecord> shown_history(const std::vector<HistoryRecord>& history);

  struct IsolatedRecord {
    HistoryRecord source;
    HistoryRecord shown;
  };

  refresh::HistoryPageBuilder history_;
  std::vector<HistoryRecord> history_source_;
  std::vector<HistoryRecord> history_shown_;
  // By entry id.
  std::unordered_map<std::string, IsolatedRecord> isolated_;
  models::ModelSync<refresh::HistoryRow> rows_;
  models::ModelSync<refresh::HistoryDetailRow> details_;
  models::ModelSync<refresh::HistoryImagePreview> images_;
};

}  // namespace korva::desktop::gui
