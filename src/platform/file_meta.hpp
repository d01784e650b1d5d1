#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korva::platform {

// What the path rules need to know of a file system entry, read without
// following a link.
struct FileMeta {
  bool is_directory = false;
  // A symbolic link or another entry that stands for a different name (a
  // junction on systems that have them).
  bool is_name_surrogate = false;
};

// Throws korva::Error carrying the system's error code.
FileMeta file_meta_no_follow(const std::filesystem::path& path);

// One entry of a folder: its name's own bytes and what it is.
struct ListedName {
  std::string native;
  FileMeta meta;
};

// Every entry of `folder` but "." and "..", in the system's order, each read
// without following a link. Throws korva::Error carrying the system's error
// code.
std::vector<ListedName> list_folder_no_follow(const std::filesystem::path& folder);

}  // namespace korva::platform
