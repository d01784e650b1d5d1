/*
 * Starts transfer children, talks to them and stops them, and turns their output into UI events.
 * spawn_transfer_child builds the environment, launches through start_process, puts the child
 * under the job object and records it in state.children. Two detached threads then read stdout and
 * stderr and touch only the event queue, not AppState. Control lines go the other way through the
 * stored stdin descriptor, which is -1 when the child has no input pipe. stop_child_job either
 * asks a waiting host to quit or kills the child's process group.
 */
#include "desktop/base/jobs/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <variant>

#include "core/utf8.hpp"
#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/request_parse.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/base/util/unique_id.hpp"
#include "engine/cli/options.hpp"
#include "engine/common/bind.hpp"
#include "lines/lines.hpp"

extern char** environ;

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnsafeStart = "无法安全启动传输进程，请重新启动 KorvaLine 后重试。";
// Passed as KORVA_TRACE when the transfer log is enabled; otherwise the children get plain "warn".
constexpr std::string_view kTraceFilterWithLogs =
    "warn,korva::p2p::socket=debug,korva::portmap=debug,korva::p2p::netmon=debug,"
    "korva::p2p::remote_map=trace,korva::p2p::quic::nat=trace";

std::string thread_name_of(std::string_view prefix, std::string_view key) {
  std::string name = std::string(prefix) + std::string(key);
  for (char& c : name) {
    if (c == ':') c = '-';
  }
  return name;
}

// A longer name would be refused outright, so it is cut first. "korva-output-" takes 13 bytes and
// leaves two for the key; "korva-error-" leaves three.
void name_thread(const std::string& name) {
  // The kernel keeps 15 bytes of a thread name.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

// A child that matches neither test reads /dev/null, and write_control_line then returns false for
// it.
bool wants_stdin(JobKind kind, const std::vector<std::string>& args) {
  if (kind == JobKind::Host) return true;
  for (const auto& a : args) {
    if (a == "--cancel-stdin" || a == "--manual-accept") return true;
  }
  return false;
}

// Resetting the descriptor to -1 makes a second close do nothing, which the error paths in
// start_process rely on when they close pipes that are already half closed.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A line too long to keep: its first bytes (enough to tell its kind) and its
// length.
struct Overlong {
  std::string head;
  uint64_t bytes = 0;
};
// Must stay long enough for parse_incoming_request and parse_request_number, which see only these
// bytes of an overlong line.
constexpr size_t kOverlongHead = 64;

// Reads lines of at most `max_line` bytes; calls `on_line` with each line
// (line feed and one carriage return before it removed), `on_overlong` for a
// longer one (read to its end, never kept) and `on_error` with a message for
// lines that are not UTF-8.
template <class OnLine, class OnOverlong, class OnError>
void read_lines(int fd, size_t max_line, OnLine&& on_line, OnOverlong&& on_overlong,
                OnError&& on_error) {
  std::string line;
  std::optional<Overlong> overlong;
  char buf[65536];
  // Ends the current line and resets both buffers. UTF-8 is checked on the whole line and not per
  // read, because a character may be split between two reads.
  const auto finish = [&] {
    if (overlong) {
      on_overlong(*overlong);
    } else {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (is_valid_utf8(line)) {
        on_line(std::move(line));
      } else {
        on_error("stream did not contain valid UTF-8");
      }
    }
    // The line may have been moved from, so it is cleared to a known empty state before the next
    // one is collected.
    line.clear();
    overlong.reset();
  };
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of stream and any read error other than EINTR both end the loop; the text read so far is
    // still delivered below.
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      if (overlong) {
        // Later parts of an overlong line are only counted, so memory use stays bounded however
        // long the line gets.
        overlong->bytes += part.size();
      } else if (line.size() + part.size() > max_line) {
        // With a limit of 100, 90 bytes held and 30 more arriving, bytes becomes 120 and head
        // keeps the first 64. With only 10 held, head takes up to 54 from the new part. A carriage
        // return still counts towards the limit here.
        Overlong o;
        o.bytes = line.size() + part.size();
        o.head = line.substr(0, kOverlongHead);
        if (o.head.size() < kOverlongHead) {
          o.head.append(part.substr(0, kOverlongHead - o.head.size()));
        }
        overlong = std::move(o);
        // Swapping with an empty string gives the buffer back, whereas clear() would keep its
        // capacity.
        std::string().swap(line);
      } else {
        line.append(part);
      }
      if (nl == std::string_view::npos) break;
      finish();
      chunk.remove_prefix(nl + 1);
    }
  }
  // A last line without a line feed is still delivered; a stream that ends right after a line feed
  // adds no empty line.
  if (!line.empty() || overlong) finish();
}

