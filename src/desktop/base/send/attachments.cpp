/*
 * Adds paths to the send list: a path is examined, brought to canonical form, compared with the
 * listed entries and only then given an id. build_attachment_row runs this on the app state and
 * hands back a scan request when the new entry is a folder.
 */
#include "desktop/base/send/attachments.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

SendListItem* add_send_list_item(std::vector<SendListItem>& items, uint64_t& next_id,
                                 SendListItem item) {
  std::error_code ec;
  const fs::file_status status = fs::status(item.path, ec);
  if (ec || !fs::exists(status)) return nullptr;
  // Resolving can fail although the status was read; the path as given is then compared and kept.
  fs::path resolved = fs::canonical(item.path, ec);
  if (ec) resolved = item.path;
  // File names differ by letter case here: only the very same path is a
  // duplicate.
  for (const auto& listed : items) {
    if (listed.path == resolved) return nullptr;
  }
  item.path = std::move(resolved);
  if (fs::is_directory(status)) item.kind = ItemKind::Folder;
  if (item.id == 0) {
    item.id = next_id++;
    // After the counter wraps, 0 is skipped because it marks an entry without an id.
    if (next_id == 0) next_id = 1;
  }
  return &items.emplace_back(std::move(item));
}

std::optional<FolderScanRequest> build_attachment_row(AppState& state, const fs::path& path,
                                                      ItemKind kind, bool program_made) {
  SendListItem item;
  item.path = path;
  item.kind = kind;
  item.program_made = program_made;
  // This points into the vector, so it is read before anything else can be added.
  const SendListItem* added =
      add_send_list_item(state.send_items, state.next_send_item_id, std::move(item));
  if (added == nullptr || added->kind != ItemKind::Folder) return std::nullopt;
  return FolderScanRequest{added->path, added->id};
}

}  // namespace korva::desktop
