#include "engine/send/manifest.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <tuple>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/number.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "core/workers.hpp"
#include "engine/common/snapshot.hpp"
#include "engine/diagnostics/timing.hpp"
#include "lines/lines.hpp"

namespace korva::engine::send {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunkBytes = 1 << 20;
// Buffers in flight while a large file is copied: one being read into, one
// being written out while the hash thread still works on a third.
constexpr size_t kCopyBuffers = 3;
// Batches of at least this many files are snapshotted by this many workers:
// each waits on the file system more than it works, and on a busy machine
// more of them get more turns.
constexpr size_t kParallelFromFiles = 64;
constexpr size_t kSnapshotWorkers = 16;
// Where the file system cannot clone, files up to this size are copied
// through our buffer: a read and a write, where a copy in the kernel takes
// two copies and a read back, and the system calls are what a small file
// costs.
constexpr uint64_t kPlainCopyUpTo = 65536;
// Copies of a file that keeps changing under them before it is given up on.
constexpr int kCopyTries = 3;

std::error_code last_error() { return {errno, std::generic_category()}; }

// The system error alone, or under `context` when one is given.
Error system_error(const std::string& context, std::error_code ec) {
  if (context.empty()) return Error(ec.message(), ec);
  return Error({context, ec.message()}, ec);
}

FileFingerprint fingerprint_of_stat(const struct stat& st) {
  FileFingerprint fp;
  fp.size = static_cast<uint64_t>(st.st_size);
  fp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return fp;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

void check_stop(const StopFlag& stop) {
  if (stop && stop->load()) {
    throw Error("sender manifest preparation stopped",
                std::make_error_code(std::errc::operation_canceled));
  }
}

// `written` names where the bytes go: a full disk is told with its place.
void write_all_fd(int fd, const uint8_t* data, size_t len, const std::string& written) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(written, last_error());
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// Hashes on a thread of its own what the copy loop hands it, so that the hash
// and the write of the same bytes run side by side.
class HashThread {
 public:
  HashThread() : thread_([this] { run(); }) {}
  ~HashThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_cv_.notify_all();
    thread_.join();
  }
  HashThread(const HashThread&) = delete;
  HashThread& operator=(const HashThread&) = delete;

  // Queues bytes for `hash`; they and `hash` stay untouched until
  // wait_for(the returned ticket) has returned.
  uint64_t submit(Sha256& hash, const uint8_t* data, size_t len) {
    uint64_t ticket;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({&hash, data, len});
      ticket = ++submitted_;
    }
    work_cv_.notify_one();
    return ticket;
  }

  // Until everything up to `ticket` is hashed; rethrows a hashing failure.
  void wait_for(uint64_t ticket) {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return done_ >= ticket; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }
  void wait_all() noexcept {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return done_ >= submitted_; });
  }

 private:
  struct Job {
    Sha256* hash;
    const uint8_t* data;
    size_t len;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = queue_.front();
        queue_.pop_front();
      }
      std::exception_ptr failure;
      try {
        job.hash->update(std::span<const uint8_t>(job.data, job.len));
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        ++done_;
        if (failure && !failure_) failure_ = failure;
      }
      done_cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<Job> queue_;
  uint64_t submitted_ = 0;
  uint64_t done_ = 0;
  std::exception_ptr failure_;
  bool stop_ = false;
  std::thread thread_;
};

// What the held bodies of one manifest may still take, shared by its workers.
class HeldBudget {
 public:
  explicit HeldBudget(uint64_t bytes) : left_(bytes) {}
  bool take(uint64_t bytes) noexcept {
    uint64_t left = left_.load();
    while (left >= bytes && !left_.compare_exchange_weak(left, left - bytes)) {
    }
    return left >= bytes;
  }
  void give_back(uint64_t bytes) noexcept { left_.fetch_add(bytes); }

 private:
  std::atomic<uint64_t> left_;
};

// Buffers of one preparation, made when first needed.
struct CopyTools {
  std::array<std::vector<uint8_t>, kCopyBuffers> buffers;
  std::optional<HashThread> hasher;
  // The snapshot's file system said it cannot clone: not asked again.
  bool clone_refused = false;
  HeldBudget* held = nullptr;
  // Called with the bytes copied so far after each chunk of a copy.
  std::function<void(uint64_t)> after_chunk;
};

