/*
 * Applies queued UI events to the application state through a visitor with one overload per event
 * type, and counts unfinished transfers. Both dispatch functions take events in order, run each
 * through the visitor and then wind down jobs once; they differ in whether a time budget may leave
 * events queued. Results of background work arrive here as events, and the handlers turn them into
 * changes of maps, dialogs and status texts. Many events name their subject by a key, which is
 * looked up again because the subject may be gone by then.
 */
#include "desktop/base/lifecycle/dispatch.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_lines.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/lan/nearby.hpp"
#include "desktop/base/lifecycle/wind_down.hpp"
#include "desktop/base/settings/settings_save.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/history_entries.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/state/state_text.hpp"
#include "engine/common/bind.hpp"
#include "p2p/ticket.hpp"

namespace korva::desktop {

namespace {

std::string_view flag_text(bool value) { return value ? "true" : "false"; }

std::string translated(const AppState& state, std::string_view source) {
  return translate_ui_text(ui_language(state), source);
}

// The ticket when it leads to exactly `endpoint_id`.
std::optional<std::string> ticket_leading_to(const std::optional<std::string>& ticket,
                                             std::string_view endpoint_id) {
  if (!ticket) return std::nullopt;
  const auto id = p2p::endpoint_id_of_ticket(*ticket);
  // A ticket that cannot be read and one for another endpoint are treated alike: neither may be
  // used to reach this device.
  if (!id || *id != endpoint_id) return std::nullopt;
  return ticket;
}

struct Handler {
  AppState& state;
  DesktopShell& shell;

  void operator()(const Activate&) {
    write_lifecycle_log("activation event polled; showing main window");
    shell.show_main_window();
  }

  void operator()(const TrayToggle&) {
    const bool visible = shell.main_window_visible();
    const bool minimized = shell.main_window_minimized();
    write_lifecycle_log(fmt::format(
        "tray toggle event polled; framework_visible={}; main_window_hidden={}; minimized={}",
        flag_text(visible), flag_text(state.main_window_hidden_to_tray), flag_text(minimized)));
    // The application's own hidden flag and the minimized state decide; the framework's visibility
    // is only logged.
    if (state.main_window_hidden_to_tray || minimized) {
      shell.show_main_window();
    } else {
      shell.hide_main_window_to_tray();
    }
  }

  void operator()(const TrayExit&) {
    // Waiting requests count as tasks here, so even one unanswered request leads to the
    // confirmation instead of an immediate exit.
    if (count_transfer_tasks(state) == 0) {
      write_lifecycle_log("tray exit event found no active tasks; requesting shutdown");
      shell.shutdown_application();
      shell.queue_deferred_hide();
      return;
    }
    write_lifecycle_log("tray exit event found active tasks; showing quit confirmation");
    // Returning before the assignment below keeps the value noted when the prompt first opened,
    // even if the tray entry is chosen again.
    if (shell.quit_confirmation_visible()) return;
    state.hidden_before_quit_prompt = state.main_window_hidden_to_tray;
    shell.show_quit_confirmation();
  }

  void operator()(ChildLine& e) {
    handle_child_line(state, shell, e.job_key, std::move(e.line), e.request.get(), e.saved_size);
  }

  void operator()(ChildOutputClosed& e) {
    // The job may already have been removed, in which case there is nothing to mark.
    if (const auto it = state.children.find(e.job_key); it != state.children.end()) {
      it->second.output_closed = true;
    }
  }

  void operator()(const ChildRequestTooLarge& e) {
    decline_oversized_request(state, e.job_key, e.bytes, e.number);
  }

  void operator()(HistoryEntryMade& e) {
    if (e.entry) take_made_history_entry(state, shell, *e.entry);
  }

  void operator()(const FolderScanFinished& e) {
    for (auto& item : state.send_items) {
      // The item may have left the list while its folder was scanned; then no entry matches and
      // the result is dropped.
      if (item.kind != ItemKind::Folder || item.id != e.entry_id) continue;
      item.folder_summary = SendListItem::FolderSummary{e.folders, e.files, e.bytes};
      return;
    }
  }

