#pragma once

#include <filesystem>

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

// The same for an entry met while listing a folder.
FileMeta file_meta_no_follow(const std::filesystem::directory_entry& entry);

}  // namespace korva::platform
