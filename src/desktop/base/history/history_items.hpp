#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/records/job_records.hpp"

namespace korva::desktop {

// Items for an entry that kept only its item names (older entries).
std::vector<HistoryItem> history_items_from_names(const HistoryRecord& record);

// The name a send item is listed under: "文本消息", "剪贴板图片", or the final
// component of its path.
std::string item_display_name_of_path_record(const SendListItem& item);

// A copy of an image beside the history ("history-assets/image-<n>-<id>.<ext>");
// the empty text when anything fails.
std::string save_history_image(const std::filesystem::path& base_dir,
                               const std::filesystem::path& source, uint64_t number);

// What a folder of the send list holds, itself counted: as the send page's
// scan counted it, else walked now.
FolderCounts send_folder_counts(const SendListItem& item);

// One item per send item, in order. Text items carry their file's content and
// no path; clipboard images the desktop made are copied into the history
// assets of `base_dir` (numbered `number`); files and folders are told apart
// on disk.
std::vector<HistoryItem> history_items_from_send_list(std::span<const SendListItem> items,
                                                      const std::filesystem::path& base_dir,
                                                      uint64_t number);

// Extension (lower-cased) one of png, jpg, jpeg, gif, bmp, webp, tif, tiff, ico.
bool is_image_path(std::string_view path);
// "text", "image", "folder" or "file" by the stored kind word; an item stored
// without a known word by its name.
std::string_view item_kind(const HistoryItem& item);
// The items whose item_kind is "file", in order.
std::vector<HistoryItem> file_items(std::span<const HistoryItem> items);

// One item a receive child reported: its path relative to the receive folder.
struct ReceivedItem {
  std::string path;
  std::string saved_kind;      // the kind of the saved-item line, or empty
  std::string requested_kind;  // the kind the request listed, or empty
  // Where the child wrote it (a free name when the requested one was taken)
  // and, for a text, what it says; empty when unknown.
  std::string destination;
  std::string text;
  // A folder's files and folders below it that were received.
  std::optional<uint64_t> files;
  std::optional<uint64_t> folders;
};
// One at a time, so a large receive never holds both lists whole. An item
// the receive never wrote has no path: it names nothing on disk.
HistoryItem history_item_from_received(ReceivedItem item, std::string_view receive_folder);
// Where a received item was written, or was to go.
std::string received_item_place(const HistoryItem& item, std::string_view receive_folder);
std::vector<HistoryItem> history_items_from_received(std::span<const ReceivedItem> items,
                                                     std::string_view receive_folder);

// Whether `a` is listed before `b`: the larger number in `latest` first
// (missing counts 0); equal numbers keep their order under a stable sort.
bool order_keys_by_latest(const std::string& a, const std::string& b,
                          const std::map<std::string, uint64_t>& latest);

// A favourite with a current ticket first; then by lower-cased alias.
bool order_favorite_rows(const FavoriteDevice& a, const FavoriteDevice& b);

// Adds name -> (item count, total bytes) from one folder summary object.
void parse_folder_summary(const Json& object,
                          std::map<std::string, std::pair<uint64_t, uint64_t>>& folders);

}  // namespace korva::desktop
