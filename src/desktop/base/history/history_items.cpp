/*
 * Builds the item lists of history entries from three sources: a record's bare item names, the
 * send list, and what a receive reported. Each source goes through its own conversion, which
 * settles an item's kind, name and path and, for some, its text or folder counts. The resulting
 * items are then classified by one shared function, which the per-list facts and the file filter
 * both rely on, so they agree on what counts as a file or image. The remaining helpers order lists
 * and read folder summaries from JSON. No state is kept between calls, though several functions
 * read the disk and one copies images into the history's asset folder.
 */
#include "desktop/base/history/history_items.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/utf8.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/util/unique_id.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

// These carry the leading dot because they are compared with what fs::path::extension returns; the
// list in is_image_path has none, as it cuts the name after the dot.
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

// With one name, the record's location is the item's own path; with several, it is the folder the
// names are joined to. For location "/d" and names "a.txt" and "b.txt" the paths become "/d/a.txt"
// and "/d/b.txt". An empty location leaves the paths empty.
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
    // Passing the error code makes is_directory answer false instead of throwing when the path is
    // gone or unreadable. A single item can still become a folder through the record's own kind.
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

std::string item_display_name_of_path_record(const SendListItem& item) {
  if (item.kind == ItemKind::Text) return "文本消息";
  if (item.kind == ItemKind::Image) return "剪贴板图片";
  return path_to_utf8(item.path.filename());
}

std::string save_history_image(const fs::path& base_dir, const fs::path& source, uint64_t number) {
  std::error_code ec;
  const fs::path dir = base_dir / std::string(kHistoryAssetsDirName);
  fs::create_directories(dir, ec);
  if (ec) return {};
  std::string ext = path_to_utf8(source.extension());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty()) ext = "png";
  // The unique id keeps images of one send apart, since they all share the same number.
  const fs::path target =
      dir / ("image-" + std::to_string(number) + "-" + new_unique_id() + "." + ext);
  // With copy_options::none an existing target is an error, so an earlier image is never
  // overwritten.
  if (!fs::copy_file(source, target, fs::copy_options::none, ec) || ec) return {};
  return path_to_utf8(target);
}

FolderCounts send_folder_counts(const SendListItem& item) {
  // The braces fill FolderCounts by position, so folders must stay ahead of files.
  if (const auto& counts = item.folder_summary) {
    return {counts->folders, counts->files, counts->bytes};
  }
  return scan_folder_entries(item.path);
}

