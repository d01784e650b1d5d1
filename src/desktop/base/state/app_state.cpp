/*
 * Builds the desktop's state at start-up and derives a few views from its job records.
 * load_ui_settings reads the files first, moves the results into a new AppState, then publishes
 * the device identity to the local-network side before the hooks that start its threads run. The
 * map getters walk `jobs` on each call and return copies, so the job records stay the single
 * source.
 */
#include "desktop/base/state/app_state.hpp"

#include <mutex>

#include "core/utf8.hpp"

namespace korva::desktop {

namespace {

// Splits at line feeds, drops one trailing carriage return per line and skips empty lines:
// "a\r\n\nb" gives "a" and "b", and empty text gives no lines.
std::vector<std::string> setting_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

constexpr std::string_view kSettingsDamagedMovedAside =
    "设置文件已损坏，已保留其中仍可读取的设置；原文件已另存为 {0}。";
constexpr std::string_view kSettingsDamaged = "设置文件已损坏，已保留其中仍可读取的设置。";

}  // namespace

std::unique_ptr<AppState> load_ui_settings(const std::filesystem::path& app_data_dir,
                                           UiEventQueueHandle queue, bool job_object_ready,
                                           std::shared_ptr<ProcessJob> job_object,
                                           const StartupHooks& hooks,
                                           std::shared_ptr<const Clock> clock) {
  DesktopFiles files = load_desktop_files(app_data_dir, hooks.services);

  auto state = std::make_unique<AppState>();
  state->job_object_ready = job_object_ready;
  state->job_object = std::move(job_object);
  state->app_data_dir = app_data_dir;
  state->ui_event_queue = std::move(queue);
  // A null clock falls back to the system one; this must be set before the favourite schedule
  // below reads it.
  state->clock = clock ? std::move(clock) : system_clock();
  state->transfer_logs_enabled->store(files.transfer_logs_enabled);
  // Setting the next round to the present makes the first favourite check due at once.
  state->favorite_check.next = state->clock->now();
  // Read from `files.settings` before the next statement moves that record away.
  state->custom_relay_rows = setting_lines(files.settings.custom_relays.get());
  state->settings = std::move(files.settings);
  state->settings_in_file = std::move(files.settings_in_file);
  state->history = std::move(files.history);
  state->favorites = std::move(files.favorites);
  // Said once: the next start finds the file this start wrote.
  if (files.settings_damaged) {
    state->notice = files.damaged_settings_copy
                        ? ui_message(kSettingsDamagedMovedAside,
                                     {path_to_utf8(*files.damaged_settings_copy)})
                        : ui_message(kSettingsDamaged);
  }

  if (hooks.check_favorite_status_due) hooks.check_favorite_status_due(*state);
  {
    // The id and name are in place before the threads start, and the lock ends with this block, so
    // no hook runs while it is held.
    const std::lock_guard lock(state->lan.lan_shared->mutex);
    state->lan.lan_shared->value.device_id = state->settings.device_id.get();
    state->lan.lan_shared->value.device_name = state->settings.device_name.get();
  }
  state->lan.lan_discovery_allowed->store(state->settings.allow_lan_discovery.get());
  if (hooks.start_lan_threads) hooks.start_lan_threads(*state);
  state->lan_refresh_running =
      hooks.spawn_lan_refresh_thread ? hooks.spawn_lan_refresh_thread(*state) : false;
  return state;
}

Deadlines AppState::kill_deadlines() const {
  Deadlines out;
  for (const auto& [key, job] : jobs) {
    // Jobs without a deadline get no entry, so a missing key means that no kill is scheduled.
    if (job.kill_deadline) out.emplace(key, *job.kill_deadline);
  }
  return out;
}

std::map<std::string, Message, std::less<>> AppState::verification_texts() const {
  std::map<std::string, Message, std::less<>> out;
  for (const auto& [key, job] : jobs) {
    if (job.verification_text) out.emplace(key, *job.verification_text);
  }
  return out;
}

std::map<std::string, Message, std::less<>> AppState::pairing_receives() const {
  std::map<std::string, Message, std::less<>> out;
  for (const auto& [key, job] : jobs) {
    if (job.pairing_receive_status) out.emplace(key, *job.pairing_receive_status);
  }
  return out;
}

void set_status_message(AppState& state, Message message) {
  // The time comes from the state's own clock, so a ManualClock also governs this message.
  set_status_message(state.status_message, std::move(message), state.clock->now());
}

}  // namespace korva::desktop