  // Announcements are unauthenticated: the nearby list keeps a device bound
  // to its endpoint and to the address it was seen at.
  void operator()(LanDeviceSeen& e) {
    std::string evicted;
    const auto favorite = [this](std::string_view endpoint) {
      return state.favorites.find(endpoint) != state.favorites.end();
    };
    record_lan_device_seen(state.nearby_targets, std::move(e), state.clock->unix_millis(),
                           &evicted, &state.nearby_recall, favorite);
    // A device pushed out of the full list must not stay selected, or the selection would name a
    // target that is no longer listed.
    if (!evicted.empty() && state.selected_target_key == evicted) state.selected_target_key.clear();
  }

  void operator()(const LanDeviceGone& e) {
    // A goodbye from the wrong address removes nothing, so it must not clear the selection either.
    if (!record_lan_device_gone(state.nearby_targets, e)) return;
    if (state.selected_target_key == e.device_id) state.selected_target_key.clear();
  }

  void operator()(IdentityCodeChecked& e) { identity_code_checked(e); }
  void operator()(UpdateCheckFinished& e) { update_check_finished(e); }
  void operator()(UpdateDownloadFinished& e) { update_download_finished(e); }

  // Finds the favourite by code, since the map is keyed by endpoint id, and updates the first
  // match only. No identity clears both the ticket and the changed mark. Another endpoint sets the
  // mark and drops the ticket. With the same endpoint, an online device without a matching ticket
  // is marked as changed, while an offline one just loses its ticket.
  void operator()(const FavoriteStatus& e) {
    for (auto& [endpoint, favorite] : state.favorites) {
      if (favorite.code != e.code) continue;
      if (!e.info) {
        favorite.ticket.reset();
        favorite.identity_changed = false;
        return;
      }
      const auto matching = ticket_leading_to(e.info->ticket, favorite.endpoint_id);
      if (e.info->endpoint_id != favorite.endpoint_id) {
        favorite.identity_changed = true;
        favorite.ticket.reset();
        return;
      }
      favorite.identity_changed = e.info->online && !matching;
      favorite.ticket = e.info->online ? matching : std::nullopt;
      return;
    }
  }

  void operator()(const FavoriteCheckFinished&) { state.favorite_check.running = false; }

  // The refresh's own words are the expiring notice, so its end leaves the
  // status line alone: a transfer's result shown meanwhile must stay.
  void operator()(const LanRefreshFinished&) { state.lan_refresh_running = false; }

  void operator()(const FirewallRequestFinished& e) {
    state.firewall_request_running = false;
    // The setting follows the rule that is really present, not the request: if enabling was asked
    // for and no rule exists, it ends up off and the status line says so.
    set_setting(state, &Settings::enhanced_device_discovery, e.rule_present);
    if (e.rule_present != e.requested_enabled) {
      set_status_message(state, ui_message("增强型设备发现状态已按当前防火墙规则恢复。"));
    }
    // What the user must allow by hand goes to the notice dialog.
    if (!e.advice.empty()) state.notice = composed_message(e.advice);
  }

