/*
 * Gathers what one refresh needs from the application state into a single RefreshState and passes
 * it to the window refresher. The same object is refilled on each read, so its lists are cleared
 * before they are filled. Large or rarely changing parts are not copied: the history, the relays
 * and the dialog state are spans or pointers into the state, or into a copy held here. Names that
 * came from peers are isolated on the way, before a window sees them.
 */
#include "desktop/gui/refresh/state_inputs.hpp"

#include <algorithm>

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "p2p/ticket.hpp"

namespace korva::desktop::gui {

namespace {

// Remembered tickets and pictures are dropped wholesale past this many.
constexpr size_t kMemoLimit = 1024;

// Anything but an answer in progress counts as waiting, including states added later.
refresh::RequestDecision decision(RequestState state) {
  switch (state) {
    case RequestState::Accepting:
      return refresh::RequestDecision::Accepting;
    case RequestState::Declining:
      return refresh::RequestDecision::Declining;
    default:
      return refresh::RequestDecision::Waiting;
  }
}

// The names in a history entry that came from a peer or its files. A
// "batch" title is our own sentence around names; it keeps its words.
bool has_peer_texts_to_isolate(const HistoryRecord& r) {
  if (r.kind != "batch" && needs_isolation(r.title)) return true;
  if (r.kind == "batch" && has_stray_direction_controls(r.title)) return true;
  if (has_stray_direction_controls(r.status_message)) return true;
  if (needs_isolation(r.peer_name)) return true;
  for (const auto& name : r.item_names) {
    if (needs_isolation(name)) return true;
  }
  for (const auto& item : r.items) {
    if (needs_isolation(item.name)) return true;
  }
  return false;
}
// Rewrites the same fields that has_peer_texts_to_isolate tests. The two must stay in step: a
// field handled only here would be shown raw whenever nothing else in the history needs isolating.
void isolate_peer_texts(HistoryRecord& r) {
  r.title = r.kind != "batch" ? isolated_peer_text(r.title) : shown_sentence(r.title);
  r.status_message = shown_sentence(r.status_message);
  r.peer_name = isolated_peer_text(r.peer_name);
  for (auto& name : r.item_names) name = isolated_peer_text(name);
  for (auto& item : r.items) item.name = isolated_peer_text(item.name);
}

}  // namespace

refresh::TaskState task_state(TaskStatus status) { return refresh::task_state(status); }

// A ticket that yields no endpoint id is remembered as an empty optional, so it isn't decoded
// again either. The returned reference points into the map and ends when the map is cleared, which
// a later call may do, so callers copy the value at once.
const std::optional<std::string>& RefreshInputs::ticket_endpoint(const std::string& ticket) {
  auto it = ticket_ids_.find(ticket);
  if (it != ticket_ids_.end()) return it->second;
  // Clearing comes before the insert, so the reference returned below is to a live entry. With
  // 1024 tickets held, the next new one empties the map and becomes its only entry.
  if (ticket_ids_.size() >= kMemoLimit) ticket_ids_.clear();
  return ticket_ids_.emplace(ticket, p2p::endpoint_id_of_ticket(ticket)).first->second;
}

refresh::RowImageRef RefreshInputs::clipboard_preview(const std::filesystem::path& path) {
  auto it = previews_.find(path.native());
  if (it != previews_.end()) return it->second;
  if (previews_.size() >= kMemoLimit) previews_.clear();
  // The desktop wrote the picture itself and never changes it.
  return previews_.emplace(path.native(), images_.thumbnail(path)).first->second;
}

std::span<const HistoryRecord> RefreshInputs::shown_history(
    const std::vector<HistoryRecord>& history) {
  // Most histories hold no such name: they are shown as they are, uncopied.
  if (std::none_of(history.begin(), history.end(), has_peer_texts_to_isolate)) {
    // Emptying the source also forces a rebuild later: an empty history never gets past the check
    // above, so the next history that needs isolating is sure to differ from it.
    history_source_.clear();
    history_shown_.clear();
    return history;
  }
  // The raw history is compared with the raw copy, not with the shown one. The shown names are
  // altered, so comparing against them would find a difference on every tick and rebuild each
  // time.
  if (history != history_source_) {
    history_source_ = history;
    history_shown_ = history;
    for (auto& r : history_shown_) isolate_peer_texts(r);
  }
  return history_shown_;
}

// The result holds pointers and spans into `s`, so the state must stay alive and unchanged while
// the result is in use.
const RefreshState& RefreshInputs::read(const AppState& s) {
  RefreshState& o = out_;
  o.language = s.settings.language.text();
  o.enhanced_device_discovery = s.settings.enhanced_device_discovery.get();
  o.close_action = s.settings.close_action.text();
  o.remote_receive_code = s.settings.remote_receive_code.get();
  o.selected_page = s.selected_page;
  o.status_text = s.status_text;
  o.status_message = s.status_message.text;
  o.receive_error_text = s.receive_error_text;
  o.notice_text = s.notice_text;
  o.identity_cleared_dialog_visible = s.identity_cleared_dialog_visible;
  o.update = s.update_view;
  o.remote_dialogs = &s.remote_dialogs;
  o.last_received_text = s.last_received_text;
  o.custom_relays = s.custom_relay_rows;

  refresh::TaskInputs tasks = refresh::task_inputs(s);
  o.outgoing_rows = std::move(tasks.outgoing);
  o.incoming_rows = std::move(tasks.incoming);
  o.jobs = std::move(tasks.jobs);
  o.lan_receive_ready = refresh::lan_receive_ready(s);
  o.children.clear();
  // Only whether the child has an open stdin is passed on. Descriptor 0 is valid, hence >= 0 and
  // not > 0.
  for (const auto& [key, child] : s.children) o.children[key] = child.stdin_fd >= 0;

  o.pending_requests.clear();
  for (const auto& r : s.pending_requests) {
    refresh::RequestInput in;
    in.job_key = r.job_key;
    // The decision and the counts go through as they are; the peer's name is the only free text
    // taken from the request, and it is isolated here.
    in.peer_name = isolated_peer_text(r.peer_name);
    for (const auto& item : r.items) in.items.push_back({item.kind, item.size});
    in.folder_count = r.folders.size();
    in.file_count = r.total_files;
    in.total_bytes = r.total_bytes;
    in.decision = decision(r.state);
    o.pending_requests.push_back(std::move(in));
  }
  o.pairing_receives = s.pairing_receives();
  o.expanded_outgoing_jobs = s.expanded_outgoing_jobs;
  o.expanded_incoming_jobs = s.expanded_incoming_jobs;

  o.firewall_request_running = s.firewall_request_running;
  o.lan_refresh_running = s.lan_refresh_running;
  o.identity_service_online = s.identity_service_online;

  o.send_list.clear();
  for (const auto& item : s.send_items) {
    refresh::SendEntry e;
    e.kind = item.kind;
    e.path = item.path;
    if (item.folder_summary) {
      e.scan = FolderCounts{item.folder_summary->folders, item.folder_summary->files,
                            item.folder_summary->bytes};
    }
    // Only images carry a picture. The icon already held by the item wins, and the file is turned
    // into a thumbnail only when there is none.
    if (item.kind == ItemKind::Image) e.image = item.icon ? item.icon : clipboard_preview(item.path);
    o.send_list.push_back(std::move(e));
  }
  o.selected_target_key = s.selected_target_key;
  o.nearby_targets.clear();
  for (const auto& [key, t] : s.nearby_targets) {
    refresh::NearbyTarget n;
    n.key = key;
    // A target without a key of its own is identified by its key in the map.
    n.id = t.key.empty() ? key : t.key;
    n.name = isolated_peer_text(t.name);
    n.platform = std::string(platform_word(t.platform));
    n.extra = t.detail;
    n.ticket = t.ticket;
    // The assignment copies the id out of the memo, so the entry stays right even if a later
    // target in this loop causes the memo to be cleared.
    if (t.ticket) n.ticket_endpoint_id = ticket_endpoint(*t.ticket);
    n.display_text = t.display_text;
    n.job_key = t.host_job_key;
    n.last_seen_ms = t.updated_at_ms;
    o.nearby_targets.push_back(std::move(n));
  }
  o.favorites.clear();
  for (const auto& [id, f] : s.favorites) {
    // The name may have come from the peer when it was added.
    o.favorites[id] = {id, isolated_peer_text(f.alias), f.ticket.has_value(), f.identity_changed};
  }
  o.remote_candidate_ids.clear();
  for (const auto& [code, c] : s.remote_candidates) o.remote_candidate_ids.insert(c.endpoint_id);

  // Either the state's own history or the isolated copy kept in this object; the refresher can't
  // tell which and doesn't need to.
  o.history = shown_history(s.history);
  o.history_filter_key = s.history_filter_key;
  o.history_query = s.history_query;
  o.history_managing = s.history_managing;
  o.history_view = &s.history_view;
  o.now = s.clock->now();
  o.now_unix_ms = static_cast<int64_t>(s.clock->unix_millis());
  return o;
}

// The state is read and shown in one call, so the pointers inside the RefreshState are used before
// the caller can change the state.
RequestWindowAction refresh_windows(const AppState& state, RefreshInputs& inputs,
                                    WindowRefresher& refresher, facades::MainWindow& main,
                                    const SecondaryWindows& windows) {
  return refresher.refresh(inputs.read(state), main, windows);
}

}  // namespace korva::desktop::gui
