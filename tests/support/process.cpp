/*
 * Starts child processes and collects their output. The constructor spawns the child in its own
 * process group with pipes on its three standard streams, and one thread per output stream appends
 * to a buffer under mu_ and notifies cv_. The read and wait methods watch those buffers. wait()
 * reaps the child, lets the pipes drain and stores result_, which later calls return. The
 * destructor kills a child not yet waited for, then joins the threads.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace korva::test {

namespace {

using Clock = std::chrono::steady_clock;

// Writing to a child that has ended then fails in write_stdin() instead of killing the test
// process. The setting holds for the whole process.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void make_pipe(int fds[2]) {
  // Close-on-exec keeps other children from inheriting these ends, which would hold a pipe open
  // after its own child ended.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
}

std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // Splits at the first '=', so "A=b=c" gives A the value "b=c".
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removal comes before the additions, so a name in both unset_env and env ends up set.
  for (const auto& name : options.unset_env) vars.erase(name);
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers refer into `texts`, which must stay alive and unchanged while they are used. exec
// needs the closing null.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Exit code 3 gives 3 and signal 0; death by SIGKILL gives -1 and signal 9.
void fill_status(ProcessResult& r, int status) {
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
    r.term_signal = 0;
  } else if (WIFSIGNALED(status)) {
    r.exit_code = -1;
    r.term_signal = WTERMSIG(status);
  }
}

}  // namespace

void use_own_folders(ProcessOptions& options, const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  const auto folder = [&](const char* name) {
    fs::create_directories(home / name);
    return (home / name).string();
  };
  options.env["HOME"] = home.string();
  options.env["XDG_CONFIG_HOME"] = folder("config");
  options.env["XDG_DATA_HOME"] = folder("data");
  options.env["XDG_CACHE_HOME"] = folder("cache");
  options.env["XDG_STATE_HOME"] = folder("state");
  options.env["XDG_RUNTIME_DIR"] = folder("run");
  // The runtime folder is meant for its owner alone, whatever the umask left.
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  options.env["TMPDIR"] = folder("tmp");
  // Nothing here creates this socket, so the child does not find the user's own session bus.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "run" / "no-session-bus").string();
}

ChildProcess::ChildProcess(const std::string& binary, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
  ignore_sigpipe_once();
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Group 0 means a new group numbered like the child's pid, which is what lets signal() and
  // wait() reach its descendants through -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals survive exec, so without this the child would inherit the ignored SIGPIPE.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(binary);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = c_strings(argv_texts);
  // Kept in a named variable because envp points into it until the spawn is done.
  auto env_texts = child_environment(options);
  auto envp = c_strings(env_texts);

  started_ = Clock::now();
  int rc = posix_spawn(&pid_, binary.c_str(), &actions, &attr, argv.data(), envp.data());
  // Released whether or not the spawn worked, as are the child's pipe ends below: a write end of
  // out or err kept here would stop the readers from seeing end of file.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The destructor does not run when a constructor throws, so our own ends are closed here.
  // posix_spawn returns its error instead of setting errno.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("posix_spawn " + binary + ": " + std::strerror(rc));
  }
  stdin_fd_ = in[1];
  out_reader_ = std::thread([this, fd = out[0]] { reader(fd, out_); });
  err_reader_ = std::thread([this, fd = err[0]] { reader(fd, err_); });

  if (options.stdin_text) {
    // From a thread of its own: a child that does not read must not block us.
    in_writer_ = std::thread([this, text = *options.stdin_text] {
      write_stdin(text);
      // Gives the child end of file. Without stdin_text the pipe stays open for write_stdin()
      // until close_stdin().
      close_stdin();
    });
  }
}

ChildProcess::~ChildProcess() {
  if (!result_) {
    signal(SIGKILL);
    wait(std::chrono::seconds(10));
  }
  // Joined after the kill, which makes a blocked write fail, and before close_stdin(), so the
  // descriptor is not closed under the writer.
  if (in_writer_.joinable()) in_writer_.join();
  close_stdin();
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::reader(int fd, Stream& stream) {
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit lets an idle reader look at result_ now and then.
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // A grandchild may keep the pipe open after the child ended; stop once
      // the child has been reaped and nothing more is coming.
      std::lock_guard lock(mu_);
      // wait() sets timed_out when the pipes are still open after its grace time, so this is how a
      // reader gets free of a pipe a grandchild holds.
      if (result_ && result_->timed_out) break;
      continue;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    stream.data.append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  // Wakes waiters that would otherwise sit out their timeout for text that cannot come.
  stream.closed = true;
  cv_.notify_all();
}

bool ChildProcess::write_stdin(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    int fd;
    {
      std::lock_guard lock(mu_);
      // Fetched again for each round, so a close_stdin() between two writes ends the loop. The
      // write itself runs without the lock, because it can block while the readers need mu_.
      fd = stdin_fd_;
    }
    if (fd < 0) return false;
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::close_stdin() {
  std::lock_guard lock(mu_);
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    // The -1 makes a second call harmless, as when both the writer thread and the destructor
    // close.
    stdin_fd_ = -1;
  }
}

std::optional<std::string> ChildProcess::read_stdout_line(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::optional<std::string> line;
  cv_.wait_for(lock, timeout, [&] {
    // line_pos marks where the next line starts: with "a\nbc\n" the first call gives "a" and moves
    // it to 2, the second gives "bc". A last piece without a newline is not returned here but is
    // in stdout_text().
    auto nl = out_.data.find('\n', out_.line_pos);
    if (nl != std::string::npos) {
      line = out_.data.substr(out_.line_pos, nl - out_.line_pos);
      out_.line_pos = nl + 1;
      return true;
    }
    return out_.closed;
  });
  return line;
}

bool ChildProcess::wait_for(Stream& stream, const std::string& text,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  bool found = false;
  cv_.wait_for(lock, timeout, [&] {
    // Searches from the start of the output, so text that came before the call matches too, and
    // line_pos does not move.
    found = stream.data.find(text) != std::string::npos;
    return found || stream.closed;
  });
  return found;
}

bool ChildProcess::wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_for(out_, text, timeout);
}

bool ChildProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_for(err_, text, timeout);
}

std::string ChildProcess::stdout_text() const {
  std::lock_guard lock(mu_);
  return out_.data;
}

std::string ChildProcess::stderr_text() const {
  std::lock_guard lock(mu_);
  return err_.data;
}

void ChildProcess::signal(int sig) {
  std::lock_guard lock(mu_);
  // Nothing is sent once result_ is set, since the system may have given the pid to another
  // process.
  if (pid_ > 0 && !result_) ::kill(-pid_, sig);
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mu_);
    // A child can be reaped once, so repeated calls get the stored result.
    if (result_) return *result_;
  }
  auto deadline = Clock::now() + timeout;
  ProcessResult r;
  r.pid = pid_;
  int status = 0;
  for (;;) {
    // waitpid has no timeout, hence polling every 5 ms. The status is checked before the deadline,
    // so a timeout of 0 still picks up a child that has ended.
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      fill_status(r, status);
      break;
    }
    if (got < 0 && errno != EINTR) break;
    if (Clock::now() >= deadline) {
      r.timed_out = true;
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      fill_status(r, status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
  {
    std::unique_lock lock(mu_);
    // Output written just before the exit is still in the pipes.
    auto grace = std::max(deadline, Clock::now() + std::chrono::seconds(2));
    // With a 10 s timeout, a child that exits after 1 s leaves the pipes until the 10 s mark to
    // close; one killed at 10 s leaves them until about 12 s.
    cv_.wait_until(lock, grace, [&] { return out_.closed && err_.closed; });
    // timed_out can therefore stand beside a normal exit code, when a descendant kept the output
    // open.
    if (!(out_.closed && err_.closed)) r.timed_out = true;
    r.out = out_.data;
    r.err = err_.data;
    result_ = r;
  }
  return r;
}

ProcessResult run_process(const std::string& binary, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessOptions opts = options;
  // An empty text still closes stdin, so a child that reads it gets end of file instead of
  // waiting.
  if (!opts.stdin_text) opts.stdin_text = std::string();
  ChildProcess child(binary, args, opts);
  return child.wait(options.timeout);
}

}  // namespace korva::test
