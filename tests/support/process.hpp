#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korva::test {

struct ProcessOptions {
  // Variables set (or replaced) in the child's environment, on top of ours.
  std::map<std::string, std::string> env;
  // Variables removed from the child's environment.
  std::vector<std::string> unset_env;
  // Text written to the child's standard input, which is then closed. Without
  // it the child's standard input stays an open pipe until close_stdin() (for
  // ChildProcess) or is closed at once (for run_process).
  std::optional<std::string> stdin_text;
  // Working directory of the child; empty keeps ours.
  std::string cwd;
  // run_process kills the child after this long.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// Gives the child the folders of a user of its own, all under `home`: HOME
// itself, the XDG folders (config/, data/, cache/, state/, run/), a temporary
// folder (tmp/), and a session bus address where nothing listens, so D-Bus
// never starts a bus for it. Creates the folders.
void use_own_folders(ProcessOptions& options, const std::filesystem::path& home);

struct ProcessResult {
  // Exit status, or -1 when the child died of a signal.
  int exit_code = -1;
  // The signal that ended the child, 0 when it exited.
  int term_signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  // How long the child ran.
  std::chrono::milliseconds elapsed{0};
  pid_t pid = -1;
};

// A running child process with its three standard streams piped. It runs in a
// process group of its own; the destructor kills the group and reaps it.
class ChildProcess {
 public:
  ChildProcess(const std::string& binary, const std::vector<std::string>& args,
               const ProcessOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes to the child's standard input; false once it is closed or broken.
  bool write_stdin(const std::string& text);
  void close_stdin();

  // The next whole line of standard output (without "\n"), or nullopt when
  // the stream ended or `timeout` passed first.
  std::optional<std::string> read_stdout_line(std::chrono::milliseconds timeout);
  // Waits until standard output holds `text` somewhere; false on timeout/end.
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout);
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout);

  // Everything captured so far.
  std::string stdout_text() const;
  std::string stderr_text() const;

  // Sends a signal to the child's process group.
  void signal(int sig);
  // Waits for the child to end and both output streams to close. On timeout
  // the child's group is killed and `timed_out` is set.
  ProcessResult wait(std::chrono::milliseconds timeout);

 private:
  struct Stream {
    std::string data;
    size_t line_pos = 0;
    bool closed = false;
  };
  void reader(int fd, Stream& stream);
  bool wait_for(Stream& stream, const std::string& text, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Stream out_;
  Stream err_;
  std::thread out_reader_;
  std::thread err_reader_;
  std::thread in_writer_;
  std::optional<ProcessResult> result_;
  std::chrono::steady_clock::time_point started_;
};

// Runs `binary` with `args` to its end (or until options.timeout) and returns
// what it printed and how it ended.
ProcessResult run_process(const std::string& binary, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

}  // namespace korva::test
