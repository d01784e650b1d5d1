#pragma once

// Every change of the history goes through here: at once while the history
// writer has not started (tests), else through the writer's thread, in the
// order the changes were made (history_writer.hpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/base/history/history_writer.hpp"

namespace korva::desktop {

// Adds the entry `build` makes, finished at `finished_at_ms`, after every
// entry handed over before it; none when it makes none. `then` runs on the
// UI thread once the entry is in the history (with `shell`; without one it
// never runs). `build` runs on another thread: it holds what it reads.
void queue_history_entry(AppState& state, DesktopShell* shell, uint64_t finished_at_ms,
                         HistoryBuild build, HistoryThen then = {});
// An entry the writer built comes into the history.
void take_made_history_entry(AppState& state, DesktopShell& shell, MadeHistoryEntry& entry);
// Entries taken out of `history` leave the file too.
void save_history_removal(HistoryWriter& writer, const std::filesystem::path& app_data_dir,
                          const std::vector<HistoryRecord>& history, std::vector<std::string> ids);
// Returns once the file holds everything handed over (the desktop ends).
void save_history(HistoryWriter& writer, const std::filesystem::path& app_data_dir,
                  const std::vector<HistoryRecord>& history);

}  // namespace korva::desktop
