#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/history/history_writer.hpp"
#include "desktop/base/i18n/message.hpp"
#include "desktop/base/lan/lan_state.hpp"
#include "desktop/base/lan/nearby_recall.hpp"
#include "desktop/base/records/children.hpp"
#include "desktop/base/records/job_helpers.hpp"
#include "desktop/base/records/job_records.hpp"
#include "desktop/base/records/process_job.hpp"
#include "desktop/base/records/row_index.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/settings/settings_startup.hpp"
#include "desktop/base/state/clock.hpp"
#include "desktop/base/state/receive_service_life.hpp"

namespace korva::desktop {

using KeySet = std::set<std::string, std::less<>>;
using Deadlines = std::map<std::string, Clock::TimePoint, std::less<>>;

// A remote device whose identity code checked out and that waits for a name.
struct RemoteCandidate {
  std::string code;
  std::string name;
  std::string endpoint_id;
  std::optional<std::string> ticket;
};

// A send pairing the desktop created: its code and the job key of its child.
struct SendPairing {
  std::string code;
  std::string job_key;
  bool ready = false;
};

// The identity service's code renewal: when the next attempt may start and
// how long the one after it waits.
struct IdentityRenewal {
  std::optional<Clock::TimePoint> next_attempt;
  std::chrono::milliseconds backoff{0};
};

// When the next favourite-status round may start, and whether one runs.
struct FavoriteCheckSchedule {
  Clock::TimePoint next{};
  bool running = false;
};

// The add-remote-device and device-name dialogs as the worker results leave
// them; the refresh copies them onto the main window.
struct RemoteDeviceDialogs {
  // Bumped whenever these change; the refresh copies them onto the window
  // only then, so a dialog the user is typing in is left alone.
  uint64_t revision = 0;
  bool add_remote_dialog_visible = false;
  bool add_remote_checking = false;
  Message add_remote_status;
  std::string add_remote_input_text;
  bool add_remote_input_flag = false;
  Message name_dialog_title;
  std::string name_dialog_text;
  bool name_dialog_visible = false;
  bool name_dialog_active = false;
};

// The update row and dialog.
struct UpdateView {
  bool update_check_busy = false;
  bool update_available = false;
  bool update_downloading = false;
  bool update_ready_to_install = false;
  bool update_dialog_visible = false;
  std::string update_version;
  std::string update_size_text;
  std::string update_sha256;
  Message update_error;
  Message update_status;
};

struct AppState;

// Told after a change of the settings record, with the record before it.
using SettingsListener = std::function<void(AppState&, const Settings& before)>;
// The local-network threads announce this device under the record's id and
// name, told when `now` has another id or name than `before`.
void follow_lan_identity(LanState& lan, const Settings& now, const Settings& before);
// The same, as a listener of the desktop's settings.
void follow_lan_settings(AppState& state, const Settings& before);

// The desktop's whole state. Owned by the UI thread: other threads reach it
// only through the UI event queue.
struct AppState {
  // Given by the caller.
  bool job_object_ready = false;
  std::shared_ptr<ProcessJob> job_object;
  std::filesystem::path app_data_dir;
  UiEventQueueHandle ui_event_queue;
  std::shared_ptr<const Clock> clock = system_clock();
  // The program transfer children run (the desktop's own executable).
  std::filesystem::path child_executable;

  // Read from the files at start-up; changed through settings_change.hpp.
  Settings settings;
  // What the settings file holds since the last write (or the read).
  Settings settings_in_file;
  // The receive service is not among them: it follows what its child would
  // get at the poll tick (follow_receive_service_launch).
  std::vector<SettingsListener> settings_listeners = {follow_lan_settings};
  std::vector<HistoryRecord> history;
  HistoryViewState history_view;
  // What changes the history file (history_entries.hpp).
  std::shared_ptr<HistoryWriter> history_writer = std::make_shared<HistoryWriter>();
  // Keyed by endpoint id.
  FavoriteMap favorites;
  TransferLogSwitch transfer_logs_enabled = std::make_shared<std::atomic<bool>>(false);
  TransferLog transfer_log{transfer_logs_enabled};
  std::optional<std::filesystem::path> last_transfer_log_path;

  // Local network.
  LanState lan;
  // Empties the announced ticket and says goodbye; set by the network side.
  std::function<void()> stop_lan_announcer;
  bool lan_refresh_running = false;
  // The receive service ("lan-recv"): whether it is to run and when it
  // restarts (jobs/service_restart.hpp and the poll tick carry its steps out).
  ReceiveServiceLife receive_service;
  FavoriteCheckSchedule favorite_check;

  // Texts.
  // The status line; said when shown (state_text.hpp).
  Message status = ui_message("就绪");
  // The notice dialog's text; said when shown.
  Message notice;
  StatusMessage status_message;
  // A refusal of the receive page or the device panel; shown in the notice
  // dialog when no notice is.
  Message receive_error;
  std::string last_received_text;
  std::string current_direction = "send";
  std::string selected_page = "send";

