// Preloaded into a process (LD_PRELOAD): counts the file-system calls it
// makes below one folder, KORVA_FS_OPS_DIR (an absolute path). Counted are
// the calls that name a path there, and those on a descriptor opened there
// (a folder's descriptor too, for the calls relative to it). At exit each
// call's count goes to KORVA_FS_OPS_OUT as "name count" lines. A count, not a
// time: what a change adds per file shows on any machine, busy or not.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each exported function takes the place of the C library function of the same name. It decides
// from the path or descriptor whether the call concerns the watched folder, adds to one counter if
// so, then forwards the arguments and returns the real result unchanged. The open family also
// marks descriptors in a shared table, which the descriptor-based calls look up and close clears.
// Counters and marks are atomics, so threads share them without a lock. A destructor function
// stops the counting and writes the totals.
enum Op {
  kOpen,
  kClose,
  kRead,
  kWrite,
  kStat,
  kTimes,
  kLink,
  kRename,
  kUnlink,
  kMkdir,
  kTruncate,
  kSync,
  kOps
};
// Indexed by Op, so the order here must follow the enum. An Op added before kOps without a name
// here would leave a null pointer for write_counts to print.
constexpr const char* kOpNames[kOps] = {"open",   "close",  "read",  "write", "stat",
                                        "times",  "link",   "rename", "unlink", "mkdir",
                                        "truncate", "sync"};

// Counted per call, not per byte or per success: the wrappers add before they forward, so a failed
// or short call counts as one.
std::atomic<unsigned long> g_counts[kOps];
// 65536 slots. A descriptor numbered 65536 or higher is never marked, so calls on it are not
// counted.
constexpr int kMaxFd = 1 << 16;
std::atomic<bool> g_watched_fd[kMaxFd];
std::atomic<bool> g_done{false};

const char* watched_dir() {
  // Read once, on the first call that asks; later changes to the environment have no effect. Unset
  // gives null, and then under_dir matches nothing.
  static const char* const dir = std::getenv("KORVA_FS_OPS_DIR");
  return dir;
}

