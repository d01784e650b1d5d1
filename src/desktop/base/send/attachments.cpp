#include "desktop/base/send/attachments.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

std::optional<FolderScanRequest> build_attachment_row(AppState& state, const fs::path& path,
                                                      ItemKind kind, bool program_made) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) resolved = path;
  // File names differ by letter case here: only the very same path is a
  // duplicate.
  for (const auto& item : state.send_items) {
    if (item.path == resolved) return std::nullopt;
  }
  SendListItem item;
  item.path = resolved;
  item.kind = fs::is_directory(status) ? ItemKind::Folder : kind;
  item.program_made = program_made;
  item.id = state.next_send_item_id++;
  if (state.next_send_item_id == 0) state.next_send_item_id = 1;
  const bool folder = item.kind == ItemKind::Folder;
  const uint64_t id = item.id;
  state.send_items.push_back(std::move(item));
  if (!folder) return std::nullopt;
  return FolderScanRequest{resolved, id};
}

}  // namespace korva::desktop