  // Transfers.
  uint64_t next_row_id = 1;
  std::vector<TaskRow> outgoing_tasks;
  std::vector<TaskRow> incoming_tasks;
  // Where the rows of the two lists are; a cache, so readers may use it.
  mutable TaskRowIndexes row_indexes;
  std::vector<IncomingRequest> pending_requests;
  // The serial of the last request listed (see `RequestId`).
  uint64_t last_request_serial = 0;
  // Every job's record, by job key, until its child is reaped.
  JobMap jobs;
  ChildMap children;
  // When finished rows go, by the key the rows carry.
  Deadlines row_removal_deadlines;
  // A job's record as its outcome was recorded, by the key its rows carry:
  // their card reads it until the rows go.
  JobMap ended_records;
  // The record of a key, ended or not; none when missing.
  TransferJob* find_job(std::string_view key) {
    const auto it = jobs.find(key);
    return it == jobs.end() ? nullptr : &it->second;
  }
  const TransferJob* find_job(std::string_view key) const {
    const auto it = jobs.find(key);
    return it == jobs.end() ? nullptr : &it->second;
  }
  // The record of a job whose outcome is not yet recorded.
  TransferJob* live_job(std::string_view key) {
    TransferJob* job = find_job(key);
    return job && !job->ended() ? job : nullptr;
  }
  const TransferJob* live_job(std::string_view key) const {
    const TransferJob* job = find_job(key);
    return job && !job->ended() ? job : nullptr;
  }
  // The job's kind as its start fixed it; Other for a key without a record.
  JobKind job_kind(std::string_view key) const {
    const TransferJob* job = find_job(key);
    return job ? job->kind : JobKind::Other;
  }
  // When a cancelled job that does not stop is killed, by job key.
  Deadlines kill_deadlines() const;
  // Per receive job while its pairing code is being checked.
  std::map<std::string, Message, std::less<>> verification_texts() const;
  // Pairing-code receives waiting for their sender: job key -> status.
  std::map<std::string, Message, std::less<>> pairing_receives() const;
  bool has_pairing_receive(std::string_view key) const {
    const TransferJob* job = find_job(key);
    return job && job->pairing_receive_status;
  }
  // Whether it was listed.
  bool forget_pairing_receive(std::string_view key) {
    TransferJob* job = find_job(key);
    if (!job || !job->pairing_receive_status) return false;
    job->pairing_receive_status.reset();
    return true;
  }
  KeySet expanded_outgoing_jobs;
  KeySet expanded_incoming_jobs;

  // Send page.
  std::vector<SendListItem> send_items;
  // The id the next send-list entry gets (never 0).
  uint64_t next_send_item_id = 1;
  std::string selected_target_key;
  SendTargetMap nearby_targets;
  NearbyRecall nearby_recall;
  std::map<std::string, RemoteCandidate, std::less<>> remote_candidates;
  std::set<std::string, std::less<>> identity_checks_pending;
  std::optional<std::string> name_dialog_target;
  bool name_dialog_renames = false;
  std::map<std::string, SendPairing, std::less<>> pairings;
  bool send_when_pairing_ready = false;

  // The settings page's relay list (the lines of customRelays).
  std::vector<std::string> custom_relay_rows;

  // Identity service.
  bool identity_service_online = false;
  bool identity_service_offline = false;
  IdentityRenewal identity_renewal;
  // Draws identity codes; tests replace it.
  std::function<std::string()> new_identity_code;
  // The dialog telling that this computer's remote identity was cleared.
  bool identity_cleared_dialog_visible = false;
  RemoteDeviceDialogs remote_dialogs;

  // Announcements waiting to be shown, as their JSON objects.
  std::deque<Json> pending_announcements;

  // Background work and shutdown.
  bool firewall_request_running = false;
  // Whether a host firewall filters the discovery port; when none does the
  // enhanced-discovery switch stays on (read when the settings are wired).
  bool lan_port_filtered = true;
  bool update_check_running = false;
  bool update_download_running = false;
  std::optional<AvailableUpdate> available_update;
  std::optional<StagedUpdate> staged_update;
  UpdateView update_view;
  bool shutdown_requested = false;
  std::optional<Clock::TimePoint> shutdown_deadline;
  bool main_window_hidden_to_tray = false;
  // A missing notification service is written to the log once.
  bool notification_failure_logged = false;
  bool hidden_before_quit_prompt = false;
};

// What start-up does beyond reading files; tests and the local-network side
// fill these in. Each may be empty.
struct StartupHooks {
  StartupServices services;
  // Starts the listener and announcer threads.
  std::function<void(AppState&)> start_lan_threads;
  // Starts the first nearby-device search; false when the thread cannot start.
  std::function<bool(AppState&)> spawn_lan_refresh_thread;
  // Starts the favourite-status check when one is due.
  std::function<void(AppState&)> check_favorite_status_due;
};

// Builds the state once at start-up: settings (repaired and migrated),
// history, favourites, the local network. Never fails.
std::unique_ptr<AppState> load_ui_settings(const std::filesystem::path& app_data_dir,
                                           UiEventQueueHandle queue, bool job_object_ready,
                                           std::shared_ptr<ProcessJob> job_object,
                                           const StartupHooks& hooks,
                                           std::shared_ptr<const Clock> clock = system_clock());

// Sets the status message that disappears 4 seconds later.
void set_status_message(AppState& state, Message message);

}  // namespace korva::desktop