constexpr int kChildOutputPipeBytes = 256 << 10;

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    // Close-on-exec keeps these ends out of other children started meanwhile, and it is also what
    // closes the status pipe when exec succeeds.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_both() {
    close_fd(read);
    close_fd(write);
  }
};

// Writes all of `data`; false on any error.
bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Whoever receives this owns the open descriptors and must close them and reap the pid. stdin_fd
// stays -1 when no input pipe was asked for.
struct Started {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// fork + exec with the child in its own process group and SIGKILL as its
// parent-death signal. The error text when the start failed.
std::variant<Started, std::string> start_process(const fs::path& exe,
                                                 const std::vector<std::string>& args,
                                                 const std::vector<std::string>& env,
                                                 const fs::path& cwd, bool piped_stdin) {
  // The status pipe reports whether exec worked. The child writes its errno there on failure,
  // while a successful exec closes the pipe and the parent reads end of file.
  Pipe in, out, err, status;
  if (!out.open() || !err.open() || !status.open() || (piped_stdin && !in.open())) {
    // Taken before the closes, which may overwrite errno.
    const std::string text = std::strerror(errno);
    in.close_both();
    out.close_both();
    err.close_both();
    status.close_both();
    return text;
  }
  // A child's output comes in bursts (a large request, a folder's item lines):
  // a wider pipe lets it write a burst without waiting for the reader at every
  // 64 KiB, which on a busy machine costs a scheduling delay each. Best effort;
  // kept modest because a user's pipes share one budget.
  (void)::fcntl(out.read, F_SETPIPE_SZ, kChildOutputPipeBytes);
  const std::string exe_text = exe.string();
  // Both arrays are built before the fork, since allocating memory in the child of a threaded
  // process could deadlock. They hold pointers into exe_text, args and env, so those must stay
  // unchanged until exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe_text.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string cwd_text = cwd.string();
  // Remembered so that the child can tell whether its parent is still the same process.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    const auto fail = [&](int code) {
      (void)!::write(status.write, &code, sizeof code);
      ::_exit(127);
    };
    // The child leads its own group, so kill_child can reach it and its descendants in that group
    // with one signal.
    if (::setpgid(0, 0) != 0) fail(errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // If the desktop died before prctl took effect, no death signal would ever arrive; a changed
    // parent pid reveals that case.
    if (::getppid() != parent) ::_exit(127);
    const int null_fd = piped_stdin ? -1 : ::open("/dev/null", O_RDONLY);
    // The copies on 0, 1 and 2 do not inherit close-on-exec, so they survive exec while the
    // original pipe ends do not.
    if (::dup2(piped_stdin ? in.read : null_fd, 0) < 0 || ::dup2(out.write, 1) < 0 ||
        ::dup2(err.write, 2) < 0) {
      fail(errno);
    }
    // Nothing else of the desktop's leaks into the child (4: close on exec).
    ::syscall(SYS_close_range, 3U, ~0U, 4U);
    if (!cwd_text.empty() && ::chdir(cwd_text.c_str()) != 0) fail(errno);
    ::execve(exe_text.c_str(), argv.data(), envp.data());
    // Reached only when execve returned, which it does only on failure.
    fail(errno);
  }
  // Saved at once because the closes below may change errno before the fork result is examined.
  const int fork_errno = errno;
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  // The parent must drop its own write end, or the read below would never see end of file after a
  // successful exec.
  close_fd(status.write);
  if (pid < 0) {
    in.close_both();
    out.close_both();
    err.close_both();
    status.close_both();
    return std::string(std::strerror(fork_errno));
  }
  // No race with the child's own call.
  ::setpgid(pid, pid);
  // Waits until the child has either executed the program or failed. A complete int is an errno
  // from the child; zero bytes mean that no error was reported.
  int code = 0;
  ssize_t got;
  do {
    got = ::read(status.read, &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  close_fd(status.read);
  if (got == static_cast<ssize_t>(sizeof code)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped by now, so closing the parent's remaining ends leaves nothing
    // behind from the failed start.
    close_fd(in.write);
    close_fd(out.read);
    close_fd(err.read);
    return std::string(std::strerror(code));
  }
  return Started{pid, in.write, out.read, err.read};
}

}  // namespace

// Ten seconds for a sending child and five for a receiving one; other kinds have no such wait.
std::optional<std::chrono::seconds> cancel_wait(JobKind kind) {
  if (is_sending(kind)) return std::chrono::seconds(10);
  if (is_receiving(kind)) return std::chrono::seconds(5);
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> child_environment(const AppState& state,
                                                                   std::string_view key) {
  return child_environment(state, state.job_kind(key));
}

// Builds only the variables the desktop sets itself; spawn_transfer_child merges them with the
// inherited ones. The identity code, token and endpoint secret go to the receive service alone,
// and each is left out when unset or, for the code, not valid.
std::vector<std::pair<std::string, std::string>> child_environment(const AppState& state,
                                                                   JobKind kind) {
  std::vector<std::pair<std::string, std::string>> env;
  env.emplace_back("KORVA_TRACE",
                   state.transfer_log.enabled() ? std::string(kTraceFilterWithLogs) : "warn");
  env.emplace_back("KORVA_DEVICE_NAME", state.settings.device_name.get());
  if (is_receiving(kind)) {
    env.emplace_back("KORVA_APP_DATA_DIR", path_to_utf8(state.app_data_dir));
    env.emplace_back("KORVA_ANNOUNCEMENT_LANG",
                     resolve_ui_language(format_setting(state.settings.language.get())));
    env.emplace_back("KORVA_ANNOUNCEMENT_STARTUP_DELAY_SECONDS",
                     state.settings.announcement_startup_delay_seconds.text());
  }
  if (kind == JobKind::ReceiveService) {
    env.emplace_back("KORVA_IDENTITY_TOKEN_IPC", "1");
    if (auto code = state.settings.remote_receive_code.get(); is_identity_code(code)) {
      env.emplace_back(engine::cli::kIdentityCodeVar, std::move(code));
    }
    if (auto t = state.settings.remote_receive_token.get(); !t.empty()) {
      env.emplace_back(kIdentityTokenVar, std::move(t));
    }
    if (auto s = state.settings.remote_receive_secret.get(); !s.empty()) {
      env.emplace_back(engine::common::kEndpointSecretVar, std::move(s));
    }
  }
  return env;
}

// Returns false with state.notice set whenever the child could not be started or placed under the
// job object. state.children changes only after both have succeeded, so a failed start leaves an
// earlier entry for the key untouched.
bool spawn_transfer_child(AppState& state, const std::string& key, std::vector<std::string> args,
                          std::string_view label,
                          std::vector<std::pair<std::string, std::string>> secrets) {
  const std::string kind(job_kind_word(state.job_kind(key)));
  // Checked before anything is launched, so that no child runs without the object meant to end it
  // along with the desktop.
  if (!state.job_object_ready || !state.job_object) {
    write_lifecycle_log(fmt::format(
        "refusing to start child process without a kill-on-close job; key={}; kind={}", key, kind));
    state.notice = ui_message(kUnsafeStart);
    return false;
  }
  std::optional<fs::path> log_path;
  if (state.transfer_log.enabled()) {
    // The error code is ignored: a folder that cannot be created does not stop the transfer.
    std::error_code ec;
    fs::create_directories(state.app_data_dir / std::string(kLogsDirName), ec);
    // The unique id keeps two children started within the same timestamp from sharing a log file.
    log_path = state.app_data_dir / std::string(kLogsDirName) /
               fmt::format("korva-line-ui-{}-{}-{}.log", kind, file_timestamp(), new_unique_id());
  }
  if (state.child_executable.empty()) {
    state.notice = ui_message("无法定位传输程序：{0}", {"no executable configured"});
    return false;
  }
  const bool piped_stdin = wants_stdin(state.job_kind(key), args);
  write_lifecycle_log(fmt::format("starting child process; key={}; kind={}", key, kind));
  if (log_path) {
    args.emplace_back("--log");
    args.emplace_back(path_to_utf8(*log_path));
  }

  // Inherited environment, with ours replacing any inherited value.
  auto extra = child_environment(state, key);
  for (auto& secret : secrets) extra.push_back(std::move(secret));
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    // A code inherited from the desktop's own start would reach every child.
    // (A room code inherited by a ticket send would even change its target.)
    bool replaced = name == engine::cli::kRoomCodeVar || name == engine::cli::kClaimCodeVar ||
                    name == engine::cli::kIdentityCodeVar ||
                    name == engine::cli::kSendRoomCodeVar;
    // An inherited variable is dropped when its name is set below, so the child never sees two
    // values where the older one might win.
    for (const auto& [k, v] : extra) replaced = replaced || k == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);

  auto started = start_process(state.child_executable, args, env, state.app_data_dir, piped_stdin);
  if (auto* error = std::get_if<std::string>(&started)) {
    state.notice = ui_message("启动传输引擎失败：{0}", {*error});
    return false;
  }
  auto& s = std::get<Started>(started);
  // The child is already running here, so a failed assignment must kill and reap it and close all
  // three descriptors.
  if (!state.job_object->assign(s.pid)) {
    write_lifecycle_log(fmt::format("child process job assignment failed; key={}; pid={}; error={}",
                                    key, s.pid, "not in its own process group"));
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, nullptr, 0);
    close_fd(s.stdin_fd);
    close_fd(s.stdout_fd);
    close_fd(s.stderr_fd);
    state.notice = ui_message(kUnsafeStart);
    return false;
  }
  write_lifecycle_log(
      fmt::format("child process assigned to kill-on-close job; key={}; pid={}", key, s.pid));