std::vector<HistoryItem> history_items_from_send_list(std::span<const SendListItem> items,
                                                      const fs::path& base_dir, uint64_t number) {
  std::vector<HistoryItem> out;
  for (const auto& send : items) {
    HistoryItem item;
    item.name = item_display_name_of_path_record(send);
    switch (send.kind) {
      case ItemKind::Text:
        item.kind = "text";
        // A text that can't be read still gets an entry, with empty text, so the output keeps one
        // item per send item.
        item.text = read_item_text(send.path).value_or("");
        break;
      case ItemKind::Image:
        item.kind = "clipboard-image";
        // When the copy fails the path is empty, but the item stays in the list.
        item.path = send.program_made ? save_history_image(base_dir, send.path, number)
                                      : path_to_utf8(send.path);
        break;
      case ItemKind::File:
      case ItemKind::Folder: {
        std::error_code ec;
        item.kind = fs::is_directory(send.path, ec) ? "folder" : "file";
        item.path = path_to_utf8(send.path);
        if (item.kind == "folder") {
          // What the send page counted, else what is there now (one walk).
          // Both count the folder itself, which the entry does not.
          const auto counts = send_folder_counts(send);
          item.files = counts.files;
          // The guard keeps the unsigned count from wrapping: 3 counted folders give 2, and 0
          // stays 0.
          item.folders = counts.folders > 0 ? counts.folders - 1 : 0;
        }
        break;
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

bool is_image_path(std::string_view path) {
  static constexpr std::array<std::string_view, 9> kImage = {"png",  "jpg", "jpeg", "gif", "bmp",
                                                             "webp", "tif", "tiff", "ico"};
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The dot is sought only in the last component, so "a.png/readme" has no extension. A name that
  // is just ".png" does count as an image here.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || !is_valid_utf8(name)) return false;
  const std::string ext = to_ascii_lower(name.substr(dot + 1));
  return std::find(kImage.begin(), kImage.end(), ext) != kImage.end();
}

// The stored word decides first; only an unrecognised one falls through to the path's and then the
// name's extension.
std::string_view item_kind(const HistoryItem& item) {
  if (item.kind == "text") return "text";
  if (item.kind == "image" || item.kind == "clipboard-image") return "image";
  if (item.kind == "folder" || item.kind == "directory") return "folder";
  // Sent as a file, it is a file, whatever its name: pictures go as images.
  if (item.kind == "file") return "file";
  return is_image_path(item.path) || is_image_path(item.name) ? "image" : "file";
}

HistoryItemFacts HistoryItemFacts::of(std::span<const HistoryItem> items) {
  HistoryItemFacts f;
  for (const auto& item : items) {
    const std::string_view kind = item_kind(item);
    if (kind == "text") {
      f.any_text = true;
      f.text_bytes += item.text.size();
    } else if (kind == "image") {
      ++f.images;
    } else if (kind == "file") {
      // Tested before the increment, so names are kept at counts 0 and 1 and the list stops at two
      // while the count goes on.
      if (f.files < 2) f.first_file_names.push_back(item.name);
      ++f.files;
    }
    if (item.kind == "folder" || item.kind == "directory") f.folder_names.push_back(item.name);
    f.has_content = f.has_content || !trim_unicode_whitespace(item.name).empty() ||
                    !item.path.empty() || !item.text.empty();
    f.names_need_isolation = f.names_need_isolation || needs_isolation(item.name);
  }
  return f;
}

HistoryNameFacts HistoryNameFacts::of(std::span<const std::string> names) {
  HistoryNameFacts f;
  for (const auto& name : names) {
    if (needs_isolation(name)) {
      f.need_isolation = true;
      break;
    }
  }
  return f;
}

std::vector<HistoryItem> file_items(std::span<const HistoryItem> items) {
  std::vector<HistoryItem> out;
  for (const auto& item : items) {
    if (item_kind(item) == "file") out.push_back(item);
  }
  return out;
}

// A relative path of plain names: no empty, "." or ".." part.
static bool plain_relative_path(std::string_view path) {
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    // On the last part slash is npos, and substr clamps the huge length to the rest of the path.
    // For "a/" the second part is empty, so a trailing slash is refused.
    const std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The quick test compares lengths first: folder "/r" (2), a slash and "a/b.txt" (7) must equal
// "/r/a/b.txt" (10). That equality also keeps the index into destination within range.
static std::string written_name(std::string_view destination, std::string_view receive_folder,
                         std::string_view requested) {
  // Written where it was asked for, as nearly every item is: the name it was
  // asked under, without taking the paths apart.
  if (!receive_folder.empty() && receive_folder.back() != '/' &&
      destination.size() == receive_folder.size() + 1 + requested.size() &&
      destination.starts_with(receive_folder) && destination[receive_folder.size()] == '/' &&
      destination.ends_with(requested) && plain_relative_path(requested)) {
    return utf8_lossy(requested);
  }
  const fs::path written{std::string(destination)};
  // Purely textual, without touching the disk. "/r/a (2).txt" under "/r" gives "a (2).txt";
  // "/x/a.txt" gives "../x/a.txt", which lies outside the folder, so the final component "a.txt"
  // is used instead.
  const fs::path relative = written.lexically_relative(fs::path{std::string(receive_folder)});
  if (!relative.empty() && *relative.begin() != "..") return utf8_lossy(relative.generic_string());
  const std::string last = utf8_lossy(written.filename().string());
  return last.empty() ? std::string(requested) : last;
}

HistoryItem history_item_from_received(ReceivedItem r, std::string_view receive_folder) {
  HistoryItem item;
  // The kind reported on saving outranks the requested one. It must be settled before the name,
  // which depends on whether the item is a text.
  item.kind = !r.saved_kind.empty()       ? std::move(r.saved_kind)
              : !r.requested_kind.empty() ? std::move(r.requested_kind)
                                          : "file";
  if (r.destination.empty()) {
    // Never written: a path would name whatever else lies there now (an
    // older copy), so it has none; where it was to go is the receive folder
    // joined with its name (received_item_place).
    item.name = std::move(r.path);
  } else {
    // A file or folder is listed under the name it was written as; a text
    // keeps its name (it is stored among the messages).
    item.name = item.kind != "text" ? written_name(r.destination, receive_folder, r.path)
                                    : std::move(r.path);
    // Moved only now, because written_name reads the destination through a view.
    item.path = std::move(r.destination);
  }
  item.text = std::move(r.text);
  item.files = r.files;
  item.folders = r.folders;
  return item;
}

std::string received_item_place(const HistoryItem& item, std::string_view receive_folder) {
  return !item.path.empty() ? item.path : join_path(receive_folder, item.name);
}

std::vector<HistoryItem> history_items_from_received(std::span<const ReceivedItem> items,
                                                     std::string_view receive_folder) {
  std::vector<HistoryItem> out;
  out.reserve(items.size());
  // Each element is copied into the by-value parameter, so the moves inside leave the caller's
  // items intact.
  for (const auto& r : items) out.push_back(history_item_from_received(r, receive_folder));
  return out;
}

bool order_keys_by_latest(const std::string& a, const std::string& b,
                          const std::map<std::string, uint64_t>& latest) {
  const auto number = [&](const std::string& k) {
    const auto it = latest.find(k);
    return it == latest.end() ? uint64_t{0} : it->second;
  };
  // Strictly greater, so equal numbers give false both ways, as a sort's comparison requires.
  return number(a) > number(b);
}

bool order_favorite_rows(const FavoriteDevice& a, const FavoriteDevice& b) {
  // Reached with differing ticket states, this puts the one holding a ticket first; otherwise the
  // aliases decide.
  if (a.ticket.has_value() != b.ticket.has_value()) return a.ticket.has_value();
  return unicode_lower(a.alias) < unicode_lower(b.alias);
}

// An object without a string name is ignored. A count that is missing, negative or not an integer
// is read as 0, and a repeated name replaces the earlier pair.
void parse_folder_summary(const Json& object,
                          std::map<std::string, std::pair<uint64_t, uint64_t>>& folders) {
  if (!object.is_object()) return;
  const auto name = object.find("name");
  if (name == object.end() || !name->is_string()) return;
  const auto number = [&](const char* key) -> uint64_t {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
  };
  folders[name->get<std::string>()] = {number("item_count"), number("total_bytes")};
}

}  // namespace korva::desktop