size_t read_some(int fd, std::vector<uint8_t>& buf, const std::string& unavailable) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw system_error(unavailable, last_error());
  }
}

// Reads `len` bytes of the snapshot at `at` back into `buf`.
void read_back(int out, std::vector<uint8_t>& buf, uint64_t at, size_t len) {
  for (size_t got = 0; got < len;) {
    const ssize_t n = ::pread(out, buf.data() + got, len - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw system_error("read sender snapshot", last_error());
    if (n == 0) throw Error("sender snapshot ended early");
    got += static_cast<size_t>(n);
  }
}

// Hashes what a loop of steps brings into the snapshot: `step(buf)` brings the
// next bytes into `buf` and returns their count (0 at the end). Small files
// are hashed in place; larger ones on the hash thread, so that the hash of
// one chunk runs beside the step bringing the next.
template <class Step>
uint64_t hash_steps(Sha256& hash, CopyTools& tools, uint64_t expected, const StopFlag& stop,
                    Step step) {
  uint64_t done = 0;
  if (tools.buffers[0].empty()) tools.buffers[0].resize(kCopyChunkBytes);
  if (expected <= kCopyChunkBytes) {
    // A thread hand-off would cost more than the hash.
    for (;;) {
      check_stop(stop);
      const size_t n = step(tools.buffers[0]);
      if (n == 0) break;
      hash.update(std::span<const uint8_t>(tools.buffers[0].data(), n));
      done = saturating_add(done, n);
      if (tools.after_chunk) tools.after_chunk(done);
    }
    return done;
  }
  for (auto& b : tools.buffers) b.resize(kCopyChunkBytes);
  if (!tools.hasher) tools.hasher.emplace();
  HashThread& hasher = *tools.hasher;
  // Whatever ends the copy, the hash thread is done with `hash` and the
  // buffers before they go.
  struct Settle {
    HashThread& hasher;
    ~Settle() { hasher.wait_all(); }
  } settle{hasher};
  std::array<uint64_t, kCopyBuffers> tickets{};
  for (size_t k = 0;; k = (k + 1) % kCopyBuffers) {
    check_stop(stop);
    auto& buf = tools.buffers[k];
    hasher.wait_for(tickets[k]);
    const size_t n = step(buf);
    if (n == 0) break;
    tickets[k] = hasher.submit(hash, buf.data(), n);
    done = saturating_add(done, n);
    if (tools.after_chunk) tools.after_chunk(done);
  }
  for (const uint64_t t : tickets) hasher.wait_for(t);
  return done;
}

// Errors that say the file systems cannot do it this way; anything else is
// a real failure of the origin or the snapshot.
bool cannot_clone(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS ||
         err == EBADF || err == EPERM;
}
// Failures of the snapshot's side of a copy: its file system is full or
// will not take a file that large.
bool snapshot_side(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }
bool cannot_kernel_copy(int err) {
  return err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS || err == EBADF ||
         err == EPERM || err == ETXTBSY;
}

// Whether a file has holes: fewer blocks than its length needs. Only a
// file with holes takes the copy that keeps them; others copy the usual way.
bool has_holes(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size > 0 &&
         static_cast<uint64_t>(st.st_blocks) * 512 < static_cast<uint64_t>(st.st_size);
}

// Copies a file with holes from its start, keeping its holes as holes: the
// data the file system reports (SEEK_DATA, SEEK_HOLE) is copied through our
// buffers to the same offsets, and each hole is hashed as the zeros it reads
// as, without being read or written. Past the length the file had at its
// open, it reads on as a plain copy does (a file that grew). A file system
// that knows no holes reports all data: a plain copy at offsets.
uint64_t copy_keeping_holes(int in, int out, uint64_t expected, Sha256& hash, CopyTools& tools,
                            const std::string& unavailable, const std::string& written,
                            const StopFlag& stop) {
  uint64_t at = 0;
  uint64_t hole_end = 0;  // [at, hole_end): zeros; [hole_end, data_end): data
  uint64_t data_end = 0;
  const uint64_t copied = hash_steps(hash, tools, expected, stop, [&](std::vector<uint8_t>& buf) {
    if (at < expected && at >= data_end) {
      off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
      if (data < 0 && errno != ENXIO) throw system_error(unavailable, last_error());
      // No data after `at`: a hole up to the end.
      const uint64_t from = data < 0 ? expected : static_cast<uint64_t>(data);
      off_t hole = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
      if (data >= 0 && hole < 0) throw system_error(unavailable, last_error());
      hole_end = std::min(from, expected);
      data_end = data < 0 ? expected : std::min<uint64_t>(static_cast<uint64_t>(hole), expected);
      // Data that starts within a block of `at` (a hole ending mid-block).
      if (data_end <= hole_end) data_end = expected;
    }
    if (at < hole_end) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(hole_end - at, buf.size()));
      std::memset(buf.data(), 0, n);
      at += n;
      return n;
    }
    // Data, or what follows the length the file had.
    const size_t want = at < expected
                            ? static_cast<size_t>(std::min<uint64_t>(data_end - at, buf.size()))
                            : buf.size();
    size_t got = 0;
    while (got < want) {
      const ssize_t n =
          ::pread(in, buf.data() + got, want - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw system_error(unavailable, last_error());
      if (n == 0) break;  // shorter than it was: the fingerprints tell
      got += static_cast<size_t>(n);
    }
    for (size_t done = 0; done < got;) {
      const ssize_t n =
          ::pwrite(out, buf.data() + done, got - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw system_error(written, last_error());
      done += static_cast<size_t>(n);
    }
    at += got;
    return got;
  });
  // A hole at the end has no bytes written: the length makes it.
  if (::ftruncate(out, static_cast<off_t>(copied)) != 0) throw system_error(written, last_error());
  return copied;
}

// Fills `out` (new and empty) from `in`'s position on, trying `first` and then
// the ways after it, and hashes the bytes `out` holds: a clone is read back;
// a kernel copy is read back chunk by chunk as it grows, while the pages are
// still cached; a plain copy hashes its buffers, which are what it writes. A
// file with holes (`holes`, read from its start) that cannot be cloned keeps
// them: a kernel copy would write them out as zeros. `written` names the
// snapshot in failures of its side, `unavailable` the origin in the others.
SnapshotBytes fill_snapshot(int in, int out, uint64_t expected, SnapshotCopy first, bool holes,
                            CopyTools& tools, const std::string& unavailable,
                            const std::string& written, const StopFlag& stop) {
  const auto copy_failed = [&](int err) {
    return system_error(snapshot_side(err) ? written : unavailable, {err, std::generic_category()});
  };
  SnapshotBytes result;
  Sha256 hash;
  if (first == SnapshotCopy::Clone && tools.clone_refused) first = SnapshotCopy::KernelCopy;
  if (first == SnapshotCopy::Clone) {
    if (::ioctl(out, FICLONE, in) == 0) {
      struct stat st {};
      if (::fstat(out, &st) != 0) throw system_error("read sender snapshot", last_error());
      const auto size = static_cast<uint64_t>(st.st_size);
      uint64_t at = 0;
      result.size = hash_steps(hash, tools, size, stop, [&](std::vector<uint8_t>& buf) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(size - at, buf.size()));
        read_back(out, buf, at, n);
        at += n;
        return n;
      });
      result.sha256 = hash.finish();
      result.used = SnapshotCopy::Clone;
      return result;
    }
    const int err = errno;
    if (!cannot_clone(err)) throw copy_failed(err);
    // Another file system for this origin (EXDEV) says nothing of the next.
    tools.clone_refused = err == EOPNOTSUPP || err == ENOTTY || err == ENOSYS;
    first = SnapshotCopy::KernelCopy;
  }
  if (holes) {
    result.size = copy_keeping_holes(in, out, expected, hash, tools, unavailable, written, stop);
    result.sha256 = hash.finish();
    result.used = SnapshotCopy::PlainCopy;
    return result;
  }
  // Where the kernel stopped copying (refused, or a file that reports
  // no more bytes the way a kernel copy sees them): plain reads go on from
  // there, and end the copy only at their own end.
  bool plain = first == SnapshotCopy::PlainCopy;
  bool kernel_copied = false;
  bool ended = false;
  uint64_t at = 0;
  result.size = hash_steps(hash, tools, expected, stop, [&](std::vector<uint8_t>& buf) -> size_t {
    if (ended) return 0;
    while (!plain) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, buf.size(), 0);
      if (n > 0) {
        kernel_copied = true;
        read_back(out, buf, at, static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !cannot_kernel_copy(errno)) throw copy_failed(errno);
      // The end of a file that had the length it reported: no read needed
      // to be sure. Files that report none (/proc) are read on plainly.
      if (n == 0 && expected > 0 && at >= expected) return 0;
      plain = true;
    }
    const size_t n = read_some(in, buf, unavailable);
    write_all_fd(out, buf.data(), n, written);
    at += n;
    // A short read of a file that had the length it reported is its end
    // (one that grew meanwhile is reported as changed).
    ended = n < buf.size() && expected > 0 && at >= expected;
    return n;
  });
  result.sha256 = hash.finish();
  result.used = kernel_copied ? SnapshotCopy::KernelCopy : SnapshotCopy::PlainCopy;
  return result;
}

