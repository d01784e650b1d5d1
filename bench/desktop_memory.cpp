// The running desktop's memory as the system shows it: the real korva-line
// desktop (no arguments, its own start-up) under an X server of its own, in
// a home of its own, in the tests' loopback-only namespace, receives loose
// one-byte files through its receive service from `korva-line send --room`
// on the command line (found through a rendezvous server on loopback,
// accepted at once). The desktop's resident memory (/proc: VmRSS, and its
// anonymous part) is read once the service runs and the desktop has
// quieted down (idle), and again once the receive's history entry is in the
// history file and the desktop has quieted down again; what it holds above
// idle, per item, is the figure, with its peak (VmHWM) beside it. A receive
// of 1,000 files by a new desktop, in the same run, is the baseline; the
// ratio of the two per-item figures is printed.
//
//   desktop_memory [--items N (99999)] [--runs N (1)] [--against BINARY]
//
// With --against, each run also has that korva-line (an earlier build) as
// the desktop receive the same files, first in one run and last in the
// next, and prints its figures and the ratio of the two.
//
// The sender is given its files as arguments; its stack limit is raised
// while it starts so that 99,999 of them fit.

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/base/history/history_file.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop_process.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/rendezvous_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korva::bench::children_of;
using korva::bench::cpu_seconds;
using korva::bench::item_file_name;
using korva::bench::median;
using korva::bench::print_load;
using korva::bench::read_file;
using korva::bench::status_bytes;
using korva::test::ChildProcess;
using korva::test::ProcessOptions;
using Clock = std::chrono::steady_clock;

constexpr const char* kCode = "MEMDESK234";
constexpr size_t kBaselineItems = 1'000;
constexpr double kAimBytesPerItem = 1024;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void die(const std::string& what) { throw Failure(what); }

// `n` one-byte files in a folder of their own.
fs::path make_files(const fs::path& root, size_t n) {
  const fs::path dir = root / ("items-" + std::to_string(n));
  fs::create_directories(dir);
  for (size_t i = 0; i < n; ++i) std::ofstream(dir / item_file_name(i), std::ios::binary) << 'x';
  return dir;
}

struct Memory {
  double rss = 0;
  double anon = 0;
  double peak = 0;
};

Memory memory_of(pid_t pid) {
  return {status_bytes(pid, "VmRSS"), status_bytes(pid, "RssAnon"), status_bytes(pid, "VmHWM")};
}

// Waits until the desktop and its children have each used under 1 % of a
// core over a whole second (at most `limit`: a desktop that never quiets
// down is measured as it is).
void wait_quiet(pid_t pid, std::chrono::seconds limit) {
  const auto total = [](const std::vector<pid_t>& ps) {
    double sum = 0;
    for (pid_t p : ps) sum += cpu_seconds(p);
    return sum;
  };
  const auto until = Clock::now() + limit;
  double own = cpu_seconds(pid), theirs = total(children_of(pid));
  while (Clock::now() < until) {
    std::this_thread::sleep_for(1s);
    const double own_now = cpu_seconds(pid), theirs_now = total(children_of(pid));
    const bool quiet = own_now - own < 0.01 && theirs_now - theirs < 0.01;
    own = own_now;
    theirs = theirs_now;
    if (quiet) return;
  }
  std::printf("note: the desktop did not quiet down within %lld s\n",
              static_cast<long long>(limit.count()));
}

struct Sample {
  size_t items = 0;
  Memory idle;
  Memory held;
  double send_s = 0;
  double entry_s = 0;
  double per_item() const { return (held.rss - idle.rss) / double(items); }
  double anon_per_item() const { return (held.anon - idle.anon) / double(items); }
  double peak_per_item() const { return (held.peak - idle.rss) / double(items); }
};

