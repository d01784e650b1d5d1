// Two korva-line processes on loopback, --no-relay: "recv" prints its ticket,
// "send" delivers (a) one large file and (b) many small files in one folder.
// Next to each, `openssl dgst -sha256` over the same bytes is timed in the
// same run as the hashing floor.
//
//   transfer [--case big|small|all] [--mib N] [--files N] [--file-kib N]
//            [--runs N] [--keep]
//
// KORVA_BENCH_SEND_PREFIX and KORVA_BENCH_RECV_PREFIX put a command (a
// profiler) in front of either side.
// The bench re-runs itself in a network namespace that has only loopback
// (`unshare -rn`), so nothing leaves this machine. KORVA_LINE overrides the
// korva-line binary it starts.

#include <fcntl.h>
#include <signal.h>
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
#include <optional>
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

// Wall seconds of `openssl dgst -sha256` over the given files.
double openssl_floor(const std::vector<std::string>& files, const fs::path& log) {
  ::sync();
  std::vector<std::string> args = {"openssl", "dgst", "-sha256"};
  args.insert(args.end(), files.begin(), files.end());
  const auto t0 = Clock::now();
  Child c = Child::start(args, log.string(), {});
  wait_child(c, t0);
  if (!exited_ok(c)) die("openssl dgst failed; see " + log.string());
  return c.ended_at;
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

Figures best_of(const std::vector<Figures>& runs) {
  return *std::min_element(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) {
    return a.seconds < b.seconds;
  });
}

// Re-runs this program in a loopback-only network namespace.
void enter_private_network(char** argv) {
  if (std::getenv(kNetnsMarker)) return;
  ::setenv(kNetnsMarker, "1", 1);
  std::vector<const char*> args = {
      "unshare", "-rn", "sh", "-c", "ip link set lo up || exit 125; exec \"$@\"", "sh"};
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

  if (which == "all" || which == "big") {
    const std::string name =
        big_mib == 1024 ? "big_1gib" : "big_" + std::to_string(big_mib) + "mib";
    const fs::path src = work / "big" / "payload.bin";
    fs::create_directories(src.parent_path());
    const uint64_t bytes = big_mib << 20;
    write_file(src, bytes, seed);
    const double floor = openssl_floor({src.string()}, work / "openssl-big.log");
    std::vector<Figures> results;
    for (int r = 0; r < runs; ++r) {
      const fs::path out = work / "out-big";
      fs::remove_all(out);
      fs::create_directories(out);
      fs::create_directories(work / "logs-big");
      results.push_back(run_transfer(binary, {src.string()}, out, work / "logs-big", tmp));
      if (fs::file_size(out / "payload.bin") != bytes) die("received file has the wrong size");
      fs::remove_all(out);
    }
    print_case(name, best_of(results), bytes, floor);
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
    const double floor = openssl_floor(files, work / "openssl-small.log");
    std::vector<Figures> results;
    for (int r = 0; r < runs; ++r) {
      const fs::path out = work / "out-small";
      fs::remove_all(out);
      fs::create_directories(out);
      fs::create_directories(work / "logs-small");
      results.push_back(run_transfer(binary, {folder.string()}, out, work / "logs-small", tmp));
      uint64_t got = 0;
      for (const auto& e : fs::directory_iterator(out / "files")) got += e.is_regular_file();
      if (got != small_files) die("received folder is missing files");
      fs::remove_all(out);
    }
    print_case(name, best_of(results), small_files * (small_kib << 10), floor);
  }

  if (!keep) fs::remove_all(work);
  return 0;
}