  if (auto old = state.children.find(key); old != state.children.end()) {
    // Replaced without being terminated; its input is closed.
    if (old->second.stdin_fd >= 0) ::close(old->second.stdin_fd);
  }
  // From here on state.children owns the stdin descriptor, while the reader threads below own the
  // other two and close them at end of stream.
  state.children[key] = ChildProcess{s.pid, s.stdin_fd};
  // Becomes empty when logging is off, so the path of an earlier transfer is not offered for this
  // one.
  state.last_transfer_log_path = log_path;
  append_transfer_log_line(state.transfer_log, fmt::format("--- {}：已启动 ---", label));
  if (log_path) {
    append_transfer_log_line(state.transfer_log, "日志文件：" + path_to_utf8(*log_path));
  }
  std::thread(read_child_stdout, key, s.stdout_fd, state.ui_event_queue).detach();
  std::thread(read_child_stderr, key, s.stderr_fd, state.ui_event_queue).detach();
  return true;
}

// Returns false when the child is unknown, has no open input or does not take the whole line. The
// line feed is added here, so callers pass the bare line.
bool write_control_line(AppState& state, std::string_view key, std::string_view line) {
  const auto it = state.children.find(key);
  if (it == state.children.end() || it->second.stdin_fd < 0) return false;
  std::string text(line);
  text += '\n';
  // A child that closed its input must not take the desktop down.
  struct sigaction ignore {
  }, old{};
  // With the signal ignored, writing to a closed pipe fails with EPIPE and write_fully returns
  // false. The previous handling is restored right after the write.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  const bool ok = write_fully(it->second.stdin_fd, text);
  ::sigaction(SIGPIPE, &old, nullptr);
  return ok;
}

