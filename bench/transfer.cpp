// Two korva-line processes on loopback, --no-relay: "recv" prints its ticket,
// "send" delivers (a) one large file and (b) many small files in one folder.
// A run is timed as a user waits for it: from starting `korva-line send`
// until both it and the `recv` (without --loop) have exited. Next to each, in
// the same run: `scp` and `tar | ssh` over loopback through a throw-away sshd
// on 127.0.0.1 (needs openssh-server: `scripts/setup --bench`), and the
// `openssl dgst -sha256` floor, whose digests the received files must match.
// The endpoint alone (`p2p_stream ... direct`) gives the receiver's CPU floor.
//
//   transfer [--case big|small|all] [--mib N] [--files N] [--file-kib N]
//            [--runs N] [--keep]
//
// KORVA_BENCH_SEND_PREFIX and KORVA_BENCH_RECV_PREFIX put a command (a
// profiler) in front of either side.
// The bench re-runs itself in a network namespace that has only loopback
// (`unshare -rn`), so nothing leaves this machine. KORVA_LINE overrides the
// korva-line binary it starts.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kNetnsMarker = "KORVA_BENCH_NETNS";

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double cpu_of(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "transfer bench: %s\n", what.c_str());
  std::exit(1);
}

// A child with its standard output on a pipe (or into a file).
struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // read end, when piped
  rusage usage{};
  int status = 0;
  double ended_at = 0;  // seconds since the bench's reference instant

  static Child start(const std::vector<std::string>& args, const std::string& stdout_file,
                     const std::vector<std::string>& env_extra) {
    int pipe_fds[2] = {-1, -1};
    if (stdout_file.empty() && ::pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe");
    Child c;
    c.pid = ::fork();
    if (c.pid < 0) die("fork");
    if (c.pid == 0) {
      int out;
      if (stdout_file.empty()) {
        out = pipe_fds[1];
      } else {
        out = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      }
      if (out < 0) _exit(127);
      ::dup2(out, 1);
      ::dup2(out, 2);
      int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, 0);
      for (const auto& kv : env_extra) ::putenv(const_cast<char*>(kv.c_str()));
      ::unsetenv("KORVA_TRACE");
      ::unsetenv("KORVA_ENDPOINT_SECRET");
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      _exit(127);
    }
    if (stdout_file.empty()) {
      ::close(pipe_fds[1]);
      c.out_fd = pipe_fds[0];
    }
    return c;
  }
};

// A command to run a side under (a profiler), from the environment, split
// at spaces.
std::vector<std::string> prefix_from_env(const char* name) {
  std::vector<std::string> words;
  const char* text = std::getenv(name);
  if (!text) return words;
  std::string word;
  for (const char* c = text;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word.push_back(*c);
    }
  }
  return words;
}

std::vector<std::string> with_prefix(const char* env, std::vector<std::string> args) {
  auto words = prefix_from_env(env);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Reads the piped output line by line; keeps all of it.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::optional<std::string> next() {
    for (;;) {
      auto nl = text_.find('\n', pos_);
      if (nl != std::string::npos) {
        std::string line = text_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        return line;
      }
      char buf[65536];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      text_.append(buf, static_cast<size_t>(n));
    }
  }
  // Everything until the end of the stream.
  void drain() {
    while (next()) {
    }
  }
  const std::string& text() const { return text_; }

 private:
  int fd_;
  std::string text_;
  size_t pos_ = 0;
};

void wait_child(Child& c, Clock::time_point reference) {
  for (;;) {
    pid_t r = ::wait4(c.pid, &c.status, 0, &c.usage);
    if (r == c.pid) break;
    if (r < 0 && errno != EINTR) die("wait4");
  }
  c.ended_at = seconds_since(reference);
}

bool exited_ok(const Child& c) { return WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0; }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Deterministic bytes that do not compress (xorshift).
void fill(std::vector<uint8_t>& buf, uint64_t& state) {
  auto* words = reinterpret_cast<uint64_t*>(buf.data());
  for (size_t i = 0; i < buf.size() / 8; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    words[i] = state;
  }
}