// Reads the rest of a tiny origin into memory; none when it turns out longer
// than a held body may be (it grew: the caller copies it into a file).
std::optional<std::string> read_held_body(int in, uint64_t expected,
                                          const std::string& unavailable) {
  std::array<char, kHeldBodyBytes + 1> body;
  size_t got = 0;
  while (got < body.size()) {
    const ssize_t n = ::read(in, body.data() + got, body.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw system_error(unavailable, last_error());
    if (n == 0) break;
    got += static_cast<size_t>(n);
    // A short read of a file that had the length it reported is its end,
    // as for a plain copy.
    if (got < body.size() && expected > 0 && got >= expected) break;
  }
  if (got > kHeldBodyBytes) return std::nullopt;
  return std::string(body.data(), got);
}

// Whether `origin`, as its name shows it now, is longer than `start_size`
// and still begins with the `copied` bytes whose digest is `digest`: a file
// that only grew under its copy, a log being written above all. Its copy is
// a state the file held, as it was when the copy reached its end.
bool only_grew(const std::string& origin, uint64_t start_size, uint64_t copied,
               const Sha256Digest& digest, CopyTools& tools, const std::string& unavailable,
               const StopFlag& stop) {
  if (copied < start_size) return false;
  Fd now(::open(origin.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (now.get() < 0 || ::fstat(now.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size <= start_size || size < copied) return false;
  // Read for the comparison, not copied: no hook.
  auto after_chunk = std::exchange(tools.after_chunk, nullptr);
  struct Restore {
    CopyTools& tools;
    std::function<void(uint64_t)>& hook;
    ~Restore() { tools.after_chunk = std::move(hook); }
  } restore{tools, after_chunk};
  Sha256 hash;
  uint64_t at = 0;
  const uint64_t read = hash_steps(hash, tools, copied, stop, [&](std::vector<uint8_t>& buf) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(copied - at, buf.size()));
    size_t got = 0;
    while (got < want) {
      const ssize_t n =
          ::pread(now.get(), buf.data() + got, want - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw system_error(unavailable, last_error());
      if (n == 0) break;  // shorter again meanwhile
      got += static_cast<size_t>(n);
    }
    at += got;
    return got;
  });
  return read == copied && hash.finish() == digest;
}

SnapshotCopyHook& copy_hook() {
  static SnapshotCopyHook hook;
  return hook;
}

// Copies one origin file into its snapshot file, hashing the same bytes.
// `listed` is the origin's fingerprint as the space check read it: when the
// open file still has it, it serves as the first of the four fingerprints,
// and the file is looked at by name once less. With `held_only` (before the
// space check, when no snapshot file may be made yet) a body that cannot be
// held in memory, or one that changed under its copy, gives nothing, to be
// taken again later. `changed` says whether a copy of this entry saw its
// origin change; it is carried from one call to the next.
//
// A file that changes under its copy is copied again: bytes read before and
// after a change may make a body the file never held (one that shrank keeps
// a stale middle). One that only grew is not: its copy is still its start,
// and is offered as changed; a copy more would only find it longer again.
// Pipes and files that report no length are read once, as they come: they
// cannot be read again, and what they gave is what they held.
std::optional<TransferItem> snapshot_entry(const common::BatchEntry& entry, size_t index,
                                           const std::shared_ptr<SnapshotDir>& dir,
                                           CopyTools& tools, const StopFlag& stop,
                                           const std::optional<FileFingerprint>& listed,
                                           bool held_only, bool& changed) {
  const std::string& origin = *entry.source;
  const std::string unavailable = "input file unavailable: " + escaped_path(origin);
  const std::string snapshot_name = snapshot_file_name(index);

  const auto by_name = [&] {
    struct stat st {};
    if (::stat(origin.c_str(), &st) != 0) throw system_error(unavailable, last_error());
    return fingerprint_of_stat(st);
  };
  const SnapshotCopyHook& hook = copy_hook();
  if (hook) tools.after_chunk = [&](uint64_t copied) { hook(origin, copied); };
  struct ClearHook {
    CopyTools& tools;
    ~ClearHook() { tools.after_chunk = nullptr; }
  } clear_hook{tools};

  for (int copy = 1;; ++copy) {
    std::optional<FileFingerprint> before_open;
    if (!listed || copy > 1) before_open = by_name();
    Fd in(::open(origin.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw system_error(unavailable, last_error());
    struct stat in_stat {};
    if (::fstat(in.get(), &in_stat) != 0) throw system_error(unavailable, last_error());
    const bool regular = S_ISREG(in_stat.st_mode);
    const FileFingerprint b = fingerprint_of_stat(in_stat);
    // Changed since the listing: as before, what the name shows now.
    const FileFingerprint a = before_open ? *before_open : *listed == b ? b : by_name();
    const bool stream = !regular || b.size == 0;
    if (b.size > kCopyChunkBytes) ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    SnapshotBytes bytes;
    std::optional<std::string> held;
    uint64_t held_taken = 0;
    // Only a file can be read again from its start when it turns out too
    // long to hold.
    if (regular && b.size <= kHeldBodyBytes && tools.held && tools.held->take(b.size)) {
      held_taken = b.size;
      check_stop(stop);
      held = read_held_body(in.get(), b.size, unavailable);
      if (held) {
        // Grown a little meanwhile: still within a few hundred bytes an item.
        if (held->size() > b.size && tools.held->take(held->size() - b.size)) {
          held_taken = held->size();
        }
        bytes.size = held->size();
        bytes.sha256 = sha256(std::string_view(*held));
      } else {
        tools.held->give_back(std::exchange(held_taken, 0));
        if (::lseek(in.get(), 0, SEEK_SET) != 0) throw system_error(unavailable, last_error());
      }
    }
    if (!held && held_only) return std::nullopt;
    if (!held) {
      // Read back for its hash: open for both.
      Fd out(dir->open_file(snapshot_name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (out.get() < 0) {
        const int err = errno;
        throw system_error(
            "create sender snapshot " + escaped_path((dir->path() / snapshot_name).native()),
            {err, std::generic_category()});
      }
      const SnapshotCopy first = !regular || (tools.clone_refused && b.size <= kPlainCopyUpTo)
                                     ? SnapshotCopy::PlainCopy
                                     : SnapshotCopy::Clone;
      bytes = fill_snapshot(in.get(), out.get(), b.size, first, has_holes(in_stat), tools,
                            unavailable,
                            "write sender snapshot in " + escaped_path(dir->path().native()), stop);
    }
    const uint64_t copied = bytes.size;
    const FileFingerprint c = fingerprint_of_fd(in.get());

    std::optional<FileFingerprint> d;
    try {
      d = fingerprint_of_path(origin);
    } catch (const Error&) {
    }
    const bool unchanged = a.size == b.size && a.modified == b.modified && a.size == c.size &&
                           b.modified == c.modified && copied == a.size && d && *d == c;
    const bool grew = !unchanged && !stream &&
                      only_grew(origin, a.size, copied, bytes.sha256, tools, unavailable, stop);
    if (!unchanged && !stream && !grew) {
      if (held_taken > 0) tools.held->give_back(held_taken);
      changed = true;
      // Copied again later, by the pass that may make a snapshot file.
      if (held_only) return std::nullopt;
      if (copy < kCopyTries) continue;
      common::report_source_file_changed(origin);
      throw Error({unavailable, "it changed while it was copied, " + std::to_string(kCopyTries) +
                                    " times in a row"},
                  std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    changed = changed || !unchanged;

    TransferItem item;
    item.path = entry.name;
    item.kind = entry.kind;
    item.snapshot_index = static_cast<uint32_t>(index);
    item.size = copied;
    item.sha256 = bytes.sha256;
    item.origin_path = origin;
    item.origin_fingerprint = d ? *d : c;
    item.change_reported = ReportedFlag(changed);
    item.snapshot_dir = dir;
    item.held_body = std::move(held);
    item.holes = !item.held_body && has_holes(in_stat);
    if (changed) common::report_source_file_changed(origin);
    return item;
  }
}

// A file with more than one name in a batch, as the first look saw it.
struct LinkedFile {
  dev_t dev = 0;
  ino_t ino = 0;
  size_t index = 0;
  uint64_t room = 0;  // what its snapshot takes on disk
  bool same_file(const LinkedFile& o) const { return dev == o.dev && ino == o.ino; }
  bool operator<(const LinkedFile& o) const {
    return std::tie(dev, ino, index) < std::tie(o.dev, o.ino, o.index);
  }
};

// Item `index` for `entry`, another name of the file `original` was copied
// from, sharing its snapshot file (a second link to it): none when the name
// no longer shows that file as it was copied, or the link cannot be made.
std::optional<TransferItem> shared_snapshot(const common::BatchEntry& entry, size_t index,
                                            const TransferItem& original, const SnapshotDir& dir) {
  if (original.held_body || !original.origin_path || !original.origin_fingerprint ||
      original.change_reported.load()) {
    return std::nullopt;
  }
  struct stat now {}, was {};
  if (::stat(entry.source->c_str(), &now) != 0 || ::stat(original.origin_path->c_str(), &was) != 0 ||
      now.st_dev != was.st_dev || now.st_ino != was.st_ino ||
      fingerprint_of_stat(now) != *original.origin_fingerprint) {
    return std::nullopt;
  }
  if (!dir.link_file(snapshot_file_name(original.snapshot_index), snapshot_file_name(index))) {
    return std::nullopt;
  }
  TransferItem item;
  item.path = entry.name;
  item.kind = entry.kind;
  item.snapshot_index = static_cast<uint32_t>(index);
  item.size = original.size;
  item.sha256 = original.sha256;
  item.origin_path = *entry.source;
  item.origin_fingerprint = original.origin_fingerprint;
  item.snapshot_dir = original.snapshot_dir;
  item.holes = original.holes;
  return item;
}

}  // namespace

FileFingerprint fingerprint_of_path(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw system_error("", last_error());
  return fingerprint_of_stat(st);
}

FileFingerprint fingerprint_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw system_error("", last_error());
  return fingerprint_of_stat(st);
}

void set_snapshot_copy_hook_for_tests(SnapshotCopyHook hook) { copy_hook() = std::move(hook); }

SnapshotBytes copy_into_snapshot(int in, int out, uint64_t expected_size, SnapshotCopy first,
                                 const StopFlag& stop) {
  CopyTools tools;
  struct stat st {};
  // Holes are kept from a file's start only.
  const bool holes =
      ::fstat(in, &st) == 0 && has_holes(st) && ::lseek(in, 0, SEEK_CUR) == 0;
  return fill_snapshot(in, out, expected_size, first, holes, tools, "input file unavailable",
                       "write sender snapshot", stop);
}

SnapshotDir::SnapshotDir(fs::path path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

SnapshotDir::~SnapshotDir() {
  if (fd_ >= 0) ::close(fd_);
  common::release_sender_snapshot_dir(path_, files_);
}

int SnapshotDir::open_file(const std::string& name, int flags, mode_t mode) const {
  if (fd_ >= 0) return ::openat(fd_, name.c_str(), flags, mode);
  return ::open((path_ / name).c_str(), flags, mode);
}

bool SnapshotDir::link_file(const std::string& from, const std::string& to) const {
  if (fd_ >= 0) return ::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) == 0;
  return ::link((path_ / from).c_str(), (path_ / to).c_str()) == 0;
}

std::string snapshot_file_name(size_t index) {
  return "item-" + std::to_string(index) + ".snapshot";
}

std::optional<fs::path> TransferItem::source_path() const {
  if (!snapshot_dir || held_body) return std::nullopt;
  return snapshot_dir->path() / snapshot_file_name(snapshot_index);
}

std::vector<common::ItemFacts> item_facts(const TransferManifest& manifest) {
  std::vector<common::ItemFacts> facts;
  facts.reserve(manifest.items.size());
  for (const auto& item : manifest.items) facts.push_back({item.path, item.size, item.kind});
  return facts;
}

TransferManifest build_manifest_blocking(const std::vector<SendInput>& inputs, const StopFlag& stop,
                                         std::vector<common::SendRename>* renamed) {
  return build_manifest_from_entries(common::prepare_send_entries(inputs, renamed), stop);
}

TransferManifest build_manifest_from_entries(const std::vector<common::BatchEntry>& entries,
                                             const StopFlag& stop, uint64_t held_budget) {
  size_t bodies = 0;
  for (const auto& entry : entries) bodies += entry.source ? 1 : 0;
  const size_t workers = bodies >= kParallelFromFiles ? kSnapshotWorkers : 1;

  // The copies must fit: better a clear error now than "no space left" late.
  // What is read for it is each origin's first fingerprint, kept for its copy;
  // the workers read them side by side (a look at a file waits on the file
  // system, not the CPU). A body small enough to be held in memory takes no
  // room on disk: it is read in the same pass, and only the others wait for
  // the check.
  // Workers take entries in order; after a failure, the entries behind it are
  // looked at for the check but not snapshotted, and all those before it
  // finish, so the first failure in order is the one reported, as with one
  // worker. Items are filled in place by index: a second list of 100,000
  // items would double the peak.
  TransferManifest manifest;
  manifest.items.resize(entries.size());
  auto& items = manifest.items;
  std::vector<std::exception_ptr> failures(entries.size());
  std::atomic<size_t> failed_at{SIZE_MAX};
  const auto fail = [&](size_t i) {
    failures[i] = std::current_exception();
    size_t seen = failed_at.load();
    while (i < seen && !failed_at.compare_exchange_weak(seen, i)) {
    }
  };
  HeldBudget held(held_budget);
  std::vector<CopyTools> tools(workers);
  for (auto& t : tools) t.held = &held;
  std::vector<std::optional<FileFingerprint>> listed(entries.size());
  // Entries the first pass left for the second; kCopyAgain: one it saw
  // change under its copy.
  constexpr uint8_t kCopyLater = 1;
  constexpr uint8_t kCopyAgain = 2;
  std::vector<uint8_t> copy_later(entries.size(), 0);
  std::atomic<uint64_t> needed{0};
  const auto add_needed = [&](uint64_t bytes) {
    uint64_t seen = needed.load();
    while (!needed.compare_exchange_weak(seen, saturating_add(seen, bytes))) {
    }
  };
  // Files with more than one name, too large to hold: each is copied once.
  std::mutex linked_mutex;
  std::vector<LinkedFile> linked;
  on_workers(workers, entries.size(), [&](size_t worker, size_t i) {
    const auto& entry = entries[i];
    if (!entry.source) {
      TransferItem item;
      item.path = entry.name;
      item.kind = TransferItemKind::Directory;
      items[i] = std::move(item);
      return true;
    }
    struct stat st {};
    if (::stat(entry.source->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      listed[i] = fingerprint_of_stat(st);
      // A snapshot keeps the origin's holes: it takes what its blocks take.
      const uint64_t room = has_holes(st) ? static_cast<uint64_t>(st.st_blocks) * 512
                                          : listed[i]->size;
      if (st.st_nlink > 1 && listed[i]->size > kHeldBodyBytes) {
        std::lock_guard lock(linked_mutex);
        linked.push_back({st.st_dev, st.st_ino, i, room});
      } else {
        add_needed(room);
      }
    }
    if (i > failed_at.load() || !listed[i] || listed[i]->size > kHeldBodyBytes) {
      copy_later[i] = kCopyLater;
      return true;
    }
    try {
      check_stop(stop);
      bool changed = false;
      if (auto item =
              snapshot_entry(entry, i, nullptr, tools[worker], stop, listed[i], true, changed)) {
        items[i] = std::move(*item);
      } else {
        copy_later[i] = changed ? kCopyAgain : kCopyLater;
      }
    } catch (...) {
      fail(i);
    }
    return true;
  });
  // The first name of each file in order is copied; the later ones share its
  // snapshot file (`aliases`: each later name's index and the first one's).
  std::sort(linked.begin(), linked.end());
  std::vector<std::pair<size_t, size_t>> aliases;
  for (size_t k = 0, first = 0; k < linked.size(); ++k) {
    if (k == 0 || !linked[first].same_file(linked[k])) {
      first = k;
      add_needed(linked[k].room);
    } else {
      aliases.emplace_back(linked[k].index, linked[first].index);
    }
  }
  std::sort(aliases.begin(), aliases.end());
  for (const auto& [alias, original] : aliases) copy_later[alias] = 0;
  // A temporary folder in memory too small for the copies gives way to one on disk.
  const auto parents = common::snapshot_parent_dirs();
  const fs::path parent =
      needed > 0 ? common::choose_snapshot_parent(parents, needed) : parents.front();
  std::shared_ptr<SnapshotDir> dir;
  if (bodies > 0) {
    dir = std::make_shared<SnapshotDir>(common::create_sender_snapshot_dir(parent));
    dir->set_files(bodies);
  }

  // Many files are snapshotted by a few workers at once: each file costs a
  // dozen system calls, which wait on the file system rather than the CPU.
  std::vector<size_t> later;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (copy_later[i] != 0) {
      later.push_back(i);
    } else if (items[i].held_body) {
      items[i].snapshot_dir = dir;
    }
  }
  // Fills items[entry_of(k)] with take(worker, k, that index) for each k
  // below `count`; a worker stops behind the first failure in order.
  const auto fill_each = [&](size_t count, auto entry_of, auto take) {
    on_workers(std::min(workers, std::max<size_t>(count, 1)), count, [&](size_t worker, size_t k) {
      const size_t i = entry_of(k);
      if (i > failed_at.load()) return false;
      try {
        check_stop(stop);
        items[i] = take(worker, k, i);
        return true;
      } catch (...) {
        fail(i);
        return false;
      }
    });
  };
  const auto copy_entry = [&](size_t worker, size_t i, bool changed) {
    return *snapshot_entry(entries[i], i, dir, tools[worker], stop, listed[i], false, changed);
  };
  fill_each(
      later.size(), [&](size_t k) { return later[k]; },
      [&](size_t worker, size_t, size_t i) {
        return copy_entry(worker, i, copy_later[i] == kCopyAgain);
      });
  // A later name shares the first one's snapshot file when it still names
  // the file that was copied, unchanged since; otherwise it is copied itself.
  fill_each(
      aliases.size(), [&](size_t k) { return aliases[k].first; },
      [&](size_t worker, size_t k, size_t i) {
        auto shared = shared_snapshot(entries[i], i, items[aliases[k].second], *dir);
        return shared ? std::move(*shared) : copy_entry(worker, i, false);
      });
  if (const size_t at = failed_at.load(); at != SIZE_MAX) std::rethrow_exception(failures[at]);
  if (dir) {
    size_t files = 0;
    for (const auto& item : items) files += item.has_body() && !item.held_body ? 1 : 0;
    dir->set_files(files);
  }
  return manifest;
}

Task<TransferManifest> build_transfer_manifest(std::vector<SendInput> inputs,
                                               std::string opening_line, StopFlag stop) {
  const auto started = std::chrono::steady_clock::now();
  diagnostics::mark_timing("manifest_begin");
  emit_output_line(opening_line);
  // By reference: run_blocking keeps this frame alive until the work ends.
  const std::vector<SendInput>& list = inputs;
  std::vector<common::SendRename> renamed;
  auto manifest = co_await run_blocking(
      [&list, &stop, &renamed] { return build_manifest_blocking(list, stop, &renamed); });
  if (!renamed.empty()) {
    std::vector<lines::Renamed> named;
    named.reserve(renamed.size());
    for (auto& r : renamed) named.push_back({std::move(r.local), std::move(r.offered)});
    emit_output_line(lines::format_renamed(named));
  }
  const auto facts = item_facts(manifest);
  common::print_manifest_summary(facts);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  emit_output_line(lines::format_manifest_prepared(manifest.items.size(), secs));
  diagnostics::mark_timing("manifest_done");
  co_return manifest;
}

}  // namespace korva::engine::send
