#include "core/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/escaped_path.hpp"
#include "core/utf8.hpp"

namespace korva {

namespace {

struct LogFile {
  std::mutex mu;
  std::FILE* file = nullptr;
  char buffer[8192];
};

// Filled at most once and never closed: lines may be emitted until the very
// end of the process, from any thread.
std::atomic<LogFile*> g_log_file{nullptr};

std::mutex& stdout_mutex() {
  static std::mutex mu;
  return mu;
}

std::mutex& stderr_mutex() {
  static std::mutex mu;
  return mu;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// `text` holds whole lines, each ending in a newline.
void write_stdout_lines(std::string_view text) {
  std::lock_guard lock(stdout_mutex());
  // Anything printed through stdio first keeps its place.
  std::fflush(stdout);
  write_all(STDOUT_FILENO, text);
}

void write_stdout_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  write_stdout_lines(line);
}

void write_log_lines(std::string_view text) {
  if (LogFile* log = g_log_file.load(std::memory_order_acquire)) {
    std::lock_guard lock(log->mu);
    std::fwrite(text.data(), 1, text.size(), log->file);
    std::fflush(log->file);
  }
}

}  // namespace

void emit_output_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  write_stdout_lines(line);
  write_log_lines(line);
}

void emit_output_lines(std::span<const std::string> lines) {
  std::string text;
  for (const auto& line : lines) text.append(line).push_back('\n');
  emit_output_text(text);
}

void emit_output_text(std::string_view lines) {
  if (lines.empty()) return;
  write_stdout_lines(lines);
  write_log_lines(lines);
}

void emit_event_line(std::string_view text) { write_stdout_line(text); }

void open_log_file(const std::string& path) {
  // The log holds tickets, which are all a sender needs: owner only, also
  // when the file was there already. Close-on-exec: no child inherits it.
  // A link is never followed and a file of another user never written: a
  // planted link or file would otherwise receive the ticket.
  std::FILE* file = nullptr;
  std::string refused;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      refused = std::system_category().message(errno);
    } else if (!S_ISREG(st.st_mode)) {
      refused = "not a regular file";
    } else if (st.st_uid != ::geteuid()) {
      refused = "the file belongs to another user";
    } else {
      if ((st.st_mode & 0077) != 0) ::fchmod(fd, st.st_mode & 0700);
      if (::ftruncate(fd, 0) != 0) refused = std::system_category().message(errno);
    }
    if (refused.empty()) {
      file = ::fdopen(fd, "w");
      if (!file) refused = std::system_category().message(errno);
    }
    if (!file) ::close(fd);
  } else {
    refused = errno == ELOOP ? std::string("the path is a symbolic link")
                             : std::system_category().message(errno);
  }
  if (!file) {
    write_stderr("WARNING: cannot create log file " + escaped_path(path) + ": " + refused + "\n");
    return;
  }
  auto* log = new LogFile;
  log->file = file;
  std::setvbuf(file, log->buffer, _IOFBF, sizeof log->buffer);
  LogFile* expected = nullptr;
  if (!g_log_file.compare_exchange_strong(expected, log, std::memory_order_acq_rel)) {
    // A log file is installed already; this one stays created and empty.
    std::fclose(file);
    delete log;
  }
  emit_output_line("logging to " + escaped_path(path));
}

bool log_file_installed() { return g_log_file.load(std::memory_order_acquire) != nullptr; }

bool write_log_file(std::string_view bytes) {
  LogFile* log = g_log_file.load(std::memory_order_acquire);
  if (!log) return false;
  std::lock_guard lock(log->mu);
  std::fwrite(bytes.data(), 1, bytes.size(), log->file);
  std::fflush(log->file);
  return true;
}

void write_stderr(std::string_view bytes) {
  std::lock_guard lock(stderr_mutex());
  std::fflush(stderr);
  write_all(STDERR_FILENO, bytes);
}

void widen_output_pipe() {
  // The most an unprivileged process may ask for by default.
  constexpr int kOutputPipeBytes = 1 << 20;
  // A pipe of the system's default size; one its reader sized (the desktop
  // does, within a budget all of a user's pipes share) is left as it is.
  constexpr int kDefaultPipeBytes = 64 << 10;
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int now = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (now >= 0 && now <= kDefaultPipeBytes) {
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kOutputPipeBytes);
  }
}

void flush_output() {
  {
    std::lock_guard lock(stdout_mutex());
    std::fflush(stdout);
  }
  if (LogFile* log = g_log_file.load(std::memory_order_acquire)) {
    std::lock_guard lock(log->mu);
    std::fflush(log->file);
  }
  std::fflush(stderr);
}

}  // namespace korva
