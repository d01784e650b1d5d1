// Two korva-line processes on loopback, --no-relay: "recv" prints its ticket,
// "send" delivers (a) one large file, (b) many small files in one folder and
// (c) 99,999 one-byte files in one folder (100,000 items, the most a batch
// may hold).
// A run is timed as a user waits for it: from starting `korva-line send`
// until both it and the `recv` (without --loop) have exited. Next to each, in
// the same run: `scp` and `tar | ssh` over loopback through a throw-away sshd
// on 127.0.0.1 (needs openssh-server: `scripts/setup --bench`), and one
// SHA-256 pass over the files read 1 MiB at a time (the hash floor), whose
// digests the received files must match. `korva-line recv` leads a session
// of its own, as the baselines' receiving side does (sshd starts `tar -x`
// and scp's far end in a login session): where the scheduler weighs each
// session as a whole against the others (Linux's autogroups), a receiver
// left in the bench's session would share one session's time with all
// else started there, load included, while the baseline's did not.
// The endpoint alone (`p2p_stream ... direct`) gives the receiver's CPU floor,
// the time the sender's body phase is held against, and with the hash pass
// the floor of the whole command.
//
//   transfer [--case big|small|many_tiny|real_tree|sparse_links|mtu|pause|all]
//            [--mib N] [--files N] [--file-kib N] [--tiny-files N]
//            [--tree-files N] [--links-mib N] [--sparse-mib N] [--mtu-mib N]
//            [--pause-mib N] [--pause-seconds N] [--runs N] [--keep]
//            [--against BINARY]
//
// `mtu` (root only) sends one file between two network namespaces joined by
// a veth pair (tests/support/veth-pair), at the link's MTU of 1,500 bytes
// and, in the same run, at 1,420 (WireGuard's) and 1,280 (IPv6's minimum),
// and prints each time's ratio to the 1,500 one.
//
// `real_tree` sends a tree made as a source tree or a package folder is
// shaped (80,000 files by default, --tree-files): sizes spread log-normally
// around 7 KiB (most within 1-100 KiB), a few of 1-8 MiB, in some 5,000
// folders nested up to a dozen deep. `sparse_links` sends a folder holding a
// file (--links-mib, 256 MiB) with a second hard link to it and a sparse
// file (--sparse-mib, 1 GiB) of which only 2 MiB are written; both compare
// with `tar | ssh` (which sends the sparse file's zeros too).
//
// `pause` sends one file (100 MiB) over the loopback shaped to 20 Mbit/s
// (a queue of at most 50 ms), undisturbed and, in the same run, with the sender
// stopped (SIGSTOP) for 10 s once the receiver holds half of it, as a short
// sleep or a stalled machine stops it; it prints both times and the paused
// one's time beyond the stop against the undisturbed one.
//
// With --against, each run also times another korva-line (an earlier build)
// on the same files, before the baseline in one run and after it in the
// next, and prints its figures as the case "<case>_against", its ratio to
// the baseline and the ratio of the two.
//
// Each run times korva-line and, right after it, the baseline its aim is set
// against (scp for the large file, tar | ssh for the small files, the
// endpoint alone for the receiver's CPU) and the hash floor, so all see the
// same load; the figures printed are medians over the runs, the ratios
// medians of each run's ratio. `many_tiny` also sends a folder of one
// one-byte file in each run: each side's peak memory above that send, per
// item, is its memory figure. Every time is read from the monotonic clock
// (wall clocks here can step). Where a command's time goes comes from the
// timing records both sides write when their log filter enables them
// (korva::engine::timing, each with its monotonic reading), as phases of
// each side. The load average at the start and the end is printed, with a
// warning when the machine was busy.
//
// KORVA_BENCH_SEND_PREFIX and KORVA_BENCH_RECV_PREFIX put a command (a
// profiler) in front of either side.
// The bench re-runs itself in a network namespace that has only loopback
// (`unshare -rn`), so nothing leaves this machine. KORVA_LINE overrides the
// korva-line binary it starts.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/log.hpp"
#include "core/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kNetnsMarker = "KORVA_BENCH_NETNS";

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The monotonic clock's reading, as the children's timing records give it.
double mono_seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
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
  double ended_at = 0;    // seconds since the bench's reference instant
  double ended_mono = 0;  // the monotonic clock's reading at its end
  // The program's own peak resident memory in KiB, read while it ran (0
  // when it could not be): ru_maxrss also counts the bench's pages the
  // child held between its fork and its exec.
  double peak_kib = 0;

  // `own_session`: the child leads a session of its own, as a login's
  // processes do (sshd starts the baselines' receiving side that way).
  static Child start(const std::vector<std::string>& args, const std::string& stdout_file,
                     const std::vector<std::string>& env_extra, bool own_session = false) {
    int pipe_fds[2] = {-1, -1};
    if (stdout_file.empty() && ::pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe");
    Child c;
    c.pid = ::fork();
    if (c.pid < 0) die("fork");
    if (c.pid == 0) {
      if (own_session) {
        // Out of the terminal's reach now: it ends with the bench instead.
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() == 1) _exit(127);
      }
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
      ::unsetenv("KORVA_TRACE");
      ::unsetenv("KORVA_ENDPOINT_SECRET");
      for (const auto& kv : env_extra) ::putenv(const_cast<char*>(kv.c_str()));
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

// The peak resident memory of the program `pid` runs, in KiB; 0 when it
// cannot be read, or while the child is still the bench's copy that has not
// yet run its program (whose peak would be the bench's).
double resident_peak_kib(pid_t pid) {
  static const std::string own = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::getline(in, line);  // "Name:\t..."
    return line;
  }();
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  if (!std::getline(in, line) || line == own) return 0;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

// Woken at once when `c` ends; meanwhile its peak, and that of `also` (which
// may end about when it does), is read every 10 ms: the peak only grows, and
// goes with the program.
void wait_child(Child& c, Clock::time_point reference, Child* also = nullptr) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, c.pid, 0));
  for (;;) {
    if (pidfd >= 0) {
      c.peak_kib = std::max(c.peak_kib, resident_peak_kib(c.pid));
      if (also) also->peak_kib = std::max(also->peak_kib, resident_peak_kib(also->pid));
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    pid_t r = ::wait4(c.pid, &c.status, pidfd >= 0 ? WNOHANG : 0, &c.usage);
    if (r == c.pid) break;
    if (r < 0 && errno != EINTR) die("wait4");
  }
  if (pidfd >= 0) ::close(pidfd);
  const auto now = Clock::now();
  c.ended_at = std::chrono::duration<double>(now - reference).count();
  c.ended_mono = mono_seconds(now);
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

// `count` files "f000000.bin"... of `bytes` each in `folder`.
std::vector<std::string> write_files(const fs::path& folder, uint64_t count, uint64_t bytes,
                                     uint64_t& state) {
  std::vector<std::string> files;
  files.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    char file_name[32];
    std::snprintf(file_name, sizeof file_name, "f%06llu.bin", static_cast<unsigned long long>(i));
    files.push_back((folder / file_name).string());
    write_file(files.back(), bytes, state);
  }
  return files;
}

