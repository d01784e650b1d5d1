#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/base/devices/platform.hpp"
#include "desktop/base/records/job_helpers.hpp"
#include "desktop/base/util/row_image.hpp"

namespace korva::desktop {

// One entry of the send page's list.
struct SendListItem {
  std::filesystem::path path;
  ItemKind kind = ItemKind::File;
  // A file the desktop wrote itself: typed text or a pasted clipboard image.
  bool program_made = false;
  // The entry's id; a folder scan reports under it.
  uint64_t id = 0;
  // A folder's recursive counts, once its scan has finished.
  struct FolderSummary {
    uint64_t folders = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;
    bool operator==(const FolderSummary&) const = default;
  };
  std::optional<FolderSummary> folder_summary;
  // A pasted picture's thumbnail, made when it was stored.
  refresh::RowImageRef icon;
};

// A nearby device or a send pairing the send page can select.
struct SendTarget {
  std::string key;
  std::string name;
  Platform platform = Platform::Other;
  std::string model;
  std::string detail;
  // "ip:port" of a device found on the local network.
  std::string source_address;
  // The endpoint its local-network ticket leads to.
  std::string endpoint_id;
  // Filled by the send actions.
  std::optional<std::string> display_text;
  std::optional<std::string> ticket;
  std::optional<std::string> pairing_code;
  std::optional<std::string> host_job_key;
  // Last seen, Unix milliseconds.
  uint64_t updated_at_ms = 0;
};
using SendTargetMap = std::map<std::string, SendTarget, std::less<>>;

// The first target, in key order, of that name with a route: a ticket or the
// job key of a pairing's host child.
const SendTarget* find_device_with_route(const SendTargetMap& targets, std::string_view name);

}  // namespace korva::desktop