void write_file(const fs::path& p, uint64_t bytes, uint64_t& state) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("create " + p.string());
  std::vector<uint8_t> buf(std::min<uint64_t>(bytes, 4 << 20) + 8);
  uint64_t left = bytes;
  while (left > 0) {
    fill(buf, state);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size() - 8));
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) die("write " + p.string());
    left -= n;
  }
  ::close(fd);
}

using Digests = std::map<std::string, std::string>;  // file name -> SHA-256 hex

// `openssl dgst -sha256 -r` over the files: its wall seconds and the digests
// by file name (the files of one case have distinct names).
struct Hashed {
  double seconds = 0;
  Digests digests;
};

Hashed openssl_sha256(const std::vector<std::string>& files, const fs::path& log) {
  ::sync();
  std::vector<std::string> args = {"openssl", "dgst", "-sha256", "-r"};
  args.insert(args.end(), files.begin(), files.end());
  const auto t0 = Clock::now();
  Child c = Child::start(args, log.string(), {});
  wait_child(c, t0);
  if (!exited_ok(c)) die("openssl dgst failed; see " + log.string());
  Hashed h;
  h.seconds = c.ended_at;
  std::istringstream lines(read_text(log));
  std::string line;
  while (std::getline(lines, line)) {
    // "<hex> *<path>"
    const auto sp = line.find(" *");
    if (sp == std::string::npos) die("unexpected openssl output: " + line);
    h.digests[fs::path(line.substr(sp + 2)).filename().string()] = line.substr(0, sp);
  }
  if (h.digests.size() != files.size()) die("openssl printed a digest per file? see " + log.string());
  return h;
}

// Every received file must carry the digest the baseline computed.
void verify_received(const std::vector<std::string>& received, const Digests& expected,
                     const fs::path& log) {
  for (const auto& f : received) {
    if (!fs::is_regular_file(f)) die("not received: " + f);
  }
  const Hashed got = openssl_sha256(received, log);
  if (got.digests != expected) die("received files differ from what was sent; see " + log.string());
}

struct Figures {
  double ticket_wait = 0;
  double seconds = 0;
  double sender_cpu = 0;
  double receiver_cpu = 0;
  double manifest = -1;
};

// One transfer of `inputs` into `out`; both outputs go to files in `logs`.
Figures run_transfer(const std::string& binary, const std::vector<std::string>& inputs,
                     const fs::path& out, const fs::path& logs, const fs::path& tmp) {
  const std::vector<std::string> env = {"KORVA_DEVICE_NAME=bench", "TMPDIR=" + tmp.string()};
  // Earlier runs' dirty pages are written back first, so that one run's
  // writes do not slow the next.
  ::sync();
  Figures f;
  const auto recv_start = Clock::now();
  Child recv = Child::start(
      with_prefix("KORVA_BENCH_RECV_PREFIX", {binary, "recv", "--out", out.string(), "--no-relay"}),
      "", env);
  LineReader recv_lines(recv.out_fd);
  std::string ticket;
  while (auto line = recv_lines.next()) {
    if (line->rfind("kv1.", 0) == 0) {
      ticket = *line;
      break;
    }
  }
  if (ticket.empty()) die("recv printed no ticket:\n" + recv_lines.text());
  f.ticket_wait = seconds_since(recv_start);
  std::thread drain([&recv_lines] { recv_lines.drain(); });

  std::vector<std::string> args = {binary, "send", ticket};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.push_back("--no-relay");
  const auto send_start = Clock::now();
  Child send =
      Child::start(with_prefix("KORVA_BENCH_SEND_PREFIX", args), (logs / "send.log").string(), env);
  wait_child(send, send_start);
  // A failed send leaves the receiver waiting for the next sender.
  if (!exited_ok(send)) ::kill(recv.pid, SIGTERM);
  wait_child(recv, send_start);
  drain.join();
  { std::ofstream(logs / "recv.log") << recv_lines.text(); }
  const std::string send_log = read_text(logs / "send.log");
  if (!exited_ok(send) || !exited_ok(recv) ||
      recv_lines.text().find("OK (hash matches)") == std::string::npos) {
    die("transfer failed; logs in " + logs.string() + "\n--- send\n" + send_log + "\n--- recv\n" +
        recv_lines.text());
  }
  f.seconds = std::max(send.ended_at, recv.ended_at);
  f.sender_cpu = cpu_of(send.usage);
  f.receiver_cpu = cpu_of(recv.usage);
  const std::string mark = "sender manifest prepared: ";
  if (auto at = send_log.find(mark); at != std::string::npos) {
    auto in = send_log.find(" in ", at);
    if (in != std::string::npos) f.manifest = std::atof(send_log.c_str() + in + 4);
  }
  return f;
}

