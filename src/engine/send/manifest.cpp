#include "engine/send/manifest.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include "core/error.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "engine/common/snapshot.hpp"

namespace korva::engine::send {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunkBytes = 262144;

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

// Copies one origin file into its snapshot file, hashing the same bytes.
TransferItem snapshot_entry(const common::BatchEntry& entry, size_t index,
                            const std::shared_ptr<SnapshotDir>& dir, std::vector<uint8_t>& buffer,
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
  uint64_t copied = 0;
  for (;;) {
    check_stop(stop);
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw system_error(unavailable, last_error());
    }
    if (n == 0) break;
    const auto count = static_cast<size_t>(n);
    write_all_fd(out.get(), buffer.data(), count);
    hash.update(std::span<const uint8_t>(buffer.data(), count));
    copied = copied > std::numeric_limits<uint64_t>::max() - count
                 ? std::numeric_limits<uint64_t>::max()
                 : copied + count;
  }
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

SnapshotDir::~SnapshotDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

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
  std::vector<uint8_t> buffer;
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
    if (buffer.empty()) buffer.resize(kCopyChunkBytes);
    manifest.items.push_back(snapshot_entry(entry, i, dir, buffer, stop));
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
  emit_output_line(
      fmt::format("sender manifest prepared: {} entries in {:.2f}s", manifest.items.size(), secs));
  co_return manifest;
}

}  // namespace korva::engine::send
