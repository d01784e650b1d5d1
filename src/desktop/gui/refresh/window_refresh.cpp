/*
 * Runs one refresh: takes a RefreshState, writes the main window's properties and syncs its list
 * models, and does the same for the tasks, quit and request windows when they are given. Shared
 * counters and file facts are worked out once and used by several parts. Theme colours and the
 * typed send text are read back from the main window, because the RefreshState doesn't carry them.
 * The request window is not shown or hidden here; the return value tells the caller to do it.
 */
#include "desktop/gui/refresh/window_refresh.hpp"

#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/refresh/texts.hpp"

namespace korva::desktop::gui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
// The limit is applied while the count is still unsigned. A count of 5,000,000,000 becomes
// 2,147,483,647 and can't turn negative in the conversions that follow.
int count32(uint64_t n) {
  return facades::clamp_count(static_cast<int64_t>(std::min<uint64_t>(n, INT32_MAX)));
}

// Looks for the words as substrings of the untranslated status, so it must be given the raw text
// and not the result of tr.dynamic. When it finds one, the status line shows the ready text in
// place of the failure.
bool reports_failure(std::string_view status) {
  for (std::string_view word : {"失败", "查看日志", "查看历史", "异常停止"}) {
    if (status.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string first_scalars(std::string_view text, size_t n) { return refresh::first_chars(text, n); }

// Each member is built from the ones before it: the content builder takes the file facts and the
// images, the history builder takes the content builder. Members are initialised in declaration
// order, so moving them in the class would hand out objects that don't exist yet.
WindowRefresher::WindowRefresher(refresh::ImageSource& images, bool facts_worker)
    : images_(images),
      facts_(std::chrono::seconds(2), facts_worker),
      content_(facts_, images_),
      history_(content_) {}

void WindowRefresher::write_update_view(facades::MainWindow& main, const UpdateView& u) {
  main.write_update_checking(u.update_check_busy);
  main.write_update_available(u.update_available);
  main.write_update_downloading(u.update_downloading);
  main.write_update_ready(u.update_ready_to_install);
  main.write_update_latest_version(qs(u.update_version));
  main.write_update_package_size(qs(u.update_size_text));
  main.write_update_sha256(qs(u.update_sha256));
  main.write_update_status_text(qs(u.update_status_text));
  // While downloading, the second line is the download's progress.
  main.write_update_detail_text(
      qs(u.update_downloading ? u.update_status_text : u.update_error_text));
  // If the user closes the dialog while the state still wants it open, both sides of this test
  // stay true and the dialog isn't forced open again. It takes a change to false and back to
  // reopen it.
  if (u.update_dialog_visible != update_dialog_wanted_) {
    update_dialog_wanted_ = u.update_dialog_visible;
    main.write_update_dialog_visible(u.update_dialog_visible);
  }
}

RequestWindowAction WindowRefresher::refresh(const RefreshState& s, facades::MainWindow& main,
                                             const SecondaryWindows& w) {
  // Taken once, before anything else, and passed on to the history builder below, so the whole
  // refresh works with one answer.
  const bool files_changed = facts_.take_rechecks(s.now);
  const refresh::Tr tr(s.language);

  main.write_current_page(qs(s.selected_page));
  // The dialogs are written once per revision and then left alone, so what the user does in them
  // between two revisions isn't overwritten on the next tick. The shown revision starts at 0, so a
  // state still at revision 0 writes nothing.
  if (s.remote_dialogs && s.remote_dialogs->revision != remote_dialogs_shown_) {
    const RemoteDeviceDialogs& d = *s.remote_dialogs;
    remote_dialogs_shown_ = d.revision;
    main.write_remote_code_checking(d.add_remote_checking);
    main.write_remote_device_message(qs(d.add_remote_status_text));
    main.write_add_remote_device_dialog_visible(d.add_remote_dialog_visible);
    // While the dialog is open its input belongs to the user. The state's text is put in only when
    // the dialog is closed, ready for the next time it opens.
    if (!d.add_remote_dialog_visible) {
      main.write_remote_code_input(qs(d.add_remote_input_text));
      main.write_remote_code_valid(d.add_remote_input_flag);
    }
    // This only opens the dialog. When the flag is false nothing is written, so closing it is left
    // to the window.
    if (d.name_dialog_visible) {
      // A verified device's own name may be longer than a favourite's may.
      const std::string name = clamp_favorite_name(d.name_dialog_text);
      main.write_rename_device_title(qs(d.name_dialog_title));
      main.write_rename_text(qs(name));
      // Validity is judged on the clamped name, the same text the input receives, so the flag and
      // the visible name agree.
      main.write_rename_device_name_valid(d.name_dialog_active && is_valid_favorite_name(name));
      main.write_rename_is_favorite(false);
      main.write_rename_dialog_visible(true);
    }
  }
  main.write_enhanced_device_discovery(s.enhanced_device_discovery);
  main.write_firewall_request_pending(s.firewall_request_running);
  // Counted from the inputs and not from the finished rows, so the badges are right even when
  // there is no tasks window and its rows are never built.
  const refresh::TaskCounters counts = refresh::count_tasks(
      s.outgoing_rows, s.incoming_rows, s.pending_requests, s.pairing_receives, s.jobs);
  main.write_send_badge_count(count32(counts.outgoing));
  main.write_receive_badge_count(count32(counts.incoming));
  main.write_task_count(count32(counts.tasks));
  main.write_tasks_failed(counts.has_failed);
  main.write_has_tasks(counts.has_tasks);
  if (w.tasks != nullptr) {
    w.tasks->write_task_count(count32(counts.tasks));
    w.tasks->write_has_failed_task(counts.has_failed);
    // The colours come from the main window on each refresh, so a theme change there reaches the
    // other windows by the next tick.
    w.tasks->write_dark_mode(main.dark_mode());
    w.tasks->write_accent_color(main.accent());
    w.tasks->write_accent_strong_color(main.accent_strong());
    w.tasks->write_accent_tint_color(main.accent_soft());
    main.write_tasks_window_open(w.tasks_visible);
  }
  if (w.quit != nullptr) {
    w.quit->write_dark_mode(main.dark_mode());
    w.quit->write_accent_soft_color(main.accent_soft());
  }

  // Pending requests and the request window.
  main.write_receive_summary(
      qs(tr.fill("共 {0} 个待确认任务 · {1} 个传输正在进行中",
                {std::to_string(counts.pending), std::to_string(counts.running_incoming)})));
  // Stays at none when the request window is absent or already in the right state, so the caller
  // acts only on a real change.
  RequestWindowAction action = RequestWindowAction::none;
  if (w.request != nullptr) {
    w.request->write_dark_mode(main.dark_mode());
    w.request->write_accent_color(main.accent());
    w.request->write_accent_hover_color(main.accent_strong());
    if (const refresh::RequestInput* shown = refresh::request_to_show(s.pending_requests)) {
      const QString key = qs(shown->job_key);
      // Must be computed before the new id is written, or the ids would always match. With "a" on
      // screen and "b" to show, the result is show; with "a" on screen and still "a", nothing
      // happens; with "a" set but the window hidden, it is shown again.
      const bool is_new = w.request->request_id() != key || !w.request_visible;
      w.request->write_request_id(key);
      w.request->write_sender_name(qs(shown->peer_name));
      w.request->write_request_summary(qs(refresh::request_summary(tr, *shown)));
      if (is_new) action = RequestWindowAction::show;
    } else {
      // Emptying the id also makes a request that returns under the same key count as new.
      w.request->write_request_id({});
      w.request->write_sender_name({});
      w.request->write_request_summary({});
      if (w.request_visible) action = RequestWindowAction::hide;
    }
  }

  // History counters (the rows follow further down).
  refresh::HistoryPageInput hin;
  hin.records = s.history;
  hin.filter_key = s.history_filter_key;
  hin.query = s.history_query;
  hin.managing = s.history_managing;
  hin.view = s.history_view;
  hin.now_unix_ms = s.now_unix_ms;
  hin.now = s.now;
  hin.files_changed = files_changed;
  // The counters are written right away, while the rows of the same result wait until the models
  // are synced further down.
  const refresh::HistoryPageState& history = history_.build(tr, hin);
  main.write_history_summary(qs(history.summary));
  // The whole history, whatever the filter: what every screen shows there.
  main.write_history_shown_count(count32(history.count));
  main.write_history_selected_count(count32(history.selected_count));
  main.write_history_manage_mode(history.manage_mode);
  main.write_history_all_selected(history.all_selected);
  main.write_history_delete_dialog_visible(history.delete_dialog_visible);
  main.write_history_delete_all(history.delete_all);
  main.write_history_delete_count(count32(history.delete_count));

  // The three carry our sentences around names that may have come raw.
  main.write_status_line_text(qs(shown_sentence(
      reports_failure(s.status_text) ? tr.ui("就绪") : tr.dynamic(s.status_text))));
  main.write_close_action(qs(s.close_action));
  // Either kind of refusal opens the notice dialog; close_notice ends both.
  main.write_notice_text(
      qs(shown_sentence(tr.dynamic(s.notice_text.empty() ? s.receive_error_text : s.notice_text))));
  main.write_warning_text(qs(shown_sentence(tr.dynamic(s.status_message))));
  main.write_history_filter(qs(history.filter));
  main.write_history_search(qs(history.search));
  // The cut counts characters and not bytes, so a Chinese character of three bytes is kept whole
  // or dropped whole.
  main.write_received_text(qs(first_scalars(s.last_received_text, 6000)));
  main.write_busy(s.lan_refresh_running);
  write_update_view(main, s.update);

  // Devices.
  refresh::DeviceListInput din;
  din.favorites = &s.favorites;
  din.nearby = s.nearby_targets;
  din.remote_candidate_ids = &s.remote_candidate_ids;
  din.jobs = &s.jobs;
  din.children = &s.children;
  din.selected_target_key = s.selected_target_key;
  refresh::DeviceListState devices = refresh::build_device_lists(tr, din);
  main.write_send_pairing_creating(devices.send_pairing_creating);
  main.write_blink_requested(devices.send_pairing_creating);
  // The comparison reads the new nearby list, so it has to run before that list is moved into the
  // model below. The limiter keeps a busy network from flooding the log.
  for (const auto& line :
       nearby_log_.pass(refresh::nearby_list_changes(listed_nearby_, devices.nearby), s.now)) {
    write_lifecycle_log(line);
  }
  nearby_.sync(*main.nearby_devices_model(), std::move(devices.nearby));
  favorites_.sync(*main.favorite_devices_model(), std::move(devices.favorites));
  online_favorites_.sync(*main.online_favorite_rows_model(), std::move(devices.online_favorites));
  offline_favorites_.sync(*main.offline_favorite_rows_model(),
                          std::move(devices.offline_favorites));

  // Send list.
  refresh::SendListState send =
      refresh::build_send_list_state(tr, s.send_list, facts_, images_, s.now);
  main.write_send_image_count(count32(send.image_count));
  main.write_send_item_count(count32(send.item_count));
  main.write_send_file_count(count32(send.file_count));
  main.write_send_folder_count(count32(send.folder_count));
  main.write_send_summary(qs(send.size_summary));
  clipboard_images_.sync(*main.clipboard_image_rows_model(), std::move(send.image_rows));
  send_items_.sync(*main.send_items_model(), std::move(send.rows));
  main.write_send_list_caption(qs(send.added_summary));

  // Tasks window lists.
  if (w.tasks != nullptr) {
    refresh::TasksWindowState tasks = refresh::build_tasks_window(
        tr, s.outgoing_rows, s.incoming_rows, s.jobs, s.expanded_outgoing_jobs,
        s.expanded_incoming_jobs, facts_, images_, s.now);
    // Computed before the groups are moved into the model, since afterwards there would be nothing
    // left to read. Without a tasks window this is skipped and the last value stays.
    taskbar_ = refresh::taskbar_progress(tasks.groups);
    task_groups_.sync(*w.tasks->tasks_model(), std::move(tasks.groups));
    outgoing_items_.sync(*w.tasks->sent_items_model(), std::move(tasks.outgoing_items));
    incoming_items_.sync(*w.tasks->received_items_model(), std::move(tasks.incoming_items));
  }

  pending_.sync(*main.incoming_requests_model(),
                refresh::build_pending_rows(tr, s.pairing_receives, s.pending_requests, s.jobs));
  // The tasks window gets the main window's model itself, not a copy, so the one sync above serves
  // both windows.
  if (w.tasks != nullptr) w.tasks->share_pending_requests(main.incoming_requests_model());

  // The rows are synced only when the builder reports a change, which saves comparing a long
  // history on every tick. They are passed without a move because the result is const here.
  if (history_.changed()) {
    history_rows_.sync(*main.history_groups_model(), history.rows);
    history_details_.sync(*main.history_detail_rows_model(), history.detail_rows);
    history_images_.sync(*main.history_entry_rows_model(), history.image_rows);
  }

  // Target and readiness.
  refresh::SendTargetInput tin;
  // Whether sending is possible depends on the text typed in the window, which the state passed in
  // doesn't hold, so it is read from the window at this moment.
  const std::string send_text = main.send_text().toStdString();
  tin.send_text = send_text;
  tin.selected_target_key = s.selected_target_key;
  tin.favorites = &s.favorites;
  tin.nearby = s.nearby_targets;
  tin.jobs = &s.jobs;
  tin.children = &s.children;
  // Judges readiness from the same inputs as the lists above: the send list, the nearby devices,
  // the jobs and the favourites of this one state. The button and the lists therefore describe the
  // same moment.
  const refresh::SendTargetState target =
      refresh::build_send_target_state(tr, tin, s.send_list, facts_, s.now);
  main.write_active_pairing_text(qs(target.active_pairing_text));
  main.write_selected_target_status(qs(target.active_pairing_text));
  main.write_selected_target_name(qs(target.target_label));
  main.write_send_pairing_ready(target.pairing_ready);
  main.write_target_job_flag(target.target_ready);
  main.write_send_ready(target.send_ready);

  main.write_lan_receive_running(s.lan_receive_ready);
  main.write_identity_online(s.identity_service_online);
  main.write_identity_code(qs(s.remote_receive_code));

  main.write_identity_cleared_dialog_visible(s.identity_cleared_dialog_visible);
  // Settings page.
  std::vector<models::RelayUrlRow> relays;
  // The list is built anew on each refresh and replaces the old one as a whole, so a removed relay
  // disappears without any row-by-row sync.
  for (const auto& url : s.custom_relays) relays.push_back({qs(url)});
  main.write_custom_relays(std::move(relays));
  return action;
}

}  // namespace korva::desktop::gui