// A tree shaped as real ones are (a source tree, a package folder): `count`
// files whose sizes spread log-normally around 7 KiB (most within 1-100 KiB,
// capped at 1 MiB), one in 2,000 of 1-8 MiB instead; about 16 files a
// folder, each folder under one picked at random among those made before
// (which nests some a dozen deep). Names are unique over the whole tree.
std::vector<std::string> write_real_tree(const fs::path& root, uint64_t count, uint64_t& state) {
  std::mt19937_64 random(0x5eed0f7ee5ULL);
  std::lognormal_distribution<double> small(std::log(7.0 * 1024), 1.1);
  std::uniform_int_distribution<uint64_t> large(1 << 20, 8 << 20);
  std::vector<fs::path> folders = {root};
  const uint64_t folder_count = std::max<uint64_t>(1, count / 16);
  for (uint64_t i = 1; i < folder_count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%05llu", static_cast<unsigned long long>(i));
    folders.push_back(folders[random() % folders.size()] / name);
  }
  for (const auto& f : folders) fs::create_directories(f);
  std::vector<std::string> files;
  files.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t bytes = random() % 2000 == 0
                         ? large(random)
                         : static_cast<uint64_t>(std::clamp(small(random), 64.0, 1048576.0));
    char name[32];
    std::snprintf(name, sizeof name, "f%06llu.c", static_cast<unsigned long long>(i));
    files.push_back((folders[random() % folders.size()] / name).string());
    write_file(files.back(), bytes, state);
  }
  return files;
}

// A file of `mib` MiB with a second hard link to it, and a sparse file of
// `sparse_mib` MiB holding 1 MiB of bytes at its start and 1 MiB halfway.
std::vector<std::string> write_sparse_links(const fs::path& folder, uint64_t mib,
                                            uint64_t sparse_mib, uint64_t& state) {
  const fs::path data = folder / "data.bin";
  const fs::path link = folder / "data-link.bin";
  const fs::path sparse = folder / "sparse.bin";
  write_file(data, mib << 20, state);
  if (::link(data.c_str(), link.c_str()) != 0) die("link " + link.string());
  const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("create " + sparse.string());
  std::vector<uint8_t> chunk((1 << 20) + 8);
  const uint64_t bytes = sparse_mib << 20;
  for (const uint64_t at : {uint64_t{0}, bytes / 2}) {
    fill(chunk, state);
    const uint64_t n = std::min<uint64_t>(1 << 20, bytes - at);
    if (::pwrite(fd, chunk.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
      die("write " + sparse.string());
    }
  }
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) die("truncate " + sparse.string());
  ::close(fd);
  return {data.string(), link.string(), sparse.string()};
}

using Digests = std::map<std::string, std::string>;  // file name -> SHA-256 hex

// One SHA-256 pass over the files, each read 1 MiB at a time: its seconds and
// the digests by file name (the files of one case have distinct names).
struct Hashed {
  double seconds = 0;
  Digests digests;
};

Hashed sha256_files(const std::vector<std::string>& files) {
  ::sync();
  Hashed h;
  std::vector<uint8_t> chunk(1 << 20);
  const auto t0 = Clock::now();
  for (const auto& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot read " + f);
    korva::Sha256 hash;
    for (;;) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) die("cannot read " + f);
      if (n == 0) break;
      hash.update(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    h.digests[fs::path(f).filename().string()] = korva::to_hex(hash.finish());
  }
  h.seconds = seconds_since(t0);
  return h;
}

// Every received file must carry the digest the floor computed.
void verify_received(const std::vector<std::string>& received, const Digests& expected) {
  for (const auto& f : received) {
    if (!fs::is_regular_file(f)) die("not received: " + f);
  }
  if (sha256_files(received).digests != expected) die("received files differ from what was sent");
}

// The timing records in one side's log: point -> the monotonic clock's
// reading. A record reads "2026-12-13T07:45:06.123456Z  INFO ThreadId(3)
// korva::engine::timing: manifest_done mono=12345.678901"; the wall-clock
// stamp in front is not used.
using TimingPoints = std::map<std::string, double>;

TimingPoints timing_points(const std::string& log) {
  TimingPoints points;
  const std::string mark = " korva::engine::timing: ";
  const std::string mono = " mono=";
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find(mark);
    if (at == std::string::npos) continue;
    const auto reading = line.find(mono, at);
    if (reading == std::string::npos) continue;
    const std::string point = line.substr(at + mark.size(), reading - at - mark.size());
    points.emplace(point, std::atof(line.c_str() + reading + mono.size()));  // the first counts
  }
  return points;
}