// Uses the hook in state when one is set; otherwise clearing the announced ticket does the job.
void stop_lan_announcer(AppState& state) {
  if (state.stop_lan_announcer) {
    state.stop_lan_announcer();
  } else {
    set_lan_announcer_ticket(state.lan, "");
  }
}

bool kill_child(AppState& state, std::string_view key) {
  const auto it = state.children.find(key);
  // A pid of 0 would address the desktop's own process group, so it is refused before the sign is
  // flipped.
  if (it == state.children.end() || it->second.pid <= 0) return false;
  // The negative pid signals the whole group; the child alone is tried only if that fails. The
  // entry stays in state.children.
  return ::kill(-it->second.pid, SIGKILL) == 0 || ::kill(it->second.pid, SIGKILL) == 0;
}

// The key is taken by value, so it stays valid while the entries and the selection it may have
// come from are erased.
void stop_child_job(AppState& state, std::string key) {
  const JobKind kind = state.job_kind(key);
  if (kind == JobKind::Host) {
    state.pairings.erase(key);
    state.nearby_targets.erase(key);
    if (state.selected_target_key == key) state.selected_target_key.clear();
    // A host whose transfer has not begun is asked to quit and is not killed. Once data is moving,
    // or when no live job exists, control falls through to the kill below.
    if (TransferJob* job = state.live_job(key); job && !job->transfer_begun) {
      job->close_quietly = true;
      (void)write_control_line(state, key, lines::kQuit);
      if (auto child = state.children.find(key); child != state.children.end()) {
        // Closed only after the quit line was written. Later control lines for this key then fail.
        close_fd(child->second.stdin_fd);
      }
      state.status = ui_message("正在关闭发送配对");
      return;
    }
  }
  (void)kill_child(state, key);
  if (kind == JobKind::ReceiveService) stop_lan_announcer(state);
}