void print_case(const std::string& name, const Figures& f, uint64_t bytes, double floor) {
  const double mib = static_cast<double>(bytes) / 1048576.0;
  std::printf("%s_ticket_wait: %.2f s\n", name.c_str(), f.ticket_wait);
  std::printf("%s_seconds: %.3f s\n", name.c_str(), f.seconds);
  if (f.manifest >= 0) std::printf("%s_sender_manifest: %.2f s\n", name.c_str(), f.manifest);
  std::printf("%s_throughput: %.1f MiB/s\n", name.c_str(), mib / f.seconds);
  std::printf("%s_sender_cpu: %.3f s\n", name.c_str(), f.sender_cpu);
  std::printf("%s_receiver_cpu: %.3f s\n", name.c_str(), f.receiver_cpu);
  std::printf("%s_baseline_openssl_sha256: %.3f s\n", name.c_str(), floor);
  std::printf("%s_ratio_to_baseline: %.2f x\n", name.c_str(), f.seconds / floor);
  std::fflush(stdout);
}

// CPU seconds of a process and of the children it has reaped, from /proc.
double proc_cpu_with_children(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // State is field 3; utime, stime, cutime and cstime are 14 to 17.
  for (int i = 3; i <= 17 && rest >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool has_children(pid_t pid) {
  const std::string p = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  return !read_text(p).empty();
}

uint16_t free_loopback_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    die("no free loopback port");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

bool accepts_on(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

struct BaselineFigures {
  double seconds = 0;
  double client_cpu = 0;  // scp or tar + ssh
  double server_cpu = 0;  // sshd and what it runs
};

// A throw-away sshd on 127.0.0.1 with its own keys, ended with the bench.
class SshServer {
 public:
  static constexpr const char* kSshd = "/usr/sbin/sshd";

  // Why there is no sshd to compare with, or empty once it runs.
  std::string start(const fs::path& dir) {
    if (::access(kSshd, X_OK) != 0) {
      return "openssh-server is not installed (scripts/setup --bench installs it)";
    }
    if (::geteuid() != 0) return "sshd needs root to serve logins";
    // What the sshd service would create: its privilege separation folder.
    std::error_code ec;
    fs::create_directories("/run/sshd", ec);
    fs::create_directories(dir);
    dir_ = dir;
    for (const auto& key : {"host_key", "user_key"}) {
      Child c = Child::start({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                              (dir / key).string()},
                             (dir / "keygen.log").string(), {});
      wait_child(c, Clock::now());
      if (!exited_ok(c)) return "ssh-keygen failed";
    }
    fs::copy_file(dir / "user_key.pub", dir / "authorized_keys",
                  fs::copy_options::overwrite_existing);
    port_ = free_loopback_port();
    std::ofstream(dir / "sshd_config") << "ListenAddress 127.0.0.1\n"
                                       << "Port " << port_ << "\n"
                                       << "HostKey " << (dir / "host_key").string() << "\n"
                                       << "AuthorizedKeysFile "
                                       << (dir / "authorized_keys").string() << "\n"
                                       << "PidFile none\nStrictModes no\nUsePAM no\n"
                                       << "PasswordAuthentication no\n"
                                       << "KbdInteractiveAuthentication no\n"
                                       << "PermitRootLogin prohibit-password\n"
                                       << "Subsystem sftp internal-sftp\nLogLevel ERROR\n";
    child_ = Child::start({kSshd, "-D", "-e", "-f", (dir / "sshd_config").string()},
                          (dir / "sshd.log").string(), {});
    for (int i = 0; i < 100 && !accepts_on(port_); ++i) {
      int status = 0;
      if (::waitpid(child_.pid, &status, WNOHANG) == child_.pid) {
        child_.pid = -1;
        return "sshd did not start: " + read_text(dir / "sshd.log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!accepts_on(port_)) return "sshd did not listen";
    return {};
  }

  ~SshServer() {
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      ::waitpid(child_.pid, nullptr, 0);
    }
  }

  // The ssh options both baselines use: our keys, no user configuration.
  std::vector<std::string> ssh_options(const char* port_flag) const {
    return {"-F",
            "/dev/null",
            "-i",
            (dir_ / "user_key").string(),
            port_flag,
            std::to_string(port_),
            "-c",
            "aes128-gcm@openssh.com",
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=" + (dir_ / "known_hosts").string(),
            "-o",
            "BatchMode=yes",
            "-o",
            "LogLevel=ERROR"};
  }

  // Runs one client command against this server, timed as a whole.
  BaselineFigures run(const std::vector<std::string>& args, const fs::path& log) {
    ::sync();
    BaselineFigures f;
    const double server_before = proc_cpu_with_children(child_.pid);
    const auto t0 = Clock::now();
    Child c = Child::start(args, log.string(), {});
    wait_child(c, t0);
    f.seconds = c.ended_at;
    if (!exited_ok(c)) die("baseline failed; see " + log.string() + "\n" + read_text(log));
    f.client_cpu = cpu_of(c.usage);
    // The session's sshd is reaped (and counted) a moment after the client ends.
    for (int i = 0; i < 200 && has_children(child_.pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    f.server_cpu = proc_cpu_with_children(child_.pid) - server_before;
    return f;
  }

 private:
  fs::path dir_;
  uint16_t port_ = 0;
  Child child_;
};

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + shell_quote(w);
  return out;
}

// `scp [-r] SOURCE 127.0.0.1:OUT/` into a fresh folder.
BaselineFigures scp_run(SshServer& ssh, const fs::path& source, const fs::path& out,
                        const fs::path& log) {
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<std::string> args = {"scp", "-q", "-r"};
  const auto opts = ssh.ssh_options("-P");
  args.insert(args.end(), opts.begin(), opts.end());
  args.push_back(source.string());
  args.push_back("127.0.0.1:" + out.string() + "/");
  return ssh.run(args, log);
}

// `tar -cf - NAME | ssh 127.0.0.1 'tar -xf - -C OUT'` into a fresh folder.
BaselineFigures tar_ssh_run(SshServer& ssh, const fs::path& source, const fs::path& out,
                            const fs::path& log) {
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<std::string> ssh_args = {"ssh"};
  const auto opts = ssh.ssh_options("-p");
  ssh_args.insert(ssh_args.end(), opts.begin(), opts.end());
  ssh_args.push_back("127.0.0.1");
  ssh_args.push_back("tar -xf - -C " + shell_quote(out.string()));
  const std::string pipeline =
      joined({"tar", "-C", source.parent_path().string(), "-cf", "-",
              source.filename().string()}) +
      " | " + joined(ssh_args);
  return ssh.run({"sh", "-c", "set -e; " + pipeline}, log);
}

uint64_t bytes_under(const fs::path& p) {
  if (fs::is_regular_file(p)) return fs::file_size(p);
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(p)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

void print_baseline(const std::string& name, const std::string& tool, const BaselineFigures& b,
                    uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / 1048576.0;
  std::printf("%s_baseline_%s_seconds: %.3f s\n", name.c_str(), tool.c_str(), b.seconds);
  std::printf("%s_baseline_%s_throughput: %.1f MiB/s\n", name.c_str(), tool.c_str(),
              mib / b.seconds);
  std::printf("%s_baseline_%s_client_cpu: %.3f s\n", name.c_str(), tool.c_str(), b.client_cpu);
  std::printf("%s_baseline_%s_server_cpu: %.3f s\n", name.c_str(), tool.c_str(), b.server_cpu);
  std::fflush(stdout);
}

// The endpoint alone moving the same bytes (bench/p2p_stream, direct run):
// its receiver's CPU seconds, or a negative number when it did not run.
double endpoint_receiver_cpu(uint64_t mib, const fs::path& log) {
#ifdef KORVA_P2P_STREAM_BINARY
  const auto t0 = Clock::now();
  Child c = Child::start({KORVA_P2P_STREAM_BINARY, std::to_string(mib), "direct"}, log.string(),
                         {});
  wait_child(c, t0);
  if (!exited_ok(c)) die("p2p_stream failed; see " + log.string() + "\n" + read_text(log));
  const std::string text = read_text(log);
  const std::string mark = "p2p_stream.receiver_cpu: ";
  const auto at = text.find(mark);
  if (at == std::string::npos) die("p2p_stream printed no receiver CPU");
  return std::atof(text.c_str() + at + mark.size());
#else
  (void)mib;
  (void)log;
  return -1;
#endif
}

Figures best_of(const std::vector<Figures>& runs) {
  return *std::min_element(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) {
    return a.seconds < b.seconds;
  });
}

// Re-runs this program in a loopback-only network namespace.
void enter_private_network(char** argv) {
  if (std::getenv(kNetnsMarker)) return;
  ::setenv(kNetnsMarker, "1", 1);
  // Root needs no user namespace (and sshd, for its baseline, needs real root).
  std::vector<const char*> args = {"unshare", ::geteuid() == 0 ? "-n" : "-rn", "sh", "-c",
                                   "ip link set lo up || exit 125; exec \"$@\"", "sh"};
  for (char** a = argv; *a; ++a) args.push_back(*a);
  args.push_back(nullptr);
  ::execvp("unshare", const_cast<char**>(args.data()));
  die("cannot start unshare; a loopback-only network namespace is needed");
}

std::string default_binary() {
  if (const char* env = std::getenv("KORVA_LINE")) return env;
  return KORVA_LINE_BINARY;
}

}  // namespace

int main(int argc, char** argv) {
  std::string which = "all";
  uint64_t big_mib = 1024;
  uint64_t small_files = 10000;
  uint64_t small_kib = 4;
  int runs = 1;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--case") {
      which = value();
    } else if (a == "--mib") {
      big_mib = std::stoull(value());
    } else if (a == "--files") {
      small_files = std::stoull(value());
    } else if (a == "--file-kib") {
      small_kib = std::stoull(value());
    } else if (a == "--runs") {
      runs = std::max(1, std::stoi(value()));
    } else if (a == "--keep") {
      keep = true;
    } else {
      die("usage: transfer [--case big|small|all] [--mib N] [--files N] [--file-kib N] "
          "[--runs N] [--keep]");
    }
  }
  enter_private_network(argv);
  ::signal(SIGPIPE, SIG_IGN);

  const std::string binary = default_binary();
  std::string tmpl = (fs::temp_directory_path() / "korva-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  const fs::path work = tmpl;
  const fs::path tmp = work / "tmp";
  fs::create_directories(tmp);
  std::printf("transfer_workdir: %s\n", work.c_str());
  uint64_t seed = 0x9e3779b97f4a7c15ULL;

  SshServer ssh;
  const std::string no_ssh = ssh.start(work / "sshd");
  if (!no_ssh.empty()) std::printf("baseline_ssh: unavailable: %s\n", no_ssh.c_str());
  std::fflush(stdout);

  // One case: korva-line `runs` times (best kept), then scp and tar | ssh.
  auto run_case = [&](const std::string& name, const fs::path& source,
                      const std::vector<std::string>& files, uint64_t bytes,
                      const char* ratio_tool) {
    const fs::path logs = work / ("logs-" + name);
    fs::create_directories(logs);
    const Hashed floor = openssl_sha256(files, logs / "openssl.log");
    std::vector<Figures> results;
    const fs::path out = work / "out";
    for (int r = 0; r < runs; ++r) {
      fs::remove_all(out);
      fs::create_directories(out);
      results.push_back(run_transfer(binary, {source.string()}, out, logs, tmp));
      std::vector<std::string> received;
      received.reserve(files.size());
      for (const auto& f : files) {
        received.push_back((out / fs::relative(f, source.parent_path())).string());
      }
      verify_received(received, floor.digests, logs / "openssl-received.log");
      fs::remove_all(out);
    }
    const Figures best = best_of(results);
    print_case(name, best, bytes, floor.seconds);
    if (!no_ssh.empty()) return best;
    std::map<std::string, BaselineFigures> base;
    for (const char* tool : {"scp", "tar_ssh"}) {
      const auto f = std::string(tool) == "scp"
                         ? scp_run(ssh, source, out, logs / "scp.log")
                         : tar_ssh_run(ssh, source, out, logs / "tar_ssh.log");
      if (bytes_under(out) != bytes) die(std::string(tool) + " delivered the wrong size");
      fs::remove_all(out);
      print_baseline(name, tool, f, bytes);
      base[tool] = f;
    }
    std::printf("%s_ratio_to_%s: %.2f x\n", name.c_str(), ratio_tool,
                best.seconds / base[ratio_tool].seconds);
    std::fflush(stdout);
    return best;
  };

  if (which == "all" || which == "big") {
    const std::string name =
        big_mib == 1024 ? "big_1gib" : "big_" + std::to_string(big_mib) + "mib";
    const fs::path src = work / "big" / "payload.bin";
    fs::create_directories(src.parent_path());
    const uint64_t bytes = big_mib << 20;
    write_file(src, bytes, seed);
    const Figures best = run_case(name, src, {src.string()}, bytes, "scp");
    const double endpoint_cpu = endpoint_receiver_cpu(big_mib, work / "p2p_stream.log");
    if (endpoint_cpu > 0) {
      const double gib = static_cast<double>(bytes) / (1 << 30);
      std::printf("%s_endpoint_receiver_cpu: %.3f s\n", name.c_str(), endpoint_cpu);
      std::printf("%s_receiver_cpu_per_gib: %.3f s\n", name.c_str(), best.receiver_cpu / gib);
      std::printf("%s_receiver_cpu_ratio_to_endpoint: %.2f x\n", name.c_str(),
                  best.receiver_cpu / endpoint_cpu);
      std::fflush(stdout);
    }
    if (!keep) fs::remove_all(src.parent_path());
  }

  if (which == "all" || which == "small") {
    const std::string name =
        "small_" + std::to_string(small_files) + "x" + std::to_string(small_kib) + "kib";
    const fs::path folder = work / "small" / "files";
    fs::create_directories(folder);
    std::vector<std::string> files;
    files.reserve(small_files);
    for (uint64_t i = 0; i < small_files; ++i) {
      char file_name[32];
      std::snprintf(file_name, sizeof file_name, "f%06llu.bin", static_cast<unsigned long long>(i));
      files.push_back((folder / file_name).string());
      write_file(files.back(), small_kib << 10, seed);
    }
    run_case(name, folder, files, small_files * (small_kib << 10), "tar_ssh");
  }

  if (!keep) fs::remove_all(work);
  return 0;
}