// A stretch of one side's run between two of its points; "" is the instant
// the sender was started, "exit" the side's process end.
struct Phase {
  const char* name;
  const char* from;
  const char* to;
};

constexpr std::array<Phase, 9> kSendPhases = {{
    {"process_start", "", "start"},
    {"manifest", "start", "manifest_done"},  // snapshot and hashing
    {"endpoint", "manifest_done", "endpoint_ready"},
    {"dial", "endpoint_ready", "connected"},
    {"probe", "connected", "path_selected"},  // until a direct path is chosen
    {"approval", "path_selected", "approved"},
    {"body", "approved", "body_sent"},
    {"verdict", "body_sent", "verdict"},
    {"close", "verdict", "exit"},
}};

constexpr std::array<Phase, 6> kRecvPhases = {{
    {"waiting", "", "connected"},  // the sender starting, hashing, dialling
    {"approval", "connected", "approved"},
    {"body", "approved", "body_read"},
    {"settle", "body_read", "settled"},  // the last writes, hashes and renames
    {"verdict", "settled", "verdict_sent"},
    {"close", "verdict_sent", "exit"},
}};

// Phase name ("send_manifest") -> seconds; phases whose points are missing
// (a korva-line without timing records) are left out.
template <size_t N>
void add_phases(std::map<std::string, double>& out, const char* side,
                const std::array<Phase, N>& phases, TimingPoints points, double started,
                double ended) {
  points[""] = started;
  points["exit"] = ended;
  for (const Phase& p : phases) {
    const auto from = points.find(p.from);
    const auto to = points.find(p.to);
    if (from == points.end() || to == points.end()) continue;
    out[std::string(side) + "_" + p.name] = to->second - from->second;
  }
}

struct Figures {
  double ticket_wait = 0;
  double seconds = 0;
  double sender_cpu = 0;
  double receiver_cpu = 0;
  double sender_peak_kib = 0;  // peak resident memory
  double receiver_peak_kib = 0;
  std::map<std::string, double> phases;
};

// What the children log: the usual diagnostics, and the timing records.
std::string trace_filter() {
  return std::string(korva::kVerboseLogFilter) + ",korva::engine::timing=info";
}

// What each side runs under: nothing (both on this loopback), or a network
// namespace of its own (`ip netns exec NAME`, the MTU case).
struct Hosts {
  std::vector<std::string> recv, send;
};

std::vector<std::string> on_host(std::vector<std::string> host,
                                 const std::vector<std::string>& args) {
  host.insert(host.end(), args.begin(), args.end());
  return host;
}

// Runs on a thread of its own beside a send, from its start (given the
// sender's pid) until `ended` is set, once the sender has exited.
using Beside = std::function<void(pid_t sender, const std::atomic<bool>& ended)>;