// Runs until the stream ends and leaves fd open for the caller to close. Every line becomes one
// event, in the order the child printed it.
void read_child_output(const std::string& key, int fd, const UiEventQueueHandle& queue,
                       size_t max_line) {
  // The lifecycle log notes only the first dropped line, but each one still produces an error line
  // for the UI.
  bool noted_overlong = false;
  read_lines(
      fd, max_line,
      [&](std::string line) {
        // Read here, off the window's thread: a large request takes long.
        auto request = prepare_request_line(line);
        // Computed before the line is moved into the event, and skipped when the line was already
        // read as a request.
        const auto saved_size = request ? std::nullopt : saved_item_size(line);
        push_ui_event(queue, ChildLine{key, std::move(line), std::move(request), saved_size});
      },
      [&](const Overlong& line) {
        // A request waits for its answer: it gets one at once.
        if (lines::parse_incoming_request(line.head)) {
          write_lifecycle_log(
              fmt::format("incoming request too large to read; key={}; bytes={}", key, line.bytes));
          // Only the head survives, so the event carries the size and the request number;
          // decline_oversized_request takes these same values to answer the child.
          push_ui_event(queue, ChildRequestTooLarge{key, line.bytes,
                                                    lines::parse_request_number(line.head)});
          return;
        }
        const std::string error = fmt::format("line longer than {} bytes", max_line);
        if (!noted_overlong) {
          noted_overlong = true;
          write_lifecycle_log(fmt::format("child output line dropped; key={}; {}", key, error));
        }
        push_ui_event(queue, ChildLine{key, "读取输出失败：" + error, nullptr});
      },
      [&](const std::string& error) {
        push_ui_event(queue, ChildLine{key, "读取输出失败：" + error, nullptr});
      });
}

void read_child_stdout(std::string key, int fd, UiEventQueueHandle queue) {
  name_thread(thread_name_of("korva-output-", key));
  read_child_output(key, fd, queue, kMaxChildLineBytes);
  ::close(fd);
  // Queued after the last stdout line, so the consumer sees it once that stream is complete. Lines
  // from stderr come from another thread and may still follow.
  push_ui_event(queue, ChildOutputClosed{key});
}

// The answer repeats the request number so that the child can match it. If it cannot be written,
// this is only logged, and the notice and cleanup still happen.
void decline_oversized_request(AppState& state, std::string_view key, uint64_t line_bytes,
                               std::optional<uint64_t> number) {
  const std::string reason = fmt::format(
      "the request is too large for the receiving desktop to show ({} bytes, at most {})",
      line_bytes, kMaxChildLineBytes);
  if (!write_control_line(state, key, lines::format_answer({false, number, reason}))) {
    write_lifecycle_log(fmt::format("could not decline an oversized request; key={}", key));
  }
  state.notice = ui_message("收到的请求过大，无法显示，已自动拒绝：{0}", {reason});
  // The child waits on this request now: the one it showed before is gone.
  std::erase_if(state.pending_requests,
                [&](const IncomingRequest& r) { return r.job_key == key; });
}

// Error output joins the same ChildLine events without a request parsed ahead. Overlong and
// non-UTF-8 lines are dropped silently, and no closing event is sent.
void read_child_stderr(std::string key, int fd, UiEventQueueHandle queue) {
  name_thread(thread_name_of("korva-error-", key));
  read_lines(
      fd, kMaxChildLineBytes,
      [&](std::string line) {
        push_ui_event(queue, ChildLine{key, std::move(line), nullptr});
      },
      [](const Overlong&) {}, [](const std::string&) {});
  ::close(fd);
}

// Starts one detached thread per folder, and each result is matched to its folder by id, as scans
// may finish in any order. The try block sits inside the loop, so one failed start does not skip
// the remaining folders.
void start_folder_scan(const UiEventQueueHandle& queue,
                       const std::vector<std::pair<std::string, uint64_t>>& folders) {
  for (const auto& [path, id] : folders) {
    try {
      // The thread outlives this call, so it captures its own copies of the queue handle, path and
      // id.
      std::thread([queue, path = path, id = id] {
        name_thread("korva-line-folder-scan");
        const FolderCounts counts = scan_folder_entries(fs::path(path));
        push_ui_event(queue, FolderScanFinished{id, counts.folders, counts.files, counts.bytes});
      }).detach();
    } catch (const std::system_error&) {
      // A scan that cannot start never reports; the folder shows no counts.
    }
  }
}

}  // namespace korva::desktop
