/*
 * Builds log lines and sends them to two files in the logs folder or to a bounded list in memory.
 * Both files go through append_to_file, which opens, rotates if needed, writes and closes for each
 * line, so no descriptor stays open between calls. The lifecycle path is published once through an
 * atomic pointer, so init_lifecycle_log has to run before a lifecycle line, the terminate
 * handler's included, can reach the disk.
 */
#include "desktop/base/files/logs.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <exception>
#include <mutex>

#include "core/time.hpp"
#include "core/utf8.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

std::once_flag g_lifecycle_once;
// Written once under g_lifecycle_once, then only read.
std::atomic<const fs::path*> g_lifecycle_path{nullptr};
// Filled by install_fatal_error_hook; null means on_terminate has no handler to chain to.
std::terminate_handler g_previous_terminate = nullptr;

// Rotation renames files other threads may be appending to.
std::mutex g_rotate_mutex;

// O_APPEND puts each write at the current end of the file, so separate descriptors do not
// overwrite one another. The mode applies only when the file is created.
int open_log(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

void append_to_file(const fs::path& path, std::string_view text) {
  int fd = open_log(path);
  if (fd < 0) return;
  struct stat st {};
  // The size is tested before the write, so a file just under 8388608 bytes still takes one whole
  // line and ends above the limit. If fstat fails, rotation is skipped and the line is still
  // written.
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= kLogRotateBytes) {
    ::close(fd);
    {
      const std::lock_guard lock(g_rotate_mutex);
      // Another thread may have rotated it meanwhile: look again.
      if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= kLogRotateBytes) {
        const fs::path old = path.string() + ".1";
        ::rename(path.c_str(), old.c_str());
      }
    }
    // An open descriptor stays with its file through a rename, so the path is opened again;
    // O_CREAT makes the new file if the old one was moved.
    fd = open_log(path);
    if (fd < 0) return;
  }
  // One write per line, so concurrent writers interleave only whole lines.
  const ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

std::string replace_newlines(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += " | ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Rethrows the active exception to learn its type. With none active, as when std::terminate is
// called directly, the fixed text is returned.
std::string current_exception_payload() {
  const std::exception_ptr e = std::current_exception();
  if (!e) return "non-string panic payload";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "non-string panic payload";
  } catch (...) {
    return "non-string panic payload";
  }
}

[[noreturn]] void on_terminate() {
  write_lifecycle_log(
      format_panic_message(current_exception_payload(), "unknown:0:0", one_line_backtrace()));
  // The entry is written first because the previous handler normally ends the process; abort
  // covers a missing handler or one that returns.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void init_lifecycle_log(const fs::path& app_data_dir) {
  std::call_once(g_lifecycle_once, [&] {
    const fs::path dir = app_data_dir / kLogsDirName;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The path object is never freed, so a thread that has loaded the pointer can use it at any
    // later time. It is published even when the folder could not be created; opening the file then
    // fails and lines are dropped.
    g_lifecycle_path.store(new fs::path(dir / kLifecycleLogName));
  });
}

fs::path lifecycle_log_path() {
  const fs::path* p = g_lifecycle_path.load();
  return p ? *p : fs::path();
}

void write_lifecycle_log(std::string_view message) {
  const fs::path* path = g_lifecycle_path.load();
  if (!path) return;
  std::string line = format_local_time(std::chrono::system_clock::now());
  line += " [ui-lifecycle] pid=";
  line += std::to_string(::getpid());
  line.push_back(' ');
  line += message;
  line.push_back('\n');
  append_to_file(*path, line);
}

// With per_period_ 2 and five lines, two pass and three are held back; the first call after the
// period has ended then begins with a "3 ... lines not logged" line, which does not use up the new
// allowance. A period starts at the call that opens it, not on a fixed grid.
std::vector<std::string> LogLineLimiter::pass(std::vector<std::string> lines, Clock::time_point now) {
  std::vector<std::string> out;
  if (!started_ || now - period_start_ >= period_) {
    if (held_back_ > 0) {
      out.push_back(std::to_string(held_back_) + " " + what_ + " lines not logged");
    }
    started_ = true;
    period_start_ = now;
    passed_ = 0;
    held_back_ = 0;
  }
  for (auto& line : lines) {
    if (passed_ < per_period_) {
      ++passed_;
      out.push_back(std::move(line));
    } else {
      ++held_back_;
    }
  }
  return out;
}

std::string format_dragdrop_log_line(std::string_view message) {
  return format_local_time(std::chrono::system_clock::now()) + " [drag-drop] " +
         std::string(message);
}

void append_dragdrop_log(const fs::path& app_data_dir, std::string_view line) {
  const fs::path dir = app_data_dir / kLogsDirName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return;
  append_to_file(dir / kDragDropLogName, std::string(line) + "\n");
}

// Dropping the oldest line before adding keeps the list within kTransferLogLimit. The switch is
// not consulted here; the free functions below test it first.
void TransferLog::append(std::string line) {
  if (lines_.size() >= kTransferLogLimit) lines_.pop_front();
  lines_.push_back(std::move(line));
}

void append_transfer_log_line(TransferLog& log, std::string line) {
  if (!log.enabled()) return;
  log.append(std::move(line));
}

void log_dragdrop_event(TransferLog& log, const fs::path& app_data_dir, std::string_view message) {
  if (!log.enabled()) return;
  const std::string line = format_dragdrop_log_line(message);
  log.append(line);
  append_dragdrop_log(app_data_dir, line);
}

std::string format_panic_message(std::string_view payload, std::string_view location,
                                 std::string_view backtrace) {
  return "panic: " + std::string(payload) + "; location=" + std::string(location) +
         "; backtrace=" + std::string(backtrace);
}

std::string one_line_backtrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i) text.push_back('\n');
    text += symbols ? symbols[i] : "?";
  }
  // backtrace_symbols allocates the array and its strings as one block, so a single free releases
  // both; a null result is fine to free.
  std::free(symbols);
  return replace_newlines(utf8_lossy(text));
}

void install_fatal_error_hook() {
  static std::once_flag once;
  // A second set_terminate would return on_terminate itself, and the handler would then chain to
  // itself without end.
  std::call_once(once, [] { g_previous_terminate = std::set_terminate(on_terminate); });
}

}  // namespace korva::desktop
