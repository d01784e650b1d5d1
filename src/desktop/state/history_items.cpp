/*
 * Builds the item rows of a history entry, from bare names or from what a receive reported, and
 * supplies two sort predicates and a reader for folder summaries. The functions share no state and
 * work on their arguments. Only the name-based builder looks at the disk, to tell folders from
 * files.
 */
#include "desktop/state/history_items.hpp"

#include <array>
#include <filesystem>

#include "core/utf8.hpp"
#include "desktop/util/paths.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kImageExtensions = {".png", ".jpg", ".jpeg",
                                                              ".gif", ".bmp", ".webp"};

bool has_image_extension(std::string_view name) {
  const std::string ext = to_ascii_lower(fs::path(std::string(name)).extension().string());
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) != kImageExtensions.end();
}

std::string join_path(std::string_view base, std::string_view name) {
  return path_to_utf8(fs::path(std::string(base)) / fs::path(std::string(name)));
}

}  // namespace

// With a single name the record's location is that item's own path. With several it is the folder
// holding them, so each name is joined to it, and an empty location leaves the paths empty.
std::vector<HistoryItem> history_items_from_names(const HistoryRecord& record) {
  std::vector<HistoryItem> items;
  const bool single = record.item_names.size() == 1;
  for (const auto& name : record.item_names) {
    HistoryItem item;
    item.name = name;
    if (single) {
      item.path = record.location;
    } else if (!record.location.empty()) {
      item.path = join_path(record.location, name);
    }
    // The error_code overload keeps is_directory from throwing: a path that is gone or unreadable
    // counts as no folder.
    std::error_code ec;
    if (name == "文本消息") {
      item.kind = "text";
    } else if (name == "剪贴板图片" || has_image_extension(item.path) ||
               has_image_extension(name)) {
      item.kind = "clipboard-image";
    } else if ((!item.path.empty() && fs::is_directory(item.path, ec)) ||
               (single && record.kind == "folder")) {
      item.kind = "folder";
    } else {
      item.kind = "file";
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<HistoryItem> history_items_from_received(std::span<const ReceivedItem> items,
                                                     std::string_view receive_folder) {
  std::vector<HistoryItem> out;
  for (const auto& r : items) {
    HistoryItem item;
    item.name = r.path;
    // The kind that was saved wins over the kind that was requested.
    item.kind = !r.saved_kind.empty()       ? r.saved_kind
                : !r.requested_kind.empty() ? r.requested_kind
                                            : "file";
    item.path = join_path(receive_folder, r.path);
    out.push_back(std::move(item));
  }
  return out;
}

bool order_keys_by_latest(const std::string& a, const std::string& b,
                          const std::map<std::string, uint64_t>& latest) {
  const auto number = [&](const std::string& k) {
    const auto it = latest.find(k);
    return it == latest.end() ? uint64_t{0} : it->second;
  };
  return number(a) > number(b);
}

bool order_favorite_rows(const FavoriteDevice& a, const FavoriteDevice& b) {
  // The alias decides only when both rows have a ticket or both lack one.
  if (a.ticket.has_value() != b.ticket.has_value()) return a.ticket.has_value();
  return unicode_lower(a.alias) < unicode_lower(b.alias);
}

void parse_folder_summary(const Json& object,
                          std::map<std::string, std::pair<uint64_t, uint64_t>>& folders) {
  if (!object.is_object()) return;
  const auto name = object.find("name");
  if (name == object.end() || !name->is_string()) return;
  // A count that is absent or not an unsigned number reads as 0, and the folder is still entered.
  const auto number = [&](const char* key) -> uint64_t {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
  };
  // A later summary with the same name replaces the earlier one; nothing is summed.
  folders[name->get<std::string>()] = {number("item_count"), number("total_bytes")};
}

}  // namespace korva::desktop
