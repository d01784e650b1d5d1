#include "platform/file_meta.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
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
// folder of 100,000 files costs no lstat each; the entry is asked otherwise.
// Read straight from the listing: a path object for each entry cost more
// than the listing itself.
std::vector<ListedName> list_folder_no_follow(const std::filesystem::path& folder) {
  const auto fail = [](int err) {
    std::error_code ec(err, std::generic_category());
    return Error(ec.message(), ec);
  };
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) throw fail(errno);
  std::vector<ListedName> out;
  for (;;) {
    errno = 0;
    const dirent64* entry = ::readdir64(dir.get());
    if (!entry) {
      if (errno != 0) throw fail(errno);
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    mode_t type = 0;
    switch (entry->d_type) {
      case DT_DIR: type = S_IFDIR; break;
      case DT_LNK: type = S_IFLNK; break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) throw fail(errno);
        type = st.st_mode & S_IFMT;
        break;
      }
      default: type = S_IFREG; break;
    }
    out.push_back({name, from_mode(type)});
  }
  return out;
}

}  // namespace korva::platform
