#include "engine/recv/held_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "engine/common/local_folders.hpp"
#include "engine/common/path_rules.hpp"
#include "engine/recv/destination_plan.hpp"
#include "engine/recv/folder_resume.hpp"
#include "engine/recv/storage.hpp"

namespace korva::engine::recv {

namespace {

using common::TransferItemKind;
using transfer::WireItem;

// The length of the regular file at `destination`; 0 for anything else.
uint64_t file_length(const std::string& destination) {
  struct stat st;
  if (::lstat(destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// A file of the item's size at its destination, in a folder taken again.
uint64_t present_length(const std::string& destination, uint64_t size) {
  return file_length(destination) == size ? size : 0;
}

}  // namespace

uint64_t bytes_already_held(const std::filesystem::path& out_dir,
                            std::span<const WireItem> items) noexcept try {
  const auto partials = PartialsFolder::open_existing(out_dir);
  if (!partials) return 0;
  const auto names = partials->names();
  // The plan's own rule, with the folders' digests made only once a
  // top-level name is taken on disk, as the plan waits for them only then.
  std::optional<FolderResume> folders;
  const auto take_again = [&](const std::string& name, const std::string& candidate) {
    // The plan expires old records first: one due to go takes nothing again.
    if (!partials->kept_length(folder_record_name(candidate), kPartialsKeptFor)) return false;
    if (!folders) folders.emplace(partials, out_dir, items);
    return folders->take_again(name, candidate);
  };
  const auto destinations = plan_item_destinations(out_dir, items, take_again);
  uint64_t held = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const WireItem& item = items[i];
    if (item.kind == TransferItemKind::Directory || item.size == 0) continue;
    uint64_t here = 0;
    if (folders && folders->superseded(i)) {
      // An earlier version, removed before the new bytes come.
      here = file_length(destinations[i]);
    } else if (folders && folders->in_taken_folder(i)) {
      here = present_length(destinations[i], item.size);
    }
    const std::string part =
        common::partial_file_key(std::filesystem::path(destinations[i]), item.size, item.sha256) +
        ".part";
    if (here == 0 && names.contains(part)) {
      here = std::min(partials->kept_length(part, kPartialsKeptFor).value_or(0), item.size);
    }
    held += here;
  }
  return held;
} catch (const std::exception&) {
  return 0;
}

}  // namespace korva::engine::recv
