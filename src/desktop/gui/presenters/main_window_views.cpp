/*
 * Writes the application state into the main window, one view class for each area. A refresh turns
 * the state into plain input, lets the builders in refresh work out rows and texts, and then
 * writes properties and syncs the list models. The views keep what is costly to make again or
 * needed for comparison, such as ticket ids, thumbnails, isolated history records and the last
 * dialog revision. SendPageView reads the favourites and nearby targets that DevicePanelView
 * gathered, so the device panel has to be refreshed first.
 */
#include "desktop/gui/presenters/main_window_views.hpp"

#include <algorithm>

#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/lan/nearby.hpp"
#include "desktop/base/refresh/texts.hpp"
#include "p2p/ticket.hpp"

namespace korva::desktop::gui {

namespace {

// Remembered tickets and pictures are dropped wholesale past this many.
constexpr size_t kMemoLimit = 1024;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The names in a history entry that came from a peer or its files. A
// "batch" title is our own sentence around names; it keeps its words. The
// lists say once whether any of their names needs it.
bool has_peer_texts_to_isolate(const HistoryRecord& r) {
  // The cheap texts are tested one by one, while the lists answer from their stored facts, so no
  // list is walked to decide this.
  if (r.kind != "batch" && needs_isolation(r.title)) return true;
  if (r.kind == "batch" && has_stray_direction_controls(r.title)) return true;
  if (has_stray_direction_controls(r.status_message)) return true;
  if (needs_isolation(r.peer_name)) return true;
  return r.item_names.facts().need_isolation || r.items.facts().names_need_isolation;
}
// A list is copied only when some name in it changes.
HistoryRecord with_peer_texts_isolated(const HistoryRecord& source) {
  // Works on a copy, leaving the state's own record with the raw names.
  HistoryRecord r = source;
  r.title = r.kind != "batch" ? isolated_peer_text(r.title) : shown_sentence(r.title);
  r.status_message = shown_sentence(r.status_message);
  r.peer_name = isolated_peer_text(r.peer_name);
  // edit is called only behind this test, since asking for it is what would copy the list.
  if (r.item_names.facts().need_isolation) {
    for (auto& name : r.item_names.edit()) name = isolated_peer_text(name);
  }
  if (r.items.facts().names_need_isolation) {
    for (auto& item : r.items.edit()) item.name = isolated_peer_text(item.name);
  }
  return r;
}

}  // namespace

void ShellView::refresh(const AppState& s, RefreshContext& c, facades::MainWindow& main) {
  const refresh::Tr& tr = c.tr();
  main.write_current_page(q(s.selected_page));
  const refresh::TaskCounters& counts = c.counts();
  main.write_send_badge_count(facades::clamp_unsigned_count(counts.outgoing));
  main.write_receive_badge_count(facades::clamp_unsigned_count(counts.incoming));
  main.write_task_count(facades::clamp_unsigned_count(counts.tasks));
  main.write_tasks_failed(counts.has_failed);
  main.write_has_tasks(counts.has_tasks);
  // The three carry our sentences around names that may have come raw.
  main.write_status_line_text(q(
      shown_sentence(reports_failure(s.status) ? tr.ui("就绪") : tr.message(s.status))));
  // Either kind of refusal opens the notice dialog; close_notice ends both.
  main.write_notice_text(q(shown_sentence(
      tr.message(s.notice.empty() ? s.receive_error : s.notice))));
  // Written apart from the notice: this is the passing status message, while the notice above
  // takes receive_error only when s.notice is empty.
  main.write_warning_text(q(shown_sentence(tr.message(s.status_message.text))));
  main.write_identity_cleared_dialog_visible(s.identity_cleared_dialog_visible);
}

void SettingsView::refresh(const AppState& s, RefreshContext& c, facades::MainWindow& main) {
  main.write_enhanced_device_discovery(s.settings.enhanced_device_discovery.get());
  main.write_firewall_request_pending(s.firewall_request_running);
  // Shown as fixed as long as the port is not known to be filtered, hence the negation.
  main.write_enhanced_discovery_fixed(!s.lan_port_filtered);
  main.write_close_action(q(format_setting(s.settings.close_action.get())));
  write_update_view(c.tr(), main, s.update_view);
  std::vector<models::RelayUrlRow> relays;
  // The rows are made anew on each refresh and replace the former list as a whole.
  for (const auto& url : s.custom_relay_rows) relays.push_back({q(url)});
  main.write_custom_relays(std::move(relays));
}

void SettingsView::write_update_view(const refresh::Tr& tr, facades::MainWindow& main,
                                     const UpdateView& u) {
  main.write_update_checking(u.update_check_busy);
  main.write_update_available(u.update_available);
  main.write_update_downloading(u.update_downloading);
  main.write_update_ready(u.update_ready_to_install);
  main.write_update_latest_version(q(u.update_version));
  main.write_update_package_size(q(u.update_size_text));
  main.write_update_sha256(q(u.update_sha256));
  main.write_update_status_text(q(tr.message(u.update_status)));
  // While downloading, the second line is the download's progress.
  main.write_update_detail_text(
      q(tr.message(u.update_downloading ? u.update_status : u.update_error)));
  // The dialog is touched only when the wanted state changes. If the state says visible on two
  // refreshes running, only the first one opens it, so a dialog the window has closed in between
  // does not pop up again.
  if (u.update_dialog_visible != update_dialog_wanted_) {
    update_dialog_wanted_ = u.update_dialog_visible;
    main.write_update_dialog_visible(u.update_dialog_visible);
  }
}

// Reads the endpoint id out of a ticket once and remembers it, including the empty result of a
// ticket that yields none. The reference stays valid only until the memo is next emptied, so the
// caller copies the value at once.
const std::optional<std::string>& DevicePanelView::ticket_endpoint(const std::string& ticket) {
  auto it = ticket_ids_.find(ticket);
  if (it != ticket_ids_.end()) return it->second;
  // A full memo is emptied, not trimmed: with 1024 tickets held, the next unknown one clears them
  // all and is then the only entry. Tickets still in use are simply read again.
  if (ticket_ids_.size() >= kMemoLimit) ticket_ids_.clear();
  return ticket_ids_.emplace(ticket, p2p::endpoint_id_of_ticket(ticket)).first->second;
}

// Gathers the state's devices into the members the list builders work on. They are refilled on
// each refresh and stay filled afterwards, because SendPageView reads them too.
void DevicePanelView::read_devices(const AppState& s) {
  nearby_targets_.clear();
  for (const auto& [key, t] : s.nearby_targets) {
    refresh::NearbyTarget n;
    n.key = key;
    // A target without a key of its own goes by its key in the map.
    n.id = t.key.empty() ? key : t.key;
    n.name = isolated_peer_text(t.name);
    n.platform = std::string(platform_word(t.platform));
    n.extra = t.detail;
    n.ticket = t.ticket;
    if (t.ticket) n.ticket_endpoint_id = ticket_endpoint(*t.ticket);
    // A send pairing is known by its code: the tile shows it, and clicking
    // the name copies it.
    n.display_text = t.display_text ? t.display_text : t.pairing_code;
    // The same job that the presenter's stop_device_job and close_send_pairing stop.
    n.job_key = t.host_job_key;
    n.last_seen_ms = t.updated_at_ms;
    nearby_targets_.push_back(std::move(n));
  }
  favorites_.clear();
  for (const auto& [id, f] : s.favorites) {
    // The name may have come from the peer when it was added.
    favorites_[id] = {id, isolated_peer_text(f.alias), f.ticket.has_value(), f.identity_changed};
  }
  remote_candidate_ids_.clear();
  // Collected by endpoint id and not by the code the map is keyed with.
  for (const auto& [code, c] : s.remote_candidates) remote_candidate_ids_.insert(c.endpoint_id);
}

void DevicePanelView::write_remote_dialogs(const refresh::Tr& tr, const RemoteDeviceDialogs& d,
                                           facades::MainWindow& main) {
  // The dialogs are rewritten only for a new revision. Otherwise each refresh would overwrite what
  // the user is typing.
  if (d.revision == remote_dialogs_shown_) return;
  remote_dialogs_shown_ = d.revision;
  main.write_remote_code_checking(d.add_remote_checking);
  main.write_remote_device_message(q(tr.message(d.add_remote_status)));
  main.write_add_remote_device_dialog_visible(d.add_remote_dialog_visible);
  // The input is set only while the dialog is closed, so it is ready for the next opening and an
  // open field is left alone.
  if (!d.add_remote_dialog_visible) {
    main.write_remote_code_input(q(d.add_remote_input_text));
    main.write_remote_code_valid(d.add_remote_input_flag);
  }
  // This only ever opens the naming dialog. Closing is left to save_rename and cancel_rename,
  // because the same dialog also serves renaming a favourite, and hiding it here would shut that
  // one too.
  if (d.name_dialog_visible) {
    // A verified device's own name may be longer than a favourite's may.
    const std::string name = clamp_favorite_name(d.name_dialog_text);
    main.write_rename_device_title(q(tr.message(d.name_dialog_title)));
    main.write_rename_text(q(name));
    // Both have to hold: the dialog is marked active and the shortened name is acceptable.
    main.write_rename_device_name_valid(d.name_dialog_active && is_valid_favorite_name(name));
    main.write_rename_is_favorite(false);
    main.write_rename_dialog_visible(true);
  }
}

void DevicePanelView::refresh(const AppState& s, RefreshContext& c, facades::MainWindow& main) {
  write_remote_dialogs(c.tr(), s.remote_dialogs, main);
  main.write_busy(s.lan_refresh_running);

  // Has to come before the input is filled, since that input refers to the members refilled here.
  read_devices(s);
  refresh::DeviceListInput din;
  // These are pointers to members and to the context's data, not copies, so nothing they refer to
  // may change until the lists are built.
  din.favorites = &favorites_;
  din.nearby = nearby_targets_;
  din.remote_candidate_ids = &remote_candidate_ids_;
  din.jobs = &c.tasks().jobs;
  din.children = &c.children();
  din.selected_target_key = s.selected_target_key;
  refresh::DeviceListState devices = refresh::build_device_lists(c.tr(), din);
  main.write_send_pairing_creating(devices.send_pairing_creating);
  main.write_blink_requested(devices.send_pairing_creating);
  // Logs how the nearby list differs from the one listed before. It has to run before the sync
  // below, which moves devices.nearby away. The pass through nearby_log_ takes the time and
  // decides which lines are written.
  for (const auto& line :
       nearby_log_.pass(refresh::nearby_list_changes(listed_nearby_, devices.nearby), c.now())) {
    write_lifecycle_log(line);
  }
  nearby_.sync(*main.nearby_devices_model(), std::move(devices.nearby));
  favorite_rows_.sync(*main.favorite_devices_model(), std::move(devices.favorites));
  online_favorites_.sync(*main.online_favorite_rows_model(), std::move(devices.online_favorites));
  offline_favorites_.sync(*main.offline_favorite_rows_model(),
                          std::move(devices.offline_favorites));
}

refresh::RowImageRef SendPageView::clipboard_preview(refresh::ImageSource& images,
                                                     const std::filesystem::path& path) {
  // Remembered by path, so a picture's thumbnail is asked for once and not on each refresh. The
  // memo is emptied when full, in the same way as the tickets.
  auto it = previews_.find(path.native());
  if (it != previews_.end()) return it->second;
  if (previews_.size() >= kMemoLimit) previews_.clear();
  return previews_.emplace(path.native(), images.thumbnail(path)).first->second;
}

void SendPageView::refresh(const AppState& s, RefreshContext& c, facades::MainWindow& main,
                           const DevicePanelView& devices) {
  const refresh::Tr& tr = c.tr();
  // Filled once and used twice below, for the rows of the list and for deciding whether it can be
  // sent.
  send_list_.clear();
  for (const auto& item : s.send_items) {
    refresh::SendEntry e;
    e.kind = item.kind;
    e.path = item.path;
    // Without a summary the scan stays unset, which lets the builder tell a folder not yet counted
    // from one counted as empty.
    if (item.folder_summary) {
      e.scan = FolderCounts{item.folder_summary->folders, item.folder_summary->files,
                            item.folder_summary->bytes};
    }
    if (item.kind == ItemKind::Image) {
      // The item's own icon comes first; a thumbnail is asked for only when it has none.
      e.image = item.icon ? item.icon : clipboard_preview(c.images(), item.path);
    }
    send_list_.push_back(std::move(e));
  }
  refresh::SendListState send =
      refresh::build_send_list_state(tr, send_list_, c.file_facts(), c.images(), c.now());
  main.write_send_image_count(facades::clamp_unsigned_count(send.image_count));
  main.write_send_item_count(facades::clamp_unsigned_count(send.item_count));
  main.write_send_file_count(facades::clamp_unsigned_count(send.file_count));
  main.write_send_folder_count(facades::clamp_unsigned_count(send.folder_count));
  main.write_send_summary(q(send.size_summary));
  clipboard_images_.sync(*main.clipboard_image_rows_model(), std::move(send.image_rows));
  send_items_.sync(*main.send_items_model(), std::move(send.rows));
  main.write_send_list_caption(q(send.added_summary));

  // Target and readiness.
  refresh::SendTargetInput tin;
  // The text being written lives in the window and not in AppState, so it is read back from there.
  const std::string send_text = main.send_text().toStdString();
  tin.send_text = send_text;
  tin.selected_target_key = s.selected_target_key;
  // Favourites and nearby targets come from the device panel's last refresh; refreshed in the
  // other order, the target would be judged on older devices.
  tin.favorites = &devices.favorites();
  tin.nearby = devices.nearby_targets();
  tin.jobs = &c.tasks().jobs;
  tin.children = &c.children();
  const refresh::SendTargetState target =
      refresh::build_send_target_state(tr, tin, send_list_, c.file_facts(), c.now());
  main.write_active_pairing_text(q(target.active_pairing_text));
  main.write_selected_target_status(q(target.active_pairing_text));
  main.write_selected_target_name(q(target.target_label));
  main.write_send_pairing_ready(target.pairing_ready);
  main.write_target_job_flag(target.target_ready);
  main.write_send_ready(target.send_ready);

  // The nearby list was full and left devices out while they could still be
  // announcing: the panel says the list is not the whole network.
  const uint64_t now_ms = s.clock->unix_millis();
  // Zero stands for no device having been left out.
  const uint64_t dropped_at = s.nearby_recall.dropped_at_ms;
  // A time at or before the drop counts as recent, which also guards the unsigned subtraction:
  // with the drop at 5000 and the clock set back to 4000, the difference would wrap to a huge
  // number and hide the note.
  const bool dropped_lately =
      dropped_at != 0 && (now_ms <= dropped_at || now_ms - dropped_at <= kNearbySilentMs);
  // The empty text takes the note away again once the time has passed.
  main.write_nearby_dropped_note(dropped_lately ? q(tr.ui("附近设备过多，部分未列出")) : QString());
}

void ReceivePageView::refresh(const AppState& s, RefreshContext& c, facades::MainWindow& main) {
  const refresh::Tr& tr = c.tr();
  const refresh::TaskCounters& counts = c.counts();
  main.write_receive_summary(
      q(tr.fill("共 {0} 个待确认任务 · {1} 个传输正在进行中",
                {std::to_string(counts.pending), std::to_string(counts.running_incoming)})));
  // Only the first 6000 characters are shown; the state keeps the full text.
  main.write_received_text(q(refresh::first_chars(s.last_received_text, 6000)));
  pending_.sync(
      *main.incoming_requests_model(),
      refresh::build_pending_rows(tr, c.pairing_receives(), c.requests(), c.tasks().jobs));
  main.write_lan_receive_running(refresh::lan_receive_ready(s));
  main.write_identity_online(s.identity_service_online);
  main.write_identity_code(q(s.settings.remote_receive_code.get()));
}

// Returns the history with peers' names isolated, in the same order and length as the original.
// The span refers either to the caller's vector or to history_shown_, so it holds only until that
// history changes or this is called again.
std::span<const HistoryRecord> HistoryView::shown_history(
    const std::vector<HistoryRecord>& history) {
  // Most histories hold no such name: they are shown as they are, uncopied.
  if (std::none_of(history.begin(), history.end(), has_peer_texts_to_isolate)) {
    // The remembered copies are given up, as nothing in the history needs them now.
    history_source_.clear();
    history_shown_.clear();
    isolated_.clear();
    return history;
  }
  // Records compare their lists by identity first: no item is read here
  // while the history is unchanged.
  if (history != history_source_) {
    history_source_ = history;
    history_shown_.clear();
    history_shown_.reserve(history.size());
    // Collects only the records of this pass, so entries deleted from the history also drop out of
    // the memo when it takes over below.
    std::unordered_map<std::string, IsolatedRecord> kept;
    for (const auto& r : history) {
      if (!has_peer_texts_to_isolate(r)) {
        history_shown_.push_back(r);
        continue;
      }
      // An entry isolated before is not isolated again.
      const auto it = isolated_.find(r.id);
      // Reuse needs the same id and an equal source, so an entry that has changed since is
      // isolated anew. Records without an id are never looked up by it, as they would all share
      // one key.
      IsolatedRecord made = it != isolated_.end() && !r.id.empty() && it->second.source == r
                                ? std::move(it->second)
                                : IsolatedRecord{r, with_peer_texts_isolated(r)};
      // Copied into the list before the next line may move the record into the memo.
      history_shown_.push_back(made.shown);
      if (!r.id.empty()) kept.insert_or_assign(r.id, std::move(made));
    }
    isolated_ = std::move(kept);
  }
  return history_shown_;
}

void HistoryView::refresh(const AppState& s, RefreshContext& c, facades::MainWindow& main) {
  refresh::HistoryPageInput in;
  // Only a view of the records, so nothing may touch the history or its isolated copy until build
  // returns.
  in.records = shown_history(s.history);
  in.filter_key = s.history_view.filter_key;
  in.query = s.history_view.query;
  in.managing = s.history_view.managing;
  in.view = &s.history_view;
  in.now_unix_ms = c.now_unix_ms();
  in.now = c.now();
  in.files_changed = c.files_changed();
  // The builder owns the page and hands out a reference to it. The single values below are written
  // on each refresh, the three lists only when the builder reports a change.
  const refresh::HistoryPageState& history = history_.build(c.tr(), in);
  main.write_history_summary(q(history.summary));
  // The whole history, whatever the filter: what every screen shows there.
  main.write_history_shown_count(facades::clamp_unsigned_count(history.count));
  main.write_history_selected_count(facades::clamp_unsigned_count(history.selected_count));
  main.write_history_manage_mode(history.manage_mode);
  main.write_history_all_selected(history.all_selected);
  main.write_history_delete_dialog_visible(history.delete_dialog_visible);
  main.write_history_delete_all(history.delete_all);
  main.write_history_delete_count(facades::clamp_unsigned_count(history.delete_count));
  main.write_history_filter(q(history.filter));
  main.write_history_search(q(history.search));
  // The builder says when the page is the last one again.
  if (history_.changed()) {
    // The rows are passed without being moved, because the builder keeps its page for the next
    // refresh.
    rows_.sync(*main.history_groups_model(), history.rows);
    details_.sync(*main.history_detail_rows_model(), history.detail_rows);
    // These are the rows HistoryPresenter reads back from the model when a picture is opened.
    images_.sync(*main.history_entry_rows_model(), history.image_rows);
  }
}

}  // namespace korva::desktop::gui
