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

FileMeta file_meta_no_follow(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  auto status = entry.symlink_status(ec);
  if (ec) throw Error(ec.message(), ec);
  FileMeta meta;
  meta.is_directory = status.type() == std::filesystem::file_type::directory;
  meta.is_name_surrogate = status.type() == std::filesystem::file_type::symlink;
  return meta;
}

}  // namespace korva::platform