// Compares text only. The character after the prefix must end the path or start a new component:
// with "/a/b" watched, "/a/b" and "/a/b/c" match but "/a/bc" does not. Reading path[n] stays in
// bounds because strncmp has already matched n characters.
bool under_dir(const char* path) {
  const char* dir = watched_dir();
  if (!dir || !path) return false;
  const size_t n = std::strlen(dir);
  return std::strncmp(path, dir, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

// The range test comes first, so -1 from a failed open and the negative AT_FDCWD give false
// instead of indexing outside the table.
bool fd_watched(int fd) { return fd >= 0 && fd < kMaxFd && g_watched_fd[fd].load(); }

// A path given relative to `dir` (a descriptor, or AT_FDCWD).
bool at_watched(int dir, const char* path) {
  // An absolute path makes the *at calls ignore their descriptor, so only the path decides. A
  // relative, empty or null path falls to the descriptor, which must have been opened in the
  // watched folder.
  if (path && path[0] == '/') return under_dir(path);
  return fd_watched(dir);
}

// A call that sees g_done set adds nothing, so writing the report cannot change the totals it
// reports.
void count(Op op, bool watched) {
  if (watched && !g_done.load(std::memory_order_relaxed)) g_counts[op].fetch_add(1);
}

// A failed open has been counted by then but leaves no mark, since its descriptor is negative.
void opened(int fd, bool watched) {
  if (watched && fd >= 0 && fd < kMaxFd) g_watched_fd[fd].store(true);
}

// RTLD_NEXT looks for the next definition after this library. A plain lookup of the name could
// find the wrapper itself and recurse without end. F must be the exact pointer type of the named
// function, as nothing checks the cast.
template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// O_TMPFILE contains the O_DIRECTORY bit, so all its bits must be compared. Testing for any common
// bit would take a plain O_DIRECTORY open for one that passes a mode, and read an argument that
// was never given.
bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Runs on a normal exit; a process ended by a signal or _exit leaves no report. Mode "w" empties
// the file first, so of several processes given the same output path the last to write wins.
// Operations that never happened are written too, with a count of 0.
__attribute__((destructor)) void write_counts() {
  g_done.store(true);
  const char* out = std::getenv("KORVA_FS_OPS_OUT");
  if (!out) return;
  FILE* f = std::fopen(out, "w");
  if (!f) return;
  for (int op = 0; op < kOps; ++op) std::fprintf(f, "%s %lu\n", kOpNames[op], g_counts[op].load());
  std::fclose(f);
}

}  // namespace

// KORVA_REAL(open, ...) declares real_open and looks up "open". Being a function-local static, it
// is resolved once, on the first call of that wrapper, and its initialisation is thread-safe.
#define KORVA_REAL(name, type) static const auto real_##name = real<type>(#name)

// The mode an open call passes after its flags, only where they create.
#define KORVA_OPEN_MODE(flags, mode)    \
  mode_t mode = 0;                       \
  if (takes_mode(flags)) {               \
    va_list mode_args;                   \
    va_start(mode_args, flags);          \
    mode = va_arg(mode_args, mode_t);    \
    va_end(mode_args);                   \
  }

namespace {

// The caller works out `watched` before the call, and the same answer decides both the count and
// the mark on the new descriptor. The mode is passed on even when the flags create nothing; it is
// 0 then, and open ignores it.
template <class Real, class... Args>
int counted_open(bool watched, Real real_open, Args... args) {
  count(kOpen, watched);
  const int fd = real_open(args...);
  opened(fd, watched);
  return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  KORVA_REAL(open, int (*)(const char*, int, ...));
  KORVA_OPEN_MODE(flags, mode);
  return counted_open(under_dir(path), real_open, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  KORVA_REAL(open64, int (*)(const char*, int, ...));
  KORVA_OPEN_MODE(flags, mode);
  return counted_open(under_dir(path), real_open64, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  KORVA_REAL(openat, int (*)(int, const char*, int, ...));
  KORVA_OPEN_MODE(flags, mode);
  return counted_open(at_watched(dir, path), real_openat, dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  KORVA_REAL(openat64, int (*)(int, const char*, int, ...));
  KORVA_OPEN_MODE(flags, mode);
  return counted_open(at_watched(dir, path), real_openat64, dir, path, flags, mode);
}

// The mark is cleared before the real close. Once the descriptor is closed, another thread's open
// may get the same number, and clearing afterwards could wipe out that new mark. A second close of
// the same number finds no mark and is not counted.
int close(int fd) {
  KORVA_REAL(close, int (*)(int));
  if (fd_watched(fd)) {
    count(kClose, true);
    g_watched_fd[fd].store(false);
  }
  return real_close(fd);
}

ssize_t read(int fd, void* buf, size_t n) {
  KORVA_REAL(read, ssize_t (*)(int, void*, size_t));
  count(kRead, fd_watched(fd));
  return real_read(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  KORVA_REAL(write, ssize_t (*)(int, const void*, size_t));
  count(kWrite, fd_watched(fd));
  return real_write(fd, buf, n);
}

// Shares the "read" counter with read, as pwrite64 shares "write": the report does not tell
// positioned calls from sequential ones.
ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
  KORVA_REAL(pread64, ssize_t (*)(int, void*, size_t, off_t));
  count(kRead, fd_watched(fd));
  return real_pread64(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  KORVA_REAL(pwrite64, ssize_t (*)(int, const void*, size_t, off_t));
  count(kWrite, fd_watched(fd));
  return real_pwrite64(fd, buf, n, at);
}

int fstat(int fd, struct stat* st) {
  KORVA_REAL(fstat, int (*)(int, struct stat*));
  count(kStat, fd_watched(fd));
  return real_fstat(fd, st);
}

int fstat64(int fd, struct stat64* st) {
  KORVA_REAL(fstat64, int (*)(int, struct stat64*));
  count(kStat, fd_watched(fd));
  return real_fstat64(fd, st);
}

int stat(const char* path, struct stat* st) {
  KORVA_REAL(stat, int (*)(const char*, struct stat*));
  count(kStat, under_dir(path));
  return real_stat(path, st);
}

int stat64(const char* path, struct stat64* st) {
  KORVA_REAL(stat64, int (*)(const char*, struct stat64*));
  count(kStat, under_dir(path));
  return real_stat64(path, st);
}

int lstat(const char* path, struct stat* st) {
  KORVA_REAL(lstat, int (*)(const char*, struct stat*));
  count(kStat, under_dir(path));
  return real_lstat(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  KORVA_REAL(lstat64, int (*)(const char*, struct stat64*));
  count(kStat, under_dir(path));
  return real_lstat64(path, st);
}

// With AT_EMPTY_PATH and an empty path, at_watched falls through to the descriptor, which is the
// object being examined.
int fstatat(int dir, const char* path, struct stat* st, int flags) {
  KORVA_REAL(fstatat, int (*)(int, const char*, struct stat*, int));
  count(kStat, at_watched(dir, path));
  return real_fstatat(dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  KORVA_REAL(fstatat64, int (*)(int, const char*, struct stat64*, int));
  count(kStat, at_watched(dir, path));
  return real_fstatat64(dir, path, st, flags);
}

int futimens(int fd, const struct timespec times[2]) {
  KORVA_REAL(futimens, int (*)(int, const struct timespec*));
  count(kTimes, fd_watched(fd));
  return real_futimens(fd, times);
}

int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  KORVA_REAL(utimensat, int (*)(int, const char*, const struct timespec*, int));
  count(kTimes, at_watched(dir, path));
  return real_utimensat(dir, path, times, flags);
}

int link(const char* from, const char* to) {
  KORVA_REAL(link, int (*)(const char*, const char*));
  // One call adds one, even when both names lie in the folder; a name on either side is enough.
  // The rename family follows the same rule, so moves into and out of the folder both count.
  count(kLink, under_dir(from) || under_dir(to));
  return real_link(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  KORVA_REAL(linkat, int (*)(int, const char*, int, const char*, int));
  // AT_EMPTY_PATH: the descriptor itself.
  const bool from_watched = from[0] != '\0' ? at_watched(from_dir, from) : fd_watched(from_dir);
  count(kLink, from_watched || at_watched(to_dir, to));
  return real_linkat(from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to) {
  KORVA_REAL(rename, int (*)(const char*, const char*));
  count(kRename, under_dir(from) || under_dir(to));
  return real_rename(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  KORVA_REAL(renameat, int (*)(int, const char*, int, const char*));
  count(kRename, at_watched(from_dir, from) || at_watched(to_dir, to));
  return real_renameat(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  KORVA_REAL(renameat2, int (*)(int, const char*, int, const char*, unsigned));
  count(kRename, at_watched(from_dir, from) || at_watched(to_dir, to));
  return real_renameat2(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  KORVA_REAL(unlink, int (*)(const char*));
  count(kUnlink, under_dir(path));
  return real_unlink(path);
}

// Folders removed with AT_REMOVEDIR come through here too, and count as "unlink".
int unlinkat(int dir, const char* path, int flags) {
  KORVA_REAL(unlinkat, int (*)(int, const char*, int));
  count(kUnlink, at_watched(dir, path));
  return real_unlinkat(dir, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  KORVA_REAL(mkdir, int (*)(const char*, mode_t));
  count(kMkdir, under_dir(path));
  return real_mkdir(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  KORVA_REAL(mkdirat, int (*)(int, const char*, mode_t));
  count(kMkdir, at_watched(dir, path));
  return real_mkdirat(dir, path, mode);
}

int ftruncate(int fd, off_t length) {
  KORVA_REAL(ftruncate, int (*)(int, off_t));
  count(kTruncate, fd_watched(fd));
  return real_ftruncate(fd, length);
}

int fsync(int fd) {
  KORVA_REAL(fsync, int (*)(int));
  count(kSync, fd_watched(fd));
  return real_fsync(fd);
}

// Adds to the same "sync" counter as fsync.
int fdatasync(int fd) {
  KORVA_REAL(fdatasync, int (*)(int));
  count(kSync, fd_watched(fd));
  return real_fdatasync(fd);
}

}  // extern "C"
