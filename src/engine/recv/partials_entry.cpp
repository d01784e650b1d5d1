#include "engine/recv/partials_entry.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korva::engine::recv {

namespace {

// O_NONBLOCK: an open of a FIFO for reading (or writing) would otherwise
// wait for a writer (or reader) that never comes.
constexpr int kEntryFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Rounds of clearing and opening again: another process making or clearing
// the same name meanwhile gets a few.
constexpr int kEntryTries = 4;

// Open failures that tell something other than a regular file is there:
// a link (O_NOFOLLOW), a socket or a FIFO without a reader, a folder.
bool not_a_file(int err) { return err == ELOOP || err == ENXIO || err == EISDIR; }

bool set_aside(int dir, const char* name) {
  for (int n = 0; n < kAsideNames; ++n) {
    std::string aside = std::string(name) + ".aside";
    if (n > 0) aside += "." + std::to_string(n);
    if (::renameat2(dir, name, dir, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
      // No rename that refuses to replace here: one onto a name that is free
      // a moment ago does the same but for a race with another set-aside.
      struct stat st;
      if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (errno == ENOENT && ::renameat(dir, name, dir, aside.c_str()) == 0) return true;
    }
    if (errno == ENOENT) return true;  // gone meanwhile
    if (errno != EEXIST && errno != ENOTEMPTY) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool clear_partials_entry(int dir, const char* name) noexcept {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
  if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  // Something is in it: kept for whoever put it there.
  if (errno != ENOTEMPTY && errno != EEXIST) return false;
  return set_aside(dir, name);
}

OpenedEntry open_partials_entry(int dir, const char* name, int flags, EntryMaking making,
                                mode_t mode) noexcept {
  const auto make = [&] {
    return ::openat(dir, name, flags | kEntryFlags | O_CREAT | O_EXCL, mode);
  };
  for (int attempt = 0; attempt < kEntryTries; ++attempt) {
    int fd = -1;
    bool made = false;
    if (making == EntryMaking::Afresh) {
      if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT && !clear_partials_entry(dir, name)) {
        return {};
      }
      fd = make();
      made = true;
    } else if (making == EntryMaking::New) {
      fd = make();
      made = true;
    } else {
      fd = ::openat(dir, name, flags | kEntryFlags);
      if (fd < 0 && errno == ENOENT && making == EntryMaking::IfMissing) {
        fd = make();
        made = true;
      }
    }
    if (fd >= 0) {
      struct stat st;
      const bool stated = ::fstat(fd, &st) == 0;
      if (!stated || S_ISREG(st.st_mode)) {
        const int now = stated ? ::fcntl(fd, F_GETFL) : -1;
        if (now >= 0 && ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) == 0) return {fd, made};
        const int err = errno;
        ::close(fd);
        errno = err;
        return {};
      }
      ::close(fd);
      // A FIFO opened for reading, or a folder: no partial.
      if (making == EntryMaking::None) {
        errno = ENOENT;
        return {};
      }
      if (!clear_partials_entry(dir, name)) return {};
      continue;
    }
    const int err = errno;
    if (making == EntryMaking::None) {
      errno = not_a_file(err) ? ENOENT : err;
      return {};
    }
    if (err == EEXIST) {
      // Made meanwhile (IfMissing, Afresh: next round), or there already.
      struct stat st;
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        if (making == EntryMaking::New) {
          errno = EEXIST;
          return {};
        }
        continue;
      }
    } else if (!not_a_file(err)) {
      errno = err;
      return {};
    }
    if (!clear_partials_entry(dir, name)) return {};
  }
  errno = EEXIST;
  return {};
}

int replace_partials_entry(int dir, const char* from, const char* to) noexcept {
  for (int attempt = 0; attempt < kEntryTries; ++attempt) {
    if (::renameat(dir, from, dir, to) == 0) return 0;
    // A folder at `to` (a file is never renamed onto one).
    if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) return -1;
    if (!clear_partials_entry(dir, to)) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace korva::engine::recv