  // Settles a code typed into the add dialog. The checks run in order: code already saved, lookup
  // failed, own device, unusable identity, endpoint already saved. Only a code that passes them
  // all becomes a candidate and opens the name dialog. The pending mark and the checking flag are
  // cleared first, so every way out leaves the dialog ready for another try.
  void identity_code_checked(const IdentityCodeChecked& e) {
    auto& d = state.remote_dialogs;
    ++d.revision;
    state.identity_checks_pending.erase(e.code);
    d.add_remote_checking = false;
    d.add_remote_status = {};
    // Shows the same text in the status line and in the dialog, and leaves the dialog and its
    // input as they are so the user can correct the code.
    const auto reject = [&](std::string_view source) {
      state.status = ui_message(source);
      d.add_remote_status = ui_message(source);
    };
    for (const auto& [endpoint, favorite] : state.favorites) {
      if (favorite.code == e.code) return reject("此设备已在常用设备中。");
    }
    if (!e.info) {
      const std::string error =
          e.error.value_or("identity was not found or returned no valid device identity");
      // The log keeps the exact cause, while the user gets a general hint.
      append_transfer_log_line(state.transfer_log,
                               "identity code lookup failed for " + e.code + ": " + error);
      state.receive_error = {};
      return reject("添加远程设备失败：请确认对方身份码已注册，再核对身份码和网络后重试。");
    }
    const std::string endpoint = std::string(trim_ascii_whitespace(e.info->endpoint_id));
    const auto own =
        engine::common::endpoint_id_of_secret(state.settings.remote_receive_secret.get());
    // When no endpoint can be derived from the local secret, this check is skipped and does not
    // reject the code.
    if (own && *own == endpoint) {
      state.receive_error = {};
      return reject("不能添加本机身份码。");
    }
    const auto matching =
        e.info->online ? ticket_leading_to(e.info->ticket, endpoint) : std::nullopt;
    // Only an online device must have a matching ticket. An offline one passes with none, as long
    // as its endpoint is not empty.
    if (endpoint.empty() || (e.info->online && !matching)) {
      append_transfer_log_line(
          state.transfer_log,
          "identity lookup for " + e.code + " returned an invalid endpoint identity or ticket");
      return reject("添加远程设备失败：身份服务返回的设备身份无效，请查看日志后重试。");
    }
    const auto close_add_dialog = [&] {
      d.add_remote_dialog_visible = false;
      d.add_remote_input_text.clear();
      d.add_remote_input_flag = false;
    };
    // The same device can come back under a new code: a favourite saved with code A and now found
    // through code B keeps its entry and takes B, and the change is saved at once.
    if (const auto it = state.favorites.find(endpoint); it != state.favorites.end()) {
      it->second.code = e.code;
      it->second.ticket = matching;
      it->second.identity_changed = false;
      save_favorites(state);
      state.status = ui_message("此设备已在常用设备中。");
      close_add_dialog();
      return;
    }
    std::string name = std::string(trim_ascii_whitespace(e.info->name));
    if (name.empty()) name = translated(state, "远程设备");
    // Stored under the code, which the name dialog's target repeats so the two can be matched. A
    // repeated check of the same code replaces the earlier candidate.
    state.remote_candidates.insert_or_assign(e.code,
                                             RemoteCandidate{e.code, name, endpoint, matching});
    state.name_dialog_target = e.code;
    state.name_dialog_renames = false;
    // The add dialog closes before the name dialog opens, so only one of the two is visible.
    close_add_dialog();
    d.name_dialog_title = ui_message("添加常用设备");
    d.name_dialog_text = name;
    d.name_dialog_visible = true;
    d.name_dialog_active = true;
    state.status = ui_message(e.info->online ? "身份码已验证，请设置名称。"
                                             : "身份码已验证，设备离线；请设置名称。");
  }

  void update_check_finished(const UpdateCheckFinished& e) {
    auto& v = state.update_view;
    state.update_check_running = false;
    v.update_check_busy = false;
    v.update_error = {};
    // Every result, a failed check included, drops the downloaded update, so the ready mark cannot
    // outlive the version it belonged to.
    state.staged_update.reset();
    v.update_ready_to_install = false;
    if (e.update) {
      v.update_available = true;
      v.update_version = e.update->version;
      v.update_size_text = format_byte_size(e.update->size);
      v.update_sha256 = e.update->sha256;
      v.update_status = ui_message("发现新版本 {0}", {e.update->version});
      state.available_update = e.update;
      return;
    }
    // Being up to date and a failed check both withdraw an earlier offer; they differ only in the
    // log line and the status text.
    state.available_update.reset();
    v.update_available = false;
    v.update_version.clear();
    v.update_size_text.clear();
    v.update_sha256.clear();
    if (e.error) {
      append_transfer_log_line(state.transfer_log, "update check failed: " + *e.error);
      v.update_status = ui_message("检查更新失败，请稍后重试。");
    } else {
      v.update_status = ui_message("已是最新版本");
    }
  }