// One transfer of `inputs` into `out`; both outputs go to files in `logs`.
Figures run_transfer(const std::string& binary, const std::vector<std::string>& inputs,
                     const fs::path& out, const fs::path& logs, const fs::path& tmp,
                     const Hosts& hosts = {}, const Beside& beside = {}) {
  const std::vector<std::string> env = {"KORVA_DEVICE_NAME=bench", "TMPDIR=" + tmp.string(),
                                        "KORVA_TRACE=" + trace_filter()};
  // Earlier runs' dirty pages are written back first, so that one run's
  // writes do not slow the next.
  ::sync();
  Figures f;
  const auto recv_start = Clock::now();
  Child recv = Child::start(
      on_host(hosts.recv, with_prefix("KORVA_BENCH_RECV_PREFIX",
                                      {binary, "recv", "--out", out.string(), "--no-relay"})),
      "", env, true);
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
      Child::start(on_host(hosts.send, with_prefix("KORVA_BENCH_SEND_PREFIX", args)),
                   (logs / "send.log").string(), env);
  std::atomic<bool> send_ended{false};
  std::thread beside_send;
  if (beside) beside_send = std::thread([&] { beside(send.pid, send_ended); });
  wait_child(send, send_start, &recv);
  send_ended = true;
  if (beside_send.joinable()) beside_send.join();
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
  auto peak = [](const Child& c) {
    return c.peak_kib > 0 ? c.peak_kib : static_cast<double>(c.usage.ru_maxrss);
  };
  f.sender_peak_kib = peak(send);
  f.receiver_peak_kib = peak(recv);
  const double started = mono_seconds(send_start);
  add_phases(f.phases, "send", kSendPhases, timing_points(send_log), started, send.ended_mono);
  add_phases(f.phases, "recv", kRecvPhases, timing_points(recv_lines.text()), started,
             recv.ended_mono);
  return f;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of one figure over the runs, with each run's value.
template <class T, class Get>
std::pair<double, std::string> median_of(const std::vector<T>& runs, Get get) {
  std::vector<double> values;
  std::string each;
  for (const auto& r : runs) {
    values.push_back(get(r));
    char text[32];
    std::snprintf(text, sizeof text, "%s%.3f", each.empty() ? "" : " ", values.back());
    each += text;
  }
  return {median(values), each};
}

void print_case(const std::string& name, const std::vector<Figures>& runs, uint64_t bytes,
                const std::vector<double>& hash_seconds) {
  const double mib = static_cast<double>(bytes) / 1048576.0;
  const char* n = name.c_str();
  auto line = [&](const char* what, auto get) {
    const auto [mid, each] = median_of(runs, get);
    std::printf("%s_%s: %.3f s (runs: %s)\n", n, what, mid, each.c_str());
    return mid;
  };
  line("ticket_wait", [](const Figures& f) { return f.ticket_wait; });
  const double seconds = line("seconds", [](const Figures& f) { return f.seconds; });
  std::printf("%s_throughput: %.1f MiB/s\n", n, mib / seconds);
  line("sender_cpu", [](const Figures& f) { return f.sender_cpu; });
  line("receiver_cpu", [](const Figures& f) { return f.receiver_cpu; });
  // Where the time goes, each side's phases in order.
  std::vector<std::string> names;
  for (const Phase& p : kSendPhases) names.push_back(std::string("send_") + p.name);
  for (const Phase& p : kRecvPhases) names.push_back(std::string("recv_") + p.name);
  for (const auto& phase : names) {
    if (!runs.front().phases.contains(phase)) {
      std::printf("%s_%s_phase: unavailable (no timing record)\n", n, phase.c_str());
      continue;
    }
    const auto [mid, each] = median_of(runs, [&](const Figures& f) {
      const auto it = f.phases.find(phase);
      return it == f.phases.end() ? 0.0 : it->second;
    });
    std::printf("%s_%s_phase: %.3f s (runs: %s)\n", n, phase.c_str(), mid, each.c_str());
  }
  // The hash pass of the same run, and each run's ratio to it.
  const auto [hash, hash_each] = median_of(hash_seconds, [](double v) { return v; });
  std::printf("%s_hash_pass_seconds: %.3f s (runs: %s)\n", n, hash, hash_each.c_str());
  std::vector<double> ratios;
  for (size_t i = 0; i < runs.size() && i < hash_seconds.size(); ++i) {
    ratios.push_back(runs[i].seconds / hash_seconds[i]);
  }
  const auto [ratio, ratio_each] = median_of(ratios, [](double v) { return v; });
  std::printf("%s_ratio_to_hash_pass: %.2f x (runs: %s)\n", n, ratio, ratio_each.c_str());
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
  const std::string p =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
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
      Child c =
          Child::start({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / key).string()},
                       (dir / "keygen.log").string(), {});
      wait_child(c, Clock::now());
      if (!exited_ok(c)) return "ssh-keygen failed";
    }
    fs::copy_file(dir / "user_key.pub", dir / "authorized_keys",
                  fs::copy_options::overwrite_existing);
    port_ = free_loopback_port();
    std::ofstream(dir / "sshd_config")
        << "ListenAddress 127.0.0.1\n"
        << "Port " << port_ << "\n"
        << "HostKey " << (dir / "host_key").string() << "\n"
        << "AuthorizedKeysFile " << (dir / "authorized_keys").string() << "\n"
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
    return {"-F",      "/dev/null",
            "-i",      (dir_ / "user_key").string(),
            port_flag, std::to_string(port_),
            "-c",      "aes128-gcm@openssh.com",
            "-o",      "StrictHostKeyChecking=no",
            "-o",      "UserKnownHostsFile=" + (dir_ / "known_hosts").string(),
            "-o",      "BatchMode=yes",
            "-o",      "LogLevel=ERROR"};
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
      joined({"tar", "-C", source.parent_path().string(), "-cf", "-", source.filename().string()}) +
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

void print_baseline(const std::string& name, const std::string& tool,
                    const std::vector<BaselineFigures>& runs, uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / 1048576.0;
  const char* n = name.c_str();
  const char* t = tool.c_str();
  const auto [seconds, each] = median_of(runs, [](const BaselineFigures& b) { return b.seconds; });
  std::printf("%s_baseline_%s_seconds: %.3f s (runs: %s)\n", n, t, seconds, each.c_str());
  std::printf("%s_baseline_%s_throughput: %.1f MiB/s\n", n, t, mib / seconds);
  const double client =
      median_of(runs, [](const BaselineFigures& b) { return b.client_cpu; }).first;
  const double server =
      median_of(runs, [](const BaselineFigures& b) { return b.server_cpu; }).first;
  std::printf("%s_baseline_%s_client_cpu: %.3f s\n", n, t, client);
  std::printf("%s_baseline_%s_server_cpu: %.3f s\n", n, t, server);
  std::fflush(stdout);
}

// The endpoint alone moving the same bytes (bench/p2p_stream, direct run).
struct EndpointFigures {
  double seconds = -1;
  double receiver_cpu = -1;  // negative when it did not run
};

EndpointFigures endpoint_alone(uint64_t mib, const fs::path& log) {
  EndpointFigures f;
#ifdef KORVA_P2P_STREAM_BINARY
  ::sync();
  const auto t0 = Clock::now();
  Child c =
      Child::start({KORVA_P2P_STREAM_BINARY, std::to_string(mib), "direct"}, log.string(), {});
  wait_child(c, t0);
  if (!exited_ok(c)) die("p2p_stream failed; see " + log.string() + "\n" + read_text(log));
  const std::string text = read_text(log);
  auto figure = [&](const std::string& mark) {
    const auto at = text.find(mark);
    if (at == std::string::npos) die("p2p_stream printed no " + mark);
    return std::atof(text.c_str() + at + mark.size());
  };
  f.receiver_cpu = figure("p2p_stream.receiver_cpu: ");
  f.seconds = figure("p2p_stream.time: ");
#else
  (void)mib;
  (void)log;
#endif
  return f;
}

// The three load averages, as /proc/loadavg gives them.
std::array<double, 3> load_average() {
  std::array<double, 3> load{};
  std::istringstream in(read_text("/proc/loadavg"));
  in >> load[0] >> load[1] >> load[2];
  return load;
}

void print_load(const char* when, const std::array<double, 3>& load) {
  std::printf("transfer_load_average_%s: %.2f %.2f %.2f (1, 5, 15 min; %ld cores)\n", when, load[0],
              load[1], load[2], ::sysconf(_SC_NPROCESSORS_ONLN));
  std::fflush(stdout);
}

