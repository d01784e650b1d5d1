/*
 * Turns one batch of dropped paths into send-list rows and logs the outcome. A first pass only
 * counts folders for the log; a second builds the rows and gathers the scans that
 * build_attachment_row hands back.
 */
#include "desktop/base/lifecycle/drop_batch.hpp"

#include <filesystem>

#include "desktop/base/files/logs.hpp"

namespace korva::desktop {

std::vector<FolderScanRequest> add_drop_batch(AppState& state,
                                              const std::vector<std::string>& paths) {
  std::vector<FolderScanRequest> scans;
  if (paths.empty()) return scans;
  size_t folders = 0;
  for (const auto& path : paths) {
    // With an error_code the check reports failure as false instead of throwing, so a missing path
    // is logged among the files.
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(path), ec)) ++folders;
  }
  log_dragdrop_event(state.transfer_log, state.app_data_dir,
                     "Drop batch flushed: paths=" + std::to_string(paths.size()) +
                         "; folders=" + std::to_string(folders) +
                         "; files=" + std::to_string(paths.size() - folders));
  const size_t before = state.send_items.size();
  for (const auto& path : paths) {
    std::error_code ec;
    const std::filesystem::path p(path);
    const ItemKind kind = std::filesystem::is_directory(p, ec) ? ItemKind::Folder : ItemKind::File;
    if (auto scan = build_attachment_row(state, p, kind, false)) scans.push_back(std::move(*scan));
  }
  const size_t after = state.send_items.size();
  // Judged by the list's growth: five paths taking it from 3 rows to 6 give 3 added, 2 ignored.
  // The guards keep the unsigned subtractions from wrapping.
  const size_t added = after > before ? after - before : 0;
  const size_t ignored = paths.size() > added ? paths.size() - added : 0;
  log_dragdrop_event(state.transfer_log, state.app_data_dir,
                     "Attachment list updated: added " + std::to_string(added) +
                         " item(s), ignored " + std::to_string(ignored) + " duplicate/missing");
  return scans;
}

}  // namespace korva::desktop
