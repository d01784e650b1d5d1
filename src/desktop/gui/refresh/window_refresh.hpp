#pragma once

// The one place where the desktop state becomes what the windows show: every
// property and list model of the main window that mirrors the state, and the
// few of the other windows that follow it. Setters notify only on a change
// and every model is synced row by row, so an unchanged state emits nothing.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "desktop/base/files/logs.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/refresh/content_rows.hpp"
#include "desktop/base/refresh/device_rows.hpp"
#include "desktop/base/refresh/file_facts.hpp"
#include "desktop/base/refresh/history_rows.hpp"
#include "desktop/base/refresh/inputs.hpp"
#include "desktop/base/refresh/send_page.hpp"
#include "desktop/base/refresh/task_rows.hpp"
#include "desktop/base/refresh/taskbar_progress.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/row_convert.hpp"
#include "desktop/gui/presenters/secondary_window_views.hpp"

namespace korva::desktop::gui {

// What one refresh reads of the desktop state.
struct RefreshState {
  // Settings.
  std::string language;  // the "language" setting
  bool enhanced_device_discovery = false;
  std::string close_action;
  std::string remote_receive_code;
  // Texts.
  std::string selected_page = "send";
  std::string status_text = "就绪";
  std::string status_message;
  std::string receive_error_text;
  // A refused action's message for the notice dialog.
  std::string notice_text;
  std::string last_received_text;
  // Dialogs the desktop opens; the window's own close writes back.
  bool identity_cleared_dialog_visible = false;
  UpdateView update;
  // Transfers.
  std::vector<refresh::TaskRowInput> outgoing_rows;
  std::vector<refresh::TaskRowInput> incoming_rows;
  refresh::JobInputs jobs;
  refresh::ChildInputs children;
  // The receive service's child reported its ticket: nearby devices can reach it.
  bool lan_receive_ready = false;
  std::vector<refresh::RequestInput> pending_requests;
  std::map<std::string, std::string, std::less<>> pairing_receives;
  refresh::KeySet expanded_outgoing_jobs;
  refresh::KeySet expanded_incoming_jobs;
  // Settings page: the custom relays (the update row reads `update`).
  std::span<const std::string> custom_relays;
  // Services.
  bool firewall_request_running = false;
  bool lan_refresh_running = false;
  bool identity_service_online = false;
  // Send page.
  std::vector<refresh::SendEntry> send_list;
  std::string selected_target_key;
  std::vector<refresh::NearbyTarget> nearby_targets;  // in key order
  refresh::FavoriteTargets favorites;
  std::set<std::string> remote_candidate_ids;
  // The add-remote-device and name dialogs as the last check left them.
  const RemoteDeviceDialogs* remote_dialogs = nullptr;
  // History page.
  std::span<const HistoryRecord> history;
  std::string history_filter_key = "all";
  std::string history_query;
  bool history_managing = false;
  const HistoryViewState* history_view = nullptr;
  // Time.
  refresh::FileFactsCache::Clock::time_point now{};
  int64_t now_unix_ms = 0;
};

class WindowRefresher {
 public:
  // `images` outlives the refresher. Without a worker, file facts are
  // rechecked inside the refresh (tests).
  explicit WindowRefresher(refresh::ImageSource& images, bool facts_worker = true);

  RequestWindowAction refresh(const RefreshState& state, facades::MainWindow& main,
                              const SecondaryWindows& windows = {});

  refresh::FileFactsCache& file_facts() { return facts_; }
  // The taskbar progress of the tasks window's rows at the last refresh.
  const refresh::TaskbarProgress& taskbar_progress() const { return taskbar_; }
  const refresh::ContentRowBuilder& content_rows() const { return content_; }

 private:
  void write_update_view(facades::MainWindow& main, const UpdateView& update);

  refresh::ImageSource& images_;
  // The update dialog is opened by the state and closed by the window: the
  // state's wish is written only when it changes.
  bool update_dialog_wanted_ = false;
  refresh::FileFactsCache facts_;
  refresh::ContentRowBuilder content_;
  refresh::HistoryPageBuilder history_;

  // The nearby keys last shown, so the lifecycle log tells when the panel
  // gains or loses a device.
  std::set<std::string, std::less<>> listed_nearby_;
  // Anyone on the network can make devices come and go.
  LogLineLimiter nearby_log_{30, std::chrono::minutes(1), "nearby device panel"};
  models::ModelSync<refresh::DeviceRow> nearby_, favorites_, online_favorites_, offline_favorites_;
  models::ModelSync<refresh::ClipboardImageRow> clipboard_images_;
  models::ModelSync<refresh::SendItemRow> send_items_;
  models::ModelSync<refresh::TaskGroupRow> task_groups_;
  models::ModelSync<refresh::TaskItemRow> outgoing_items_, incoming_items_;
  models::ModelSync<refresh::PendingRequestRow> pending_;
  models::ModelSync<refresh::HistoryRow> history_rows_;
  models::ModelSync<refresh::HistoryDetailRow> history_details_;
  models::ModelSync<refresh::HistoryImagePreview> history_images_;
  uint64_t remote_dialogs_shown_ = 0;
  refresh::TaskbarProgress taskbar_;
};

// The first `n` characters (Unicode scalar values) of a text.
std::string first_scalars(std::string_view text, size_t n);

}  // namespace korva::desktop::gui
