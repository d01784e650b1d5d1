#pragma once

// Every entry of the partials folder (partial files, their checkpoint slots,
// the temporary files records are written through, folder records and their
// logs) is opened here: never through a symbolic link, never waiting on a
// FIFO, and only as a regular file. Anything else under an entry's name (left
// by a crash, or put there by hand) is no partial: an open that makes the
// entry clears it away first, and one that only reads passes it over.

#include <sys/types.h>

namespace korva::engine::recv {

// What an open may make.
enum class EntryMaking {
  // Nothing: the regular file that is there, or ENOENT.
  None,
  // The regular file that is there, else a new one.
  IfMissing,
  // A new one; a regular file there already fails the open with EEXIST.
  New,
  // A new one, in place of whatever is there.
  Afresh,
};

// Names a folder in the way may be set aside under (clear_partials_entry).
inline constexpr int kAsideNames = 16;

struct OpenedEntry {
  int fd = -1;        // -1 with errno set when it failed
  bool made = false;  // a new file was made
};

// Opens `name` in the folder `dir` (or `name` as a full path with AT_FDCWD)
// with `flags` (the access, O_APPEND); a file made gets `mode`. The
// descriptor is blocking and closed on exec. Never fails by an exception.
OpenedEntry open_partials_entry(int dir, const char* name, int flags, EntryMaking making,
                                mode_t mode = 0644) noexcept;

// Clears away what is under `name` in `dir` unless it is a regular file:
// a link, a FIFO or a socket is removed (never what a link points to), a
// folder too when it is empty, and set aside beside it (`name`.aside, then
// `name`.aside.1 ...) when it is not. Returns false, with errno, when
// something stays.
bool clear_partials_entry(int dir, const char* name) noexcept;

// Renames `from` to `to`, both in `dir`, replacing a regular file at `to`;
// anything else there is cleared away first. Returns 0, or -1 with errno.
int replace_partials_entry(int dir, const char* from, const char* to) noexcept;

}  // namespace korva::engine::recv
