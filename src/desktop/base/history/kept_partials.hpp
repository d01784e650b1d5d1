#pragma once

// The partial files a failed or cancelled receive keeps for a later resume,
// found again for the items of one history entry.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace korva::desktop {

struct HistoryRecord;

// Added to an entry's status message when its receive kept partial files.
inline constexpr std::string_view kPartialsKeptNote = "{0}（已保留未完成的部分，可稍后续传）";

// Notes in the entry that partial files of its items were kept; whether it
// did.
bool note_kept_partials(HistoryRecord& record);
// The entry's receive kept partial files.
bool says_partials_kept(const HistoryRecord& record);
// Whether a status message read from the history file ends with the note.
bool notes_partials_kept(std::string_view status_message);

// Where a receive would have written its items: the destinations of the
// entry's unfinished top-level files (the entry's items, or its title in its
// location when it lists none). Empty for a sent or successful entry.
std::vector<std::filesystem::path> unfinished_destinations(const HistoryRecord& record);

// The partial files (".part" and its checkpoints) in the partials folder
// beside each destination whose checkpoint names that destination. Only
// regular files directly inside a partials folder of this user that is no
// link; never fails.
std::vector<std::filesystem::path> kept_partials(
    std::span<const std::filesystem::path> destinations);

// Removes what kept_partials finds; how many files went.
size_t remove_kept_partials(std::span<const std::filesystem::path> destinations);

}  // namespace korva::desktop
