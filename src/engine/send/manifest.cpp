#include "engine/send/manifest.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "core/number.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "engine/common/snapshot.hpp"
#include "lines/lines.hpp"

namespace korva::engine::send {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunkBytes = 1 << 20;
// Buffers in flight while a large file is copied: one being read into, one
// being written out while the hash thread still works on a third.
constexpr size_t kCopyBuffers = 3;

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

void write_all_fd(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error("", last_error());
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

// Buffers of one preparation, made when first needed.
struct CopyTools {
  std::array<std::vector<uint8_t>, kCopyBuffers> buffers;
  std::optional<HashThread> hasher;
};

// Copies `in` to `out` and hashes the same bytes; returns the count copied.
uint64_t copy_and_hash(int in, int out, Sha256& hash, CopyTools& tools, uint64_t expected,
                       const std::string& unavailable, const StopFlag& stop) {
  auto read_some = [&](std::vector<uint8_t>& buf) -> size_t {
    for (;;) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) throw system_error(unavailable, last_error());
    }
  };
  uint64_t copied = 0;
  if (tools.buffers[0].empty()) tools.buffers[0].resize(kCopyChunkBytes);
  if (expected <= kCopyChunkBytes) {
    // Small files: one read, hashed in place; a thread hand-off would cost more.
    for (;;) {
      check_stop(stop);
      const size_t n = read_some(tools.buffers[0]);
      if (n == 0) break;
      write_all_fd(out, tools.buffers[0].data(), n);
      hash.update(std::span<const uint8_t>(tools.buffers[0].data(), n));
      copied = saturating_add(copied, n);
    }
    return copied;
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
    const size_t n = read_some(buf);
    if (n == 0) break;
    tickets[k] = hasher.submit(hash, buf.data(), n);
    write_all_fd(out, buf.data(), n);
    copied = saturating_add(copied, n);
  }
  for (const uint64_t t : tickets) hasher.wait_for(t);
  return copied;
}

// Copies one origin file into its snapshot file, hashing the same bytes.
TransferItem snapshot_entry(const common::BatchEntry& entry, size_t index,
                            const std::shared_ptr<SnapshotDir>& dir, CopyTools& tools,
                            const StopFlag& stop) {
  const fs::path& origin = *entry.source;
  const std::string unavailable = "input file unavailable: " + path_to_utf8(origin);
  const fs::path snapshot = dir->path() / ("item-" + std::to_string(index) + ".snapshot");

  const FileFingerprint a = [&] {
    struct stat st {};
    if (::stat(origin.c_str(), &st) != 0) throw system_error(unavailable, last_error());
    return fingerprint_of_stat(st);
  }();
  Fd in(::open(origin.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw system_error(unavailable, last_error());
  const FileFingerprint b = fingerprint_of_fd(in.get());
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  Fd out(::open(snapshot.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    throw system_error("create sender snapshot " + path_to_utf8(snapshot), last_error());
  }

  Sha256 hash;
  const uint64_t copied =
      copy_and_hash(in.get(), out.get(), hash, tools, b.size, unavailable, stop);
  const FileFingerprint c = fingerprint_of_fd(in.get());

  std::optional<FileFingerprint> d;
  try {
    d = fingerprint_of_path(origin);
  } catch (const Error&) {
  }
  const bool unchanged = a.size == b.size && a.modified == b.modified && a.size == c.size &&
                         b.modified == c.modified && copied == a.size && d && *d == c;

  TransferItem item;
  item.path = entry.name;
  item.kind = entry.kind;
  item.size = copied;
  item.sha256 = hash.finish();
  item.source_path = snapshot;
  item.origin_path = origin;
  item.origin_fingerprint = d ? *d : c;
  item.change_reported = ReportedFlag(!unchanged);
  item.snapshot_dir = dir;
  if (!unchanged) common::report_source_file_changed(origin);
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

SnapshotDir::~SnapshotDir() { common::remove_sender_snapshot_dir(path_); }

std::vector<common::ItemFacts> item_facts(const TransferManifest& manifest) {
  std::vector<common::ItemFacts> facts;
  facts.reserve(manifest.items.size());
  for (const auto& item : manifest.items) facts.push_back({item.path, item.size, item.kind});
  return facts;
}

TransferManifest build_manifest_blocking(const std::vector<SendInput>& inputs,
                                         const StopFlag& stop) {
  return build_manifest_from_entries(common::prepare_send_entries(inputs), stop);
}

TransferManifest build_manifest_from_entries(const std::vector<common::BatchEntry>& entries,
                                             const StopFlag& stop) {
  TransferManifest manifest;
  manifest.items.reserve(entries.size());
  std::shared_ptr<SnapshotDir> dir;
  CopyTools tools;
  // The copies must fit: better a clear error now than "no space left" late.
  uint64_t needed = 0;
  for (const auto& entry : entries) {
    std::error_code ec;
    if (!entry.source) continue;
    const auto size = fs::file_size(*entry.source, ec);
    if (!ec) needed = saturating_add(needed, size);
  }
  if (needed > 0) common::check_snapshot_space(common::snapshot_parent_dir(), needed);
  for (size_t i = 0; i < entries.size(); ++i) {
    check_stop(stop);
    const auto& entry = entries[i];
    if (!entry.source) {
      TransferItem item;
      item.path = entry.name;
      item.kind = TransferItemKind::Directory;
      manifest.items.push_back(std::move(item));
      continue;
    }
    if (!dir) dir = std::make_shared<SnapshotDir>(common::create_sender_snapshot_dir());
    manifest.items.push_back(snapshot_entry(entry, i, dir, tools, stop));
  }
  return manifest;
}

Task<TransferManifest> build_transfer_manifest(std::vector<SendInput> inputs,
                                               std::string opening_line, StopFlag stop) {
  const auto started = std::chrono::steady_clock::now();
  emit_output_line(opening_line);
  // By reference: run_blocking keeps this frame alive until the work ends.
  const std::vector<SendInput>& list = inputs;
  auto manifest =
      co_await run_blocking([&list, &stop] { return build_manifest_blocking(list, stop); });
  const auto facts = item_facts(manifest);
  common::print_manifest_summary(facts);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  emit_output_line(lines::format_manifest_prepared(manifest.items.size(), secs));
  co_return manifest;
}

}  // namespace korva::engine::send
