#pragma once

// What /proc tells of a running desktop: its CPU time, its children and its
// memory, for the benches that start the real program.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korva::bench {

// The name of the `i`th of the benches' one-byte files.
inline std::string item_file_name(size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "f-%06zu.bin", i);
  return name;
}

inline int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// CPU time of every thread of the process, in seconds (nanosecond counters).
inline double cpu_seconds(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(read_file(task.path() / "schedstat"));
    uint64_t ns = 0;
    if (in >> ns) total += double(ns) / 1e9;
  }
  return total;
}

// The processes whose parent is `pid`.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    if (in >> state >> ppid && ppid == pid) out.push_back(std::stoi(name));
  }
  return out;
}

// A "Name:   value kB" field of /proc/<pid>/status in bytes (0 when absent).
inline double status_bytes(pid_t pid, const std::string& field) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  const std::string key = field + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) * 1024.0;
  }
  return 0;
}

inline double rss_mib(pid_t pid) { return status_bytes(pid, "VmRSS") / 1048576.0; }

inline double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline void print_load() {
  std::istringstream in(read_file("/proc/loadavg"));
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("load average: %.2f %.2f %.2f (%ld cores)\n", one, five, fifteen, cores);
  if (one > double(cores) / 2) {
    std::printf("warning: the machine is busy; compare with the baseline's ratio\n");
  }
  std::fflush(stdout);
}

// Runs this bench again through `launcher` (the tests' lan-netns: its own
// namespace, folders and no session bus) unless it runs there already;
// returns why it cannot go on, or nothing.
inline std::string run_in_own_network(int argc, char** argv, const char* launcher) {
  if (std::getenv("KORVA_TEST_SANDBOX") == nullptr) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> args{const_cast<char*>(launcher), const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(launcher, args.data());
    return std::string("cannot run ") + launcher + ": " + std::strerror(errno);
  }
  // The desktop announces itself on the network; outside a namespace of its
  // own those datagrams would reach the real network.
  if (const char* netns = std::getenv("KORVA_LAN_NETNS"); netns == nullptr || std::string(netns) != "1") {
    return "no network namespace of its own (unshare -rnm must work here); not starting a desktop";
  }
  return {};
}

}  // namespace korva::bench
