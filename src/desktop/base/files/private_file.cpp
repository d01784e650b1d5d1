/*
 * Creates folders that only the user can enter and replaces files whole by writing a temporary
 * file and renaming it. Both replace_file_atomically forms lead to replace_file_atomically_made,
 * which owns the descriptor and the temporary file until the rename. The temporary name is built
 * there and recognised again by remove_stale_replacements, so the two must change together.
 */
#include "desktop/base/files/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "core/utf8.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called straight after the failed call, before another one can
// change it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Keeps temporary names apart within this process; the process id in the name separates processes.
std::atomic<uint64_t> g_temp_counter{0};

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write may take only part of the data: if 4 of 10 bytes are taken, the next round offers
    // the other 6.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Syncing the folder makes the rename itself durable. Failures go unreported, since the new file
// is already in place by then.
void sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return last_error();
  // An existing folder may have a wider mode, and the umask may have narrowed a new one, so the
  // mode is corrected only where it differs.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return last_error();
  return {};
}

std::error_code ensure_own_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // A link already at this path also gives EEXIST here and is then refused by O_NOFOLLOW below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  // Checked and closed through one descriptor, so a link put in its place
  // between the steps is not followed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  struct stat st {};
  // Clears what create_directories may have left, so only the checks on the descriptor decide the
  // result.
  ec = {};
  if (::fstat(fd, &st) != 0) {
    ec = last_error();
  } else if (st.st_uid != ::geteuid()) {
    ec = std::make_error_code(std::errc::permission_denied);
  } else if ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
    ec = last_error();
  }
  ::close(fd);
  return ec;
}

std::error_code replace_file_atomically(const fs::path& path, std::string_view content) {
  return replace_file_atomically(path, std::span(&content, 1));
}

std::error_code replace_file_atomically(const fs::path& path,
                                        std::span<const std::string_view> chunks) {
  return replace_file_atomically_made(path, [&](const PutChunk& put) {
    for (const auto chunk : chunks) put(chunk);
  });
}

std::error_code replace_file_atomically_made(const fs::path& path,
                                             const std::function<void(const PutChunk&)>& make) {
  const fs::path dir = path.parent_path();
  // The temporary file sits in the target's folder because rename cannot move a file across file
  // systems.
  const fs::path temp = dir / (path.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                               "-" + std::to_string(g_temp_counter.fetch_add(1)));
  // O_EXCL makes the call fail rather than open a file or link that already has this name.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  // Small chunks gathered, large ones written as they are: a large file is
  // never copied whole first.
  constexpr size_t kGather = 64 * 1024;
  std::string gathered;
  std::error_code ec;
  const PutChunk put = [&](std::string_view chunk) {
    // The first error sticks: make still runs to its end, but its later chunks are ignored.
    if (ec) return;
    // Gathered bytes go out before a chunk that would not fit, which keeps the order. After 40
    // KiB, a 30 KiB chunk writes the 40 and is gathered; a following 100 KiB chunk writes the 30
    // and then goes out directly.
    if (gathered.size() + chunk.size() > kGather && !gathered.empty()) {
      ec = write_all(fd, gathered);
      gathered.clear();
    }
    if (ec) return;
    if (chunk.size() > kGather) {
      ec = write_all(fd, chunk);
    } else {
      gathered += chunk;
    }
  };
  try {
    make(put);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (!ec && !gathered.empty()) ec = write_all(fd, gathered);
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  sync_dir(dir.empty() ? fs::path(".") : dir);
  return {};
}

void remove_stale_replacements(const fs::path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  const auto is_temp_name = [&](const std::string& name) {
    if (!name.starts_with(prefix)) return false;
    // "<pid>-<counter>"
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const size_t dash = rest.find('-');
    const auto digits = [](std::string_view s) {
      return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // For a target "a.txt", "a.txt.tmp-412-7" matches, while "a.txt.tmp-412" and "a.txt.tmp-x-7"
    // do not and are left alone.
    return dash != std::string_view::npos && digits(rest.substr(0, dash)) &&
           digits(rest.substr(dash + 1));
  };
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!is_temp_name(it->path().filename().string()) || it->is_directory(sec)) continue;
    fs::remove(it->path(), sec);
  }
}

std::string blank_invalid_utf8_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // The bound includes the size so that a text ending in a line feed gets its empty last line and
  // the loop ends there. "ok", a damaged line and "end" come out as "ok", an empty line and "end",
  // so line numbers do not shift.
  while (pos <= text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, end - pos);
    if (is_valid_utf8(line)) out += line;
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    pos = nl + 1;
  }
  return out;
}

}  // namespace korva::desktop