// One desktop (`binary`), new, receiving the files of `folder` (`n` of them).
Sample receive_once(const std::string& display, const std::string& binary, const fs::path& folder,
                    size_t n) {
  korva::test::ScratchDir home;
  korva::test::RendezvousServer rendezvous;
  const fs::path inbox = home / "inbox";
  fs::create_directories(inbox);
  ProcessOptions o;
  korva::test::use_own_folders(o, home.path());
  const fs::path data_dir = home / "config" / "KorvaLine";
  (void)korva::desktop::write_ui_settings_file(
      data_dir, korva::desktop::Settings::from_entries({{"language", "zh-CN"},
                                                        {"autoAcceptRequests", "true"},
                                                        {"allowLanDiscovery", "false"},
                                                        {"recvOut", inbox.string()},
                                                        {"recvNoRelay", "true"},
                                                        {"recvRendezvous", rendezvous.base_url()},
                                                        {"remoteReceiveCode", kCode}}));
  o.env["QT_QPA_PLATFORM"] = "xcb";
  o.env["DISPLAY"] = display;
  o.env["LANG"] = "C.UTF-8";
  o.env["LANGUAGE"] = "zh_CN";
  o.unset_env = {"WAYLAND_DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "QT_LOGGING_RULES"};
  ChildProcess desktop(binary, {}, o);
  const pid_t pid = desktop.pid();

  // The service runs: a "korva-line recv" child.
  const auto service_running = [&] {
    for (pid_t k : children_of(pid)) {
      const std::string cmd = read_file("/proc/" + std::to_string(k) + "/cmdline");
      if (cmd.find(std::string("recv\0", 5)) != std::string::npos) return true;
    }
    return false;
  };
  auto until = Clock::now() + 60s;
  while (!service_running()) {
    if (Clock::now() > until) die("the desktop started no receive service within 60 s");
    std::this_thread::sleep_for(100ms);
  }
  wait_quiet(pid, 30s);
  Sample s;
  s.items = n;
  s.idle = memory_of(pid);
  const fs::path history = data_dir / std::string(korva::desktop::kHistoryFileName);
  std::error_code ec;
  const auto history_size = [&] {
    const auto size = fs::file_size(history, ec);
    return ec ? uintmax_t(0) : size;
  };
  const uintmax_t size_before = history_size();

  // The sender, tried again until the desktop's code is registered.
  ProcessOptions so;
  korva::test::use_own_folders(so, home / "sender");
  so.cwd = folder.string();
  so.env["KORVA_DEVICE_NAME"] = "Memory Sender";
  so.unset_env = {"KORVA_RENDEZVOUS_URL", "KORVA_IDENTITY_TOKEN", "KORVA_ROOM_TOKEN"};
  std::vector<std::string> args{"send",     "--room",     kCode, "--no-relay", "--rendezvous-url",
                                rendezvous.base_url()};
  for (size_t i = 0; i < n; ++i) args.push_back(item_file_name(i));
  const auto started = Clock::now();
  until = started + 300s;
  for (;;) {
    rlimit stack{};
    ::getrlimit(RLIMIT_STACK, &stack);
    rlimit raised = stack;
    raised.rlim_cur = std::min<rlim_t>(stack.rlim_max, rlim_t(256) << 20);
    ::setrlimit(RLIMIT_STACK, &raised);
    ChildProcess sender(korva::test::korva_line_binary(), args, so);
    ::setrlimit(RLIMIT_STACK, &stack);
    const auto ended = sender.wait(300s);
    if (ended.exit_code == 0) break;
    if (Clock::now() > until) {
      die("the sender did not get through (exit " + std::to_string(ended.exit_code) +
          "): " + ended.err.substr(ended.err.size() > 2000 ? ended.err.size() - 2000 : 0));
    }
    std::this_thread::sleep_for(500ms);
  }
  s.send_s = std::chrono::duration<double>(Clock::now() - started).count();

  // The entry is written: the file is replaced whole, so a new size is it.
  until = Clock::now() + 300s;
  while (history_size() == size_before) {
    if (Clock::now() > until) die("no history entry within 300 s of the send's end");
    std::this_thread::sleep_for(100ms);
  }
  s.entry_s = std::chrono::duration<double>(Clock::now() - started).count();
  wait_quiet(pid, 60s);
  s.held = memory_of(pid);

  const auto entries = korva::desktop::read_history_file(data_dir);
  if (entries.size() != 1 || entries[0].items.size() != n || !entries[0].succeeded()) {
    die("the history does not hold one good entry of " + std::to_string(n) + " items");
  }
  desktop.signal(SIGTERM);
  (void)desktop.wait(60s);
  return s;
}

void print_sample(const char* what, const Sample& s) {
  constexpr double mib = 1048576.0;
  std::printf("desktop_memory_%s_%zu: idle %.1f MiB (anon %.1f), with the entry %.1f MiB "
              "(anon %.1f), peak %.1f MiB; %.0f bytes an item above idle (anon %.0f, peak %.0f); "
              "sent in %.1f s, entry at %.1f s\n",
              what, s.items, s.idle.rss / mib, s.idle.anon / mib, s.held.rss / mib,
              s.held.anon / mib, s.held.peak / mib, s.per_item(), s.anon_per_item(),
              s.peak_per_item(), s.send_s, s.entry_s);
  std::fflush(stdout);
}

int run(int argc, char** argv) {
  size_t n = 99'999;
  int runs = 1;
  std::string against;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--items" && i + 1 < argc) {
      n = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--against" && i + 1 < argc) {
      against = fs::absolute(argv[++i]).string();
    } else {
      die("usage: desktop_memory [--items N] [--runs N] [--against BINARY]");
    }
  }
  if (const std::string why = korva::bench::run_in_own_network(argc, argv, KORVA_LAN_NETNS);
      !why.empty()) {
    die(why);
  }
  print_load();
  korva::test::Xvfb x;
  if (x.display().empty()) die("no X server (is Xvfb installed?)");
  korva::test::ScratchDir files;
  const fs::path small = make_files(files.path(), kBaselineItems);
  const fs::path large = make_files(files.path(), n);

  const std::string binary = korva::test::korva_line_binary();
  std::vector<double> per_item, anon, peak, ratio, other, other_ratio;
  for (int r = 0; r < runs; ++r) {
    const Sample base = receive_once(x.display(), binary, small, kBaselineItems);
    print_sample("baseline", base);
    // The earlier build first in every other run: both see the load alike.
    const auto earlier = [&] {
      const Sample s = receive_once(x.display(), against, large, n);
      print_sample("receive_loose_against", s);
      other.push_back(s.per_item());
    };
    if (!against.empty() && r % 2 == 0) earlier();
    const Sample big = receive_once(x.display(), binary, large, n);
    print_sample("receive_loose", big);
    if (!against.empty() && r % 2 == 1) earlier();
    per_item.push_back(big.per_item());
    anon.push_back(big.anon_per_item());
    peak.push_back(big.peak_per_item());
    ratio.push_back(base.per_item() > 0 ? big.per_item() / base.per_item() : 0);
    if (!against.empty()) other_ratio.push_back(other.back() > 0 ? big.per_item() / other.back() : 0);
  }
  print_load();
  const std::string of = runs > 1 ? " (median of " + std::to_string(runs) + ")" : "";
  const double held = median(per_item);
  std::printf("desktop_memory_receive_loose_%zu_per_item: %.0f bytes%s (anon %.0f, peak %.0f)\n",
              n, held, of.c_str(), median(anon), median(peak));
  std::printf("desktop_memory_receive_loose_per_item_%zu_vs_%zu: %.2f x\n", n, kBaselineItems,
              median(ratio));
  if (!against.empty()) {
    std::printf("desktop_memory_receive_loose_against_%zu_per_item: %.0f bytes%s; this build "
                "%.2f x of it\n",
                n, median(other), of.c_str(), median(other_ratio));
  }
  std::printf("desktop_memory_receive_loose_%zu_aim_memory_per_item: %s (%.0f bytes, at most %.0f)\n",
              n, held <= kAimBytesPerItem ? "pass" : "miss", held, kAimBytesPerItem);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& e) {
    std::fprintf(stderr, "desktop_memory: %s\n", e.what());
    return 1;
  }
}
