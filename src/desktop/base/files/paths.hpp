#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/json.hpp"

namespace korva::desktop {

// Unicode simple lower-casing of UTF-8 text (ill-formed bytes become U+FFFD).
std::string unicode_lower(std::string_view text);

// False when `path` equals a folder or lies below one ("/"-separated).
bool is_uncovered_path(std::string_view path, std::span<const std::string> folders);
// The entries that no folder covers; all of them with no folders.
size_t count_uncovered_paths(const std::set<std::string>& paths,
                             std::span<const std::string> folders);

// One item of an incoming request as the desktop reads it.
struct RequestItem {
  std::string name;
  std::string kind;
  uint64_t size = 0;
  bool operator==(const RequestItem&) const = default;
};
// The request JSON's "items", with defaults for missing or wrong members.
std::vector<RequestItem> request_items(const Json& request);
// Items whose name no key of `known` covers.
size_t count_new_items(std::span<const RequestItem> items,
                       const std::map<std::string, std::string>& known);
size_t count_image_items(std::span<const RequestItem> items);
// Sum of the sizes of the items whose kind is exactly "text".
uint64_t total_text_bytes_of_items(std::span<const RequestItem> items);

// Bytes below a path: links count 0 and are never followed; saturating.
uint64_t path_total_size(const std::filesystem::path& path);
// Files a path stands for: a file 1, a link 0, a folder the sum of its entries.
uint64_t count_files(const std::filesystem::path& path);
// Folders below a folder, at any depth; links are not followed.
uint64_t count_nested_folders(const std::filesystem::path& path);

struct FolderCounts {
  uint64_t folders = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool operator==(const FolderCounts&) const = default;
};
// What a chosen folder holds, itself counted; zeros when it is no folder.
FolderCounts scan_folder_entries(const std::filesystem::path& path);

// The key under which two paths name the same item: absolute, "\" separated,
// lower-cased.
std::string path_cache_key(const std::filesystem::path& path);

// Opens the path with the file manager. A blank text does nothing; a path
// that cannot be read returns the error and opens nothing.
std::error_code open_in_explorer(std::string_view path_text);
// Opens the folder of the path (the path itself when it is a folder),
// creating it first. A blank text does nothing.
void reveal_in_explorer(std::string_view path_text);
// Shows the item selected in the file manager. Blank: nothing; a path that
// cannot be read returns the error.
std::error_code select_in_explorer(std::string_view path_text);
// "Show in folder" for an item the desktop listed: a file is selected in its
// folder, a folder is opened. An item that is gone returns the error and
// opens nothing; no folder is ever created for it.
std::error_code reveal_item(std::string_view path_text);

}  // namespace korva::desktop