  // Leaves the available update untouched in both cases, so a failed download does not withdraw
  // the offer.
  void update_download_finished(const UpdateDownloadFinished& e) {
    auto& v = state.update_view;
    state.update_download_running = false;
    v.update_downloading = false;
    if (e.staged) {
      state.staged_update = e.staged;
      v.update_ready_to_install = true;
      v.update_error = {};
      v.update_status = ui_message("更新已下载，重新启动应用即可完成安装。");
      return;
    }
    state.staged_update.reset();
    v.update_ready_to_install = false;
    append_transfer_log_line(state.transfer_log,
                             "update download failed: " + e.error.value_or("unknown failure"));
    v.update_error = ui_message("下载更新失败，请检查网络后重试。");
    v.update_status = v.update_error;
  }
};

}  // namespace

void handle_ui_event(AppState& state, DesktopShell& shell, UiEvent event) {
  // The event is visited as a named variable because several overloads take a plain reference to
  // move its contents out, and those would not accept a temporary.
  std::visit(Handler{state, shell}, event);
}

namespace {

// Handles queued events in order until the queue is empty or `end` has
// passed (at least one is handled); the rest stay queued in front. True when
// events were left.
bool handle_queued_events(AppState& state, DesktopShell& shell,
                          std::chrono::steady_clock::time_point end) {
  const auto queue = state.ui_event_queue;
  // Without a queue no event is handled, but both callers still wind down jobs.
  if (!queue) return false;
  // Taken a few at a time: what is left costs nothing to keep queued.
  constexpr size_t kEventsPerTake = 256;
  bool spent = false;
  while (!spent) {
    auto events = queue->take(kEventsPerTake);
    if (events.empty()) break;
    size_t handled = 0;
    while (handled < events.size() && !spent) {
      handle_ui_event(state, shell, std::move(events[handled++]));
      // The clock is read after the event is handled, so even a zero budget makes progress by one
      // event per call.
      spent = std::chrono::steady_clock::now() >= end;
    }
    // `handled` is the index of the first event not yet handled: if time runs out after the 10th
    // of 256, events 10 to 255 go back in their order.
    if (handled < events.size()) queue->put_back(events, handled);
  }
  // Running out of time on the very last event is not reported as work left.
  return spent && !queue->empty();
}

}  // namespace

void dispatch_ui_events(AppState& state, DesktopShell& shell) {
  (void)handle_queued_events(state, shell, std::chrono::steady_clock::time_point::max());
  // Runs after the events, so it works on the state they have just left, such as a child's closed
  // output.
  wind_down_jobs(state, shell);
}

bool dispatch_ui_events_for(AppState& state, DesktopShell& shell,
                            std::chrono::steady_clock::duration budget) {
  // The result is taken before jobs are wound down, so events posted by that step are not
  // reflected in it.
  const bool left = handle_queued_events(state, shell, std::chrono::steady_clock::now() + budget);
  wind_down_jobs(state, shell);
  return left;
}

size_t count_listed_tasks(const AppState& state) {
  size_t n = 0;
  for (const auto* rows : {&state.outgoing_tasks, &state.incoming_tasks}) {
    // Rows in a final state stay listed but do not count: three outgoing rows with one finished,
    // plus one running incoming row, give 3.
    for (const auto& row : *rows) n += is_final(row.state) ? 0 : 1;
  }
  return n;
}

// Adds requests still waiting to the unfinished rows; the tray exit relies on this sum.
size_t count_transfer_tasks(const AppState& state) {
  return count_listed_tasks(state) + state.pending_requests.size();
}

}  // namespace korva::desktop
