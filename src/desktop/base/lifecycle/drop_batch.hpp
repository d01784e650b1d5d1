#pragma once

#include <string>
#include <vector>

#include "desktop/base/send/attachments.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

// One batch of dropped paths, in drop order, into the send list: a folder
// entry for each existing folder, a file entry otherwise, duplicates and
// missing paths ignored. Two drag-and-drop log lines report the batch. The
// folders to scan come back in order.
std::vector<FolderScanRequest> add_drop_batch(AppState& state,
                                              const std::vector<std::string>& paths);

}  // namespace korva::desktop
