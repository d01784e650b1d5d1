/*
 * Applies history changes directly, or hands them to the history writer once it has started. A
 * queued entry returns through take_made_history_entry, which puts it into the list in memory; the
 * direct path builds and appends within one call. Either way `then` runs after the entry was
 * added.
 */
#include "desktop/base/state/history_entries.hpp"

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

void queue_history_entry(AppState& state, DesktopShell* shell, uint64_t finished_at_ms,
                         HistoryBuild build, HistoryThen then) {
  // Clearing it here covers both paths: the direct one dereferences `shell` whenever `then` is
  // set.
  if (!shell) then = nullptr;
  HistoryWriter& writer = *state.history_writer;
  if (writer.started()) {
    writer.add(new_history_id(state.history, finished_at_ms, state.next_row_id), std::move(build),
               std::move(then));
    return;
  }
  // Here `build` runs on the calling thread, and an empty result leaves the history untouched.
  auto record = build();
  if (!record) return;
  (void)append_history_entry(state.app_data_dir, state.history, state.next_row_id,
                             state.history_view, std::move(*record));
  if (then) then(state, *shell, state.history.back());
}

void take_made_history_entry(AppState& state, DesktopShell& shell, MadeHistoryEntry& entry) {
  push_history_record(state.history, state.history_view, std::move(entry.record));
  if (entry.then) entry.then(state, shell, state.history.back());
}

void save_history_removal(HistoryWriter& writer, const std::filesystem::path& app_data_dir,
                          const std::vector<HistoryRecord>& history, std::vector<std::string> ids) {
  // The writer needs only the ids, while the direct path writes `history` whole, so the entries
  // must already be gone from it.
  if (writer.started()) {
    writer.remove(std::move(ids));
  } else {
    (void)write_history_file(app_data_dir, history);
  }
}

void save_history(HistoryWriter& writer, const std::filesystem::path& app_data_dir,
                  const std::vector<HistoryRecord>& history) {
  if (writer.started()) {
    writer.flush();
  } else {
    (void)write_history_file(app_data_dir, history);
  }
}

}  // namespace korva::desktop