// Busy: others kept more than a quarter of the cores busy as the bench
// started, or more than half of them by its end (the bench itself keeps
// about two busy).
bool machine_was_busy(const std::array<double, 3>& start, const std::array<double, 3>& end) {
  const double cores = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
  return start[0] > cores / 4 || end[0] > cores / 2;
}

void print_aim(const std::string& name, const char* what, double ratio, double aim) {
  std::printf("%s_aim_%s: %s (%.2f x, aim at most %.2f x)\n", name.c_str(), what,
              ratio <= aim ? "met" : "missed", ratio, aim);
  std::fflush(stdout);
}

// Re-runs this program in a loopback-only network namespace.
void enter_private_network(char** argv) {
  if (std::getenv(kNetnsMarker)) return;
  ::setenv(kNetnsMarker, "1", 1);
  // Root needs no user namespace (and sshd, for its baseline, needs real root).
  std::vector<const char*> args = {"unshare",
                                   ::geteuid() == 0 ? "-n" : "-rn",
                                   "sh",
                                   "-c",
                                   "ip link set lo up || exit 125; exec \"$@\"",
                                   "sh"};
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
  uint64_t tiny_files = 99999;
  uint64_t tree_files = 80000;
  uint64_t links_mib = 256;
  uint64_t sparse_mib = 1024;
  uint64_t mtu_mib = 256;
  uint64_t pause_mib = 100;
  int pause_seconds = 10;
  int runs = 1;
  bool keep = false;
  std::string against;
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
    } else if (a == "--tiny-files") {
      tiny_files = std::max<uint64_t>(1, std::stoull(value()));
    } else if (a == "--tree-files") {
      tree_files = std::max<uint64_t>(1, std::stoull(value()));
    } else if (a == "--links-mib") {
      links_mib = std::max<uint64_t>(1, std::stoull(value()));
    } else if (a == "--sparse-mib") {
      sparse_mib = std::max<uint64_t>(2, std::stoull(value()));
    } else if (a == "--mtu-mib") {
      mtu_mib = std::max<uint64_t>(1, std::stoull(value()));
    } else if (a == "--pause-mib") {
      pause_mib = std::max<uint64_t>(2, std::stoull(value()));
    } else if (a == "--pause-seconds") {
      pause_seconds = std::max(1, std::stoi(value()));
    } else if (a == "--runs") {
      runs = std::max(1, std::stoi(value()));
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--against") {
      against = value();
    } else {
      die("usage: transfer [--case big|small|many_tiny|real_tree|sparse_links|mtu|pause|all] "
          "[--mib N] [--files N] [--file-kib N] [--tiny-files N] [--tree-files N] "
          "[--links-mib N] [--sparse-mib N] [--mtu-mib N] [--pause-mib N] [--pause-seconds N] "
          "[--runs N] [--keep] [--against BINARY]");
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
  // What a run received is moved here and removed once every run is done:
  // removing 100,000 files can take minutes on a busy disk, which the next
  // run would share.
  const fs::path trash = work / "trash";
  fs::create_directories(trash);
  size_t trashed = 0;
  auto discard = [&](const fs::path& p) {
    if (!fs::exists(p)) return;
    fs::rename(p, trash / std::to_string(trashed++));
  };
  uint64_t seed = 0x9e3779b97f4a7c15ULL;

  SshServer ssh;
  const std::string no_ssh = ssh.start(work / "sshd");
  if (!no_ssh.empty()) std::printf("baseline_ssh: unavailable: %s\n", no_ssh.c_str());
  std::fflush(stdout);

  const auto load_at_start = load_average();
  print_load("start", load_at_start);

  // One case, `runs` times: korva-line, then right after it the baseline
  // its aim is set against (and, with `endpoint`, the endpoint alone), the
  // hash pass and, with `one_item`, a send of that one-item folder; the other
  // ssh baseline once at the end, for comparison.
  struct CaseSpec {
    std::string name;
    fs::path source;
    std::vector<std::string> files;
    uint64_t bytes = 0;
    std::string ratio_tool;
    double aim = 1;
    bool endpoint = false;
    std::optional<fs::path> one_item;  // for the memory per item
  };
  auto run_case = [&](const CaseSpec& c) {
    const fs::path logs = work / ("logs-" + c.name);
    fs::create_directories(logs);
    const Digests expected = sha256_files(c.files).digests;
    const fs::path out = work / "out";
    auto baseline = [&](const std::string& tool) {
      discard(out);
      const auto f = tool == "scp" ? scp_run(ssh, c.source, out, logs / "scp.log")
                                   : tar_ssh_run(ssh, c.source, out, logs / "tar_ssh.log");
      if (bytes_under(out) != c.bytes) die(tool + " delivered the wrong size");
      discard(out);
      return f;
    };
    std::vector<Figures> results, singles, others;
    std::vector<BaselineFigures> bases;
    std::vector<EndpointFigures> endpoints;
    std::vector<double> ratios, cpu_ratios, body_ratios, floor_ratios, hashes;
    std::vector<double> other_ratios, to_other;
    auto transfer_checked = [&](const std::string& bin, const fs::path& log_dir) {
      discard(out);
      fs::create_directories(out);
      fs::create_directories(log_dir);
      Figures f = run_transfer(bin, {c.source.string()}, out, log_dir, tmp);
      std::vector<std::string> received;
      received.reserve(c.files.size());
      for (const auto& file : c.files) {
        received.push_back((out / fs::relative(file, c.source.parent_path())).string());
      }
      verify_received(received, expected);
      discard(out);
      return f;
    };
    for (int r = 0; r < runs; ++r) {
      // The other build goes first in every other run, so that neither
      // always meets the load the baseline leaves behind.
      const bool other_first = !against.empty() && r % 2 == 1;
      if (other_first) others.push_back(transfer_checked(against, logs / "against"));
      results.push_back(transfer_checked(binary, logs));
      if (no_ssh.empty()) {
        bases.push_back(baseline(c.ratio_tool));
        ratios.push_back(results.back().seconds / bases.back().seconds);
      }
      if (!against.empty() && !other_first) {
        others.push_back(transfer_checked(against, logs / "against"));
      }
      if (!against.empty()) {
        to_other.push_back(results.back().seconds / others.back().seconds);
        if (no_ssh.empty()) other_ratios.push_back(others.back().seconds / bases.back().seconds);
      }
      if (c.endpoint) {
        endpoints.push_back(endpoint_alone(c.bytes >> 20, logs / "p2p_stream.log"));
        if (endpoints.back().receiver_cpu > 0) {
          cpu_ratios.push_back(results.back().receiver_cpu / endpoints.back().receiver_cpu);
        }
        const auto body = results.back().phases.find("send_body");
        if (body != results.back().phases.end() && endpoints.back().seconds > 0) {
          body_ratios.push_back(body->second / endpoints.back().seconds);
        }
      }
      hashes.push_back(sha256_files(c.files).seconds);
      if (c.endpoint && endpoints.back().seconds > 0) {
        floor_ratios.push_back(results.back().seconds / (hashes.back() + endpoints.back().seconds));
      }
      if (c.one_item) {
        fs::create_directories(out);
        fs::create_directories(logs / "one_item");
        singles.push_back(
            run_transfer(binary, {c.one_item->string()}, out, logs / "one_item", tmp));
        discard(out);
      }
    }
    print_case(c.name, results, c.bytes, hashes);
    const char* n = c.name.c_str();
    if (!others.empty()) {
      print_case(c.name + "_against", others, c.bytes, hashes);
      const auto [ratio, each] = median_of(to_other, [](double v) { return v; });
      std::printf("%s_ratio_to_against: %.2f x (runs: %s)\n", n, ratio, each.c_str());
      if (!other_ratios.empty()) {
        const auto [r2, each2] = median_of(other_ratios, [](double v) { return v; });
        std::printf("%s_against_ratio_to_%s: %.2f x (runs: %s)\n", n, c.ratio_tool.c_str(), r2,
                    each2.c_str());
      }
    }
    if (!cpu_ratios.empty()) {
      const double gib = static_cast<double>(c.bytes) / (1 << 30);
      const auto [cpu, each] =
          median_of(endpoints, [](const EndpointFigures& e) { return e.receiver_cpu; });
      const auto [secs, secs_each] =
          median_of(endpoints, [](const EndpointFigures& e) { return e.seconds; });
      std::printf("%s_endpoint_seconds: %.3f s (runs: %s)\n", n, secs, secs_each.c_str());
      std::printf("%s_endpoint_receiver_cpu: %.3f s (runs: %s)\n", n, cpu, each.c_str());
      std::printf("%s_receiver_cpu_per_gib: %.3f s\n", n,
                  median_of(results, [](const Figures& f) { return f.receiver_cpu; }).first / gib);
      const auto [ratio, ratio_each] = median_of(cpu_ratios, [](double v) { return v; });
      std::printf("%s_receiver_cpu_ratio_to_endpoint: %.2f x (runs: %s)\n", n, ratio,
                  ratio_each.c_str());
      print_aim(c.name, "receiver_cpu", ratio, 1.5);
    }
    if (!floor_ratios.empty()) {
      // What no transfer of these bytes can beat here: hashing them once and
      // the stream alone moving them, both measured in the same run.
      const auto [ratio, each] = median_of(floor_ratios, [](double v) { return v; });
      std::printf("%s_ratio_to_floor_hash_plus_endpoint: %.2f x (runs: %s)\n", n, ratio,
                  each.c_str());
    }
    if (!body_ratios.empty()) {
      const auto [ratio, each] = median_of(body_ratios, [](double v) { return v; });
      std::printf("%s_body_ratio_to_endpoint: %.2f x (runs: %s)\n", n, ratio, each.c_str());
      print_aim(c.name, "body_phase", ratio, 1.15);
    }
    if (!singles.empty()) {
      // Each side's peak memory above a one-item send of the same run.
      const double items = static_cast<double>(c.files.size() + 1);
      auto per_item = [&](const char* side, double Figures::*peak) {
        std::vector<double> each_run;
        for (size_t i = 0; i < results.size(); ++i) {
          each_run.push_back((results[i].*peak - singles[i].*peak) * 1024.0 / items);
        }
        const auto [bytes, each] = median_of(each_run, [](double v) { return v; });
        const auto [peak_kib, peak_each] =
            median_of(results, [&](const Figures& f) { return f.*peak / 1024.0; });
        const auto [one_kib, one_each] =
            median_of(singles, [&](const Figures& f) { return f.*peak / 1024.0; });
        std::printf("%s_%s_peak_mib: %.1f (runs: %s; one item: %.1f)\n", n, side, peak_kib,
                    peak_each.c_str(), one_kib);
        std::printf("%s_%s_bytes_per_item: %.0f (runs: %s)\n", n, side, bytes, each.c_str());
        print_aim(c.name, (std::string(side) + "_memory_per_item_kib").c_str(), bytes / 1024.0,
                  1.0);
      };
      per_item("sender", &Figures::sender_peak_kib);
      per_item("receiver", &Figures::receiver_peak_kib);
    }
    if (!no_ssh.empty()) return;
    print_baseline(c.name, c.ratio_tool, bases, c.bytes);
    const std::string other = c.ratio_tool == "scp" ? "tar_ssh" : "scp";
    // scp of 100,000 files takes minutes and sets no aim.
    if (c.files.size() <= 10000) print_baseline(c.name, other, {baseline(other)}, c.bytes);
    const auto [ratio, each] = median_of(ratios, [](double v) { return v; });
    std::printf("%s_ratio_to_%s: %.2f x (runs: %s)\n", n, c.ratio_tool.c_str(), ratio,
                each.c_str());
    print_aim(c.name, ("ratio_to_" + c.ratio_tool).c_str(), ratio, c.aim);
  };

  if (which == "all" || which == "big") {
    const std::string name =
        big_mib == 1024 ? "big_1gib" : "big_" + std::to_string(big_mib) + "mib";
    const fs::path src = work / "big" / "payload.bin";
    fs::create_directories(src.parent_path());
    const uint64_t bytes = big_mib << 20;
    write_file(src, bytes, seed);
    run_case({name, src, {src.string()}, bytes, "scp", 0.8, true, std::nullopt});
    if (!keep) fs::remove_all(src.parent_path());
  }

  if (which == "all" || which == "small") {
    const std::string name =
        "small_" + std::to_string(small_files) + "x" + std::to_string(small_kib) + "kib";
    const fs::path folder = work / "small" / "files";
    fs::create_directories(folder);
    const auto files = write_files(folder, small_files, small_kib << 10, seed);
    run_case({name, folder, files, small_files * (small_kib << 10), "tar_ssh", 0.5, false,
              std::nullopt});
    if (!keep) fs::remove_all(folder.parent_path());
  }

  if (which == "all" || which == "many_tiny") {
    const fs::path folder = work / "tiny" / "files";
    fs::create_directories(folder);
    const auto files = write_files(folder, tiny_files, 1, seed);
    // The same folder with one file: what a send costs apart from its items.
    const fs::path one = work / "one" / "files";
    fs::create_directories(one);
    write_files(one, 1, 1, seed);
    run_case({"many_tiny", folder, files, tiny_files, "tar_ssh", 1.0, false, one});
    if (!keep) fs::remove_all(folder.parent_path());
  }

  if (which == "all" || which == "real_tree") {
    const std::string name =
        tree_files == 80000 ? "real_tree" : "real_tree_" + std::to_string(tree_files) + "files";
    const fs::path folder = work / "tree" / "source";
    fs::create_directories(folder);
    const auto files = write_real_tree(folder, tree_files, seed);
    run_case({name, folder, files, bytes_under(folder), "tar_ssh", 1.0, false, std::nullopt});
    if (!keep) fs::remove_all(folder.parent_path());
  }

  if (which == "all" || which == "sparse_links") {
    const fs::path folder = work / "sparse" / "home";
    fs::create_directories(folder);
    const auto files = write_sparse_links(folder, links_mib, sparse_mib, seed);
    run_case({"sparse_links", folder, files, bytes_under(folder), "tar_ssh", 1.0, false,
              std::nullopt});
    if (!keep) fs::remove_all(folder.parent_path());
  }

  if (which == "all" || which == "mtu") {
    // The same file over the same link at each MTU, all in every run.
    const std::string name = "mtu_" + std::to_string(mtu_mib) + "mib";
    const fs::path src = work / "mtu" / "payload.bin";
    const std::string prefix = "kb" + std::to_string(::getpid() % 100000);
    auto veth = [&](std::vector<std::string> args) {
      args.insert(args.begin(), KORVA_VETH_PAIR);
      Child c = Child::start(args, (work / "veth.log").string(), {});
      wait_child(c, Clock::now());
      return exited_ok(c);
    };
    if (::geteuid() != 0) {
      std::printf("%s: unavailable: the veth link needs root\n", name.c_str());
    } else if (veth({"down", prefix}); !veth({"up", prefix, "1500", "4"})) {
      die("cannot build the veth link:\n" + read_text(work / "veth.log"));
    } else {
      fs::create_directories(src.parent_path());
      write_file(src, mtu_mib << 20, seed);
      const Digests expected = sha256_files({src.string()}).digests;
      const Hosts hosts{{"ip", "netns", "exec", prefix + "-a"},
                        {"ip", "netns", "exec", prefix + "-b"}};
      constexpr std::array<int, 3> kMtus = {1500, 1420, 1280};
      std::map<int, std::vector<Figures>> results;
      std::map<int, std::vector<double>> ratios;
      const fs::path out = work / "out";
      for (int r = 0; r < runs; ++r) {
        for (const int mtu : kMtus) {
          if (!veth({"mtu", prefix, std::to_string(mtu)})) die("cannot set the link's MTU");
          const fs::path logs = work / ("logs-" + name + "-" + std::to_string(mtu));
          fs::create_directories(logs);
          discard(out);
          fs::create_directories(out);
          results[mtu].push_back(run_transfer(binary, {src.string()}, out, logs, tmp, hosts));
          verify_received({(out / src.filename()).string()}, expected);
          discard(out);
        }
        for (const int mtu : kMtus) {
          ratios[mtu].push_back(results[mtu].back().seconds / results[1500].back().seconds);
        }
      }
      veth({"down", prefix});
      const double mib = static_cast<double>(mtu_mib);
      for (const int mtu : kMtus) {
        const std::string n = name + "_" + std::to_string(mtu);
        const auto [secs, each] =
            median_of(results[mtu], [](const Figures& f) { return f.seconds; });
        std::printf("%s_seconds: %.3f s (runs: %s)\n", n.c_str(), secs, each.c_str());
        std::printf("%s_throughput: %.1f MiB/s\n", n.c_str(), mib / secs);
        if (mtu == 1500) continue;
        const auto [ratio, ratio_each] = median_of(ratios[mtu], [](double v) { return v; });
        std::printf("%s_ratio_to_1500: %.2f x (runs: %s)\n", n.c_str(), ratio,
                    ratio_each.c_str());
      }
      std::fflush(stdout);
      if (!keep) fs::remove_all(src.parent_path());
    }
  }

  if (which == "all" || which == "pause") {
    // A sender stopped mid-transfer for a few seconds, well within the idle
    // timeout, should cost about the stop and no more.
    const std::string name = "pause_" + std::to_string(pause_mib) + "mib";
    const fs::path src = work / "pause" / "payload.bin";
    // The bench's own namespace: only its loopback is shaped.
    if (std::system("tc qdisc replace dev lo root tbf rate 20mbit burst 32kb latency 50ms "
                    ">/dev/null 2>&1") != 0) {
      std::printf("%s: unavailable: tc cannot shape the loopback\n", name.c_str());
    } else {
      fs::create_directories(src.parent_path());
      write_file(src, pause_mib << 20, seed);
      const Digests expected = sha256_files({src.string()}).digests;
      const fs::path out = work / "out";
      const uint64_t half = (pause_mib << 20) / 2;
      const auto stop = std::chrono::seconds(pause_seconds);
      // The receiver's partial file grows as the body arrives.
      auto received = [&out] {
        uint64_t most = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(out, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
          std::error_code size_ec;
          const auto size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
          if (!size_ec) most = std::max<uint64_t>(most, size);
        }
        return most;
      };
      const Beside pause_midway = [&](pid_t sender, const std::atomic<bool>& ended) {
        while (!ended && received() < half)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended) return;
        ::kill(sender, SIGSTOP);
        std::this_thread::sleep_for(stop);
        ::kill(sender, SIGCONT);
      };
      // Each build's sends, undisturbed and paused, and the paused one's
      // time beyond the stop against the undisturbed one, per run.
      struct PauseFigures {
        std::vector<Figures> undisturbed, paused;
        std::vector<double> ratios;
      };
      PauseFigures ours, other;
      std::vector<double> to_other, undisturbed_to_other;
      const double stop_seconds = static_cast<double>(pause_seconds);
      auto pause_sends = [&](const std::string& bin, const std::string& tag, PauseFigures& into) {
        for (const bool pause : {false, true}) {
          const fs::path logs = work / ("logs-" + name + tag + (pause ? "-paused" : ""));
          fs::create_directories(logs);
          discard(out);
          fs::create_directories(out);
          auto f = run_transfer(bin, {src.string()}, out, logs, tmp, {},
                                pause ? pause_midway : Beside{});
          verify_received({(out / src.filename()).string()}, expected);
          discard(out);
          (pause ? into.paused : into.undisturbed).push_back(f);
        }
        into.ratios.push_back((into.paused.back().seconds - stop_seconds) /
                              into.undisturbed.back().seconds);
      };
      for (int r = 0; r < runs; ++r) {
        // With --against, the other build goes first in every other run.
        const bool other_first = !against.empty() && r % 2 == 1;
        if (other_first) pause_sends(against, "-against", other);
        pause_sends(binary, "", ours);
        if (!against.empty() && !other_first) pause_sends(against, "-against", other);
        if (!against.empty()) {
          to_other.push_back((ours.paused.back().seconds - stop_seconds) /
                             (other.paused.back().seconds - stop_seconds));
          undisturbed_to_other.push_back(ours.undisturbed.back().seconds /
                                         other.undisturbed.back().seconds);
        }
      }
      if (std::system("tc qdisc del dev lo root >/dev/null 2>&1") != 0) {
        std::printf("%s: note: the loopback's shaping stays\n", name.c_str());
      }
      auto print_pause = [&](const std::string& n, const PauseFigures& f) {
        const auto [secs, each] =
            median_of(f.undisturbed, [](const Figures& g) { return g.seconds; });
        std::printf("%s_undisturbed_seconds: %.3f s (runs: %s)\n", n.c_str(), secs, each.c_str());
        const auto [psecs, peach] = median_of(f.paused, [](const Figures& g) { return g.seconds; });
        std::printf("%s_paused_%ds_seconds: %.3f s (runs: %s)\n", n.c_str(), pause_seconds, psecs,
                    peach.c_str());
        const auto [ratio, ratio_each] = median_of(f.ratios, [](double v) { return v; });
        std::printf("%s_beyond_pause_ratio_to_undisturbed: %.2f x (runs: %s)\n", n.c_str(), ratio,
                    ratio_each.c_str());
      };
      print_pause(name, ours);
      if (!against.empty()) {
        print_pause(name + "_against", other);
        // The paused sends' time beyond the stop, this build against the other.
        const auto [ratio, each] = median_of(to_other, [](double v) { return v; });
        std::printf("%s_ratio_to_against: %.2f x (runs: %s)\n", name.c_str(), ratio, each.c_str());
        const auto [u, u_each] = median_of(undisturbed_to_other, [](double v) { return v; });
        std::printf("%s_undisturbed_ratio_to_against: %.2f x (runs: %s)\n", name.c_str(), u,
                    u_each.c_str());
      }
      std::fflush(stdout);
      if (!keep) fs::remove_all(src.parent_path());
    }
  }

  const auto load_at_end = load_average();
  print_load("end", load_at_end);
  if (machine_was_busy(load_at_start, load_at_end)) {
    std::printf(
        "transfer_warning: the machine was busy (load average %.2f at the start, %.2f at the "
        "end, %ld cores): absolute times are not comparable with a quiet machine; the ratios "
        "compare runs made side by side\n",
        load_at_start[0], load_at_end[0], ::sysconf(_SC_NPROCESSORS_ONLN));
  }
  if (!keep) fs::remove_all(work);
  return 0;
}
