/*
 * Carries out the settings and history actions of the pages on the shared state. Relay edits read
 * the stored list, change it and write it back through one function, which keeps the rows on the
 * page and the settings in step. History actions work on the view: a selection leads to a pending
 * deletion, and only the confirmation removes records, their kept partial files and the saved
 * entries. Changing the filter, the search or the manage mode empties the selection.
 */
#include "desktop/base/actions/ui_actions.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/history/kept_partials.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/lan/lan_service.hpp"
#include "desktop/base/refresh/texts.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/history_entries.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/util/desktop_helpers.hpp"

namespace korva::desktop {

namespace {

void clear_selection(HistoryViewState& view) { view.selected_history_ids.clear(); }

}  // namespace

void store_relay_list(AppState& state, const std::vector<std::string>& urls) {
  const std::string text = join_lines(urls);
  state.custom_relay_rows = urls;
  // The three settings take the same text within one change, so sending and receiving do not see
  // different lists.
  change_settings(state, [&](Settings& s) {
    s.custom_relays.set(text);
    s.send_relay.set(text);
    s.recv_relay.set(text);
  });
}

ActionOutcome add_custom_relay(AppState& state, std::string_view typed) {
  ActionOutcome out;
  const std::string_view text = trim_unicode_whitespace(typed);
  // Refusals are said on the status line, like the outcome.
  if (text.empty()) {
    out.message = ui_message("请输入中继服务器 URL。");
    return out;
  }
  // Children get the address as an option value: only a plain http(s)
  // address with a host goes into the list.
  const auto url = checked_relay_url(text);
  if (!url) {
    // The typed text is not echoed when it carries a password.
    out.message = url_has_credentials(text)
                      ? ui_message("中继服务器地址不能包含用户名或密码。")
                      : ui_message("中继服务器地址无效：{0}", {std::string(text)});
    return out;
  }
  auto list = normalize_relay_list(state.settings.custom_relays.get());
  // Both sides are in canonical form, so another spelling of an address that has the same
  // canonical text counts as a duplicate.
  if (std::find(list.begin(), list.end(), *url) != list.end()) {
    out.message = ui_message("该中继服务器已添加。");
    return out;
  }
  list.push_back(*url);
  store_relay_list(state, list);
  out.clear_input = true;
  out.changed = true;
  out.message = ui_message("中继服务器已添加。");
  return out;
}

ActionOutcome remove_custom_relay(AppState& state, int position) {
  ActionOutcome out;
  // Tested before the cast below, which would turn a negative number into a huge one. A position
  // outside the list gives an outcome without a change.
  if (position < 0) return out;
  auto list = normalize_relay_list(state.settings.custom_relays.get());
  if (static_cast<size_t>(position) >= list.size()) return out;
  list.erase(list.begin() + position);
  store_relay_list(state, list);
  out.changed = true;
  out.message = ui_message("中继服务器已删除。");
  return out;
}

DeviceNameCommit commit_device_name(AppState& state, std::string_view typed) {
  const std::string name(trim_unicode_whitespace(typed));
  // The trimmed name is what gets judged, compared and stored, so added outer white space alone
  // reports unchanged.
  if (!is_valid_display_name(name)) return DeviceNameCommit::invalid;
  if (state.settings.device_name.get() == name) return DeviceNameCommit::unchanged;
  // The local-network threads take the new name from the change; a running
  // receive service takes it once idle (follow_receive_service_launch), its
  // transfer under way keeping the old one.
  set_setting(state, &Settings::device_name, name);
  return DeviceNameCommit::saved;
}

void set_history_filter(HistoryViewState& view, std::string key) {
  view.filter_key = std::move(key);
  // Entries chosen under the old filter may now be hidden, and a deletion would take them unseen.
  clear_selection(view);
}

void set_history_search(HistoryViewState& view, std::string text) {
  view.query = std::move(text);
  clear_selection(view);
}

void set_history_manage_mode(HistoryViewState& view, bool on) {
  view.managing = on;
  clear_selection(view);
  // A deletion question left open would otherwise outlive the mode it was asked in.
  if (!on) view.pending_history_deletion.reset();
}

void toggle_history_selection(HistoryViewState& view, const std::vector<HistoryRecord>& history,
                              const std::string& id) {
  if (!view.managing) return;
  const bool known = std::any_of(history.begin(), history.end(),
                                 [&](const HistoryRecord& r) { return r.id == id; });
  if (!known) return;
  auto& selected = view.selected_history_ids;
  // erase returns how many it removed: 1 means the entry was selected and now is not, 0 means it
  // has to be added.
  if (!selected.erase(id)) selected.insert(id);
}

void toggle_history_details(HistoryViewState& view, const std::string& id) {
  // The page has one list of detail rows: only one entry may be open.
  toggle_single_selection(view.expanded_history_ids, id);
}

// Works as a switch: with a, b and c shown and only a selected, the first call selects all three
// and the next one clears them. Selected entries that are not shown stay as they are.
void select_all_history(HistoryViewState& view, const std::vector<HistoryRecord>& history) {
  if (!view.managing) return;
  // The entries the page shows: the same filter, search text and folder rule.
  const std::string query = unicode_lower(view.query);
  const refresh::HistoryFilter filter(history, view.filter_key, query);
  std::vector<std::string> shown;
  for (const auto& r : history) {
    // The search text of a record is built only when there is a query to compare it with.
    const bool visible =
        filter.has_query()
            ? filter.visible(r, refresh::history_search_text(r, refresh::entry_items(r)))
            : filter.passes_direction_and_folders(r);
    if (visible) shown.push_back(r.id);
  }
  auto& selected = view.selected_history_ids;
  const bool all = !shown.empty() && std::all_of(shown.begin(), shown.end(), [&](const auto& id) {
    return selected.contains(id);
  });
  for (const auto& id : shown) {
    if (all) {
      selected.erase(id);
    } else {
      selected.insert(id);
    }
  }
}

void request_delete_selected_history(HistoryViewState& view) {
  const auto& selected = view.selected_history_ids;
  if (!view.managing || selected.empty()) return;
  // The ids are copied, so later changes to the selection do not alter what the question was
  // about.
  view.pending_history_deletion = PendingHistoryDeletion{false, {selected.begin(), selected.end()}};
}

void request_clear_history(HistoryViewState& view, const std::vector<HistoryRecord>& history) {
  if (!view.managing || history.empty()) return;
  // The ids stay empty here, as the flag alone covers the whole history at the time of confirming.
  view.pending_history_deletion = PendingHistoryDeletion{true, {}};
}

void cancel_history_delete(HistoryViewState& view) { view.pending_history_deletion.reset(); }

Message confirm_history_delete(AppState& state) {
  auto pending = std::move(state.history_view.pending_history_deletion);
  // Moving from an optional leaves it engaged, so it needs this reset; without it a second
  // confirmation would run again.
  state.history_view.pending_history_deletion.reset();
  if (!pending) return {};
  size_t removed = 0;
  std::vector<std::string> removed_ids;
  // A receive's kept partials go with its entry.
  for (const auto& r : state.history) {
    const bool chosen = pending->all || std::find(pending->ids.begin(), pending->ids.end(),
                                                  r.id) != pending->ids.end();
    if (!chosen) continue;
    removed_ids.push_back(r.id);
    if (says_partials_kept(r)) remove_kept_partials(unfinished_destinations(r));
  }
  if (pending->all) {
    removed = state.history.size();
    state.history.clear();
  } else {
    const std::set<std::string> ids(pending->ids.begin(), pending->ids.end());
    // Counts what really went: an id whose record has meanwhile disappeared does not add to the
    // number shown.
    removed = std::erase_if(state.history, [&](const HistoryRecord& r) { return ids.contains(r.id); });
  }
  // Either branch makes a new vector, so the loop does not walk a set that forget may be changing.
  for (const auto& id : pending->all ? std::vector<std::string>(
                                           state.history_view.selected_history_ids.begin(),
                                           state.history_view.selected_history_ids.end())
                                     : pending->ids) {
    state.history_view.forget(id);
  }
  clear_selection(state.history_view);
  if (pending->all) state.history_view.expanded_history_ids.clear();
  // The history is already shortened by now, and the ids name the records that were taken out of
  // it.
  save_history_removal(*state.history_writer, state.app_data_dir, state.history,
                       std::move(removed_ids));
  return ui_message(pending->all ? "已清空 {0} 条历史记录" : "已删除 {0} 条历史记录",
                    {std::to_string(removed)});
}

}  // namespace korva::desktop
