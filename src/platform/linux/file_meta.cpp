#include "platform/file_meta.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/error.hpp"

namespace korva::platform {

namespace {

FileMeta from_mode(mode_t mode) {
  FileMeta meta;
  meta.is_directory = S_ISDIR(mode);
  meta.is_name_surrogate = S_ISLNK(mode);
  return meta;
}

}  // namespace

// lstat stands in for the reparse-tag check: on Linux a symbolic link is the
// only entry that names another.
FileMeta file_meta_no_follow(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    std::error_code ec(errno, std::generic_category());
    throw Error(ec.message(), ec);
  }
  return from_mode(st.st_mode);
}

// The type the listing gave (d_type) where the file system tells it, so a
// folder of 100,000 files costs no lstat each; the entry asks otherwise.
FileMeta file_meta_no_follow(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  FileMeta meta;
  meta.is_name_surrogate = entry.is_symlink(ec);
  if (!ec && !meta.is_name_surrogate) meta.is_directory = entry.is_directory(ec);
  if (ec) throw Error(ec.message(), ec);
  return meta;
}

}  // namespace korva::platform
