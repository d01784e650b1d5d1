#pragma once

// Adding dropped, chosen or pasted paths to the send list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

// A folder whose files the background scan is to count.
struct FolderScanRequest {
  std::filesystem::path path;
  uint64_t entry_id = 0;
  bool operator==(const FolderScanRequest&) const = default;
};

// Adds the entry to the send list `items` unless its path cannot be examined
// or the same path is already listed: its path in canonical absolute form
// where it has one, a directory as a folder, and a new id (`next_id`, never 0)
// unless it has one. The entry added, or null.
SendListItem* add_send_list_item(std::vector<SendListItem>& items, uint64_t& next_id,
                                 SendListItem item);

// Adds the path to the send list unless it cannot be examined or the same
// path is already listed. The path is kept in its
// canonical absolute form when it has one; a directory becomes a folder
// entry whatever kind was asked for. Returns the scan to start for a folder.
// (Type icons are the refresh's business: it asks the icon source per type.)
std::optional<FolderScanRequest> build_attachment_row(AppState& state,
                                                      const std::filesystem::path& path,
                                                      ItemKind kind, bool program_made);

}  // namespace korva::desktop
