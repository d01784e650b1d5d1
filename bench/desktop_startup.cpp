// The desktop as a user feels it: the real korva-line desktop (no arguments)
// under an X server of its own, with a home, XDG folders and a dead session
// bus of its own, in the tests' loopback-only namespace. Measured per run,
// each printed as the median of the runs:
// - start: from starting the process to the first frame the main window
//   painted (the probe below hears the window's frameSwapped);
// - idle CPU: the desktop's CPU time (all its threads) over a quiet period
//   with the window shown and nothing transferring, once its receive service
//   runs, its start-up search for nearby devices has ended and start-up has
//   settled; with the frames the window painted meanwhile (none is due);
// - a language switch on the settings page: from the click on the language
//   until the first frame that shows every text of the window in the new
//   language (the first switch of each run is printed on its own);
// - resident memory after start.
// A minimal Qt Quick window (desktop_baseline) runs in turn with the desktop
// under the same X server, for its start, idle CPU and memory; so does the
// same window doing what the idle desktop must (the announcer's round of
// datagrams every 2 s, heard by a listener that sleeps until one comes): the
// idle floor here.
//
//   desktop_startup [--runs N] [--idle-seconds S] [--switches N]
//
// The probe (desktop_probe) is preloaded into both; it adds nothing to the
// program but its reports. The bench re-runs itself through the tests'
// lan-netns launcher (own namespace, own folders, no session bus).

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korva::test::ChildProcess;
using korva::test::ProcessOptions;
using korva::bench::children_of;
using korva::bench::cpu_seconds;
using korva::bench::monotonic_ns;
using korva::bench::median;
using korva::bench::print_load;
using korva::bench::read_file;
using korva::bench::rss_mib;

// The probe tells a step slow after 10 s and gives it up after 300 s; the
// bench waits past that, so that a slow step is reported, not failed.
constexpr auto kStepLimit = 330s;

// Thrown on a wrong result: the children, the X server and the folders go
// with the stack before the bench fails.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void die(const std::string& what) { throw Failure(what); }

struct Options {
  int runs = 5;
  double idle_seconds = 10;
  int switches = 4;
};

struct Sample {
  double start_ms = 0;
  // From starting the process until its receive service ran and settled.
  double service_ms = 0;
  double idle_percent = 0;
  double children_idle_percent = 0;
  double rss = 0;
  // Frames the window painted while idle.
  int64_t idle_frames = 0;
  std::optional<double> first_switch_ms;
  std::vector<double> switch_ms;
};

class Program {
 public:
  Program(std::string binary, std::string display, fs::path home,
          std::vector<std::string> args = {}, bool wait_for_service = false)
      : binary_(std::move(binary)), display_(std::move(display)), home_(std::move(home)),
        args_(std::move(args)), wait_for_service_(wait_for_service) {}

  Sample run(const Options& options, bool switches) {
    ProcessOptions o;
    korva::test::use_own_folders(o, home_);
    o.env["QT_QPA_PLATFORM"] = "xcb";
    o.env["DISPLAY"] = display_;
    o.env["LANG"] = "C.UTF-8";
    o.env["LANGUAGE"] = "zh_CN";
    o.env["LD_PRELOAD"] = KORVA_DESKTOP_PROBE;
    o.unset_env = {"WAYLAND_DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "QT_LOGGING_RULES"};
    Sample s;
    const int64_t started = monotonic_ns();
    child_ = std::make_unique<ChildProcess>(binary_, args_, o);
    const std::string frame = expect("first-frame", 60s);
    s.start_ms = double(std::stoll(frame) - started) / 1e6;

    const pid_t pid = child_->pid();
    // The desktop starts its receive service after the first frame; idle is
    // measured once that child runs and what it set going has settled.
    std::vector<pid_t> kids;
    if (wait_for_service_) {
      s.service_ms = double(wait_for_service(pid, kids) - started) / 1e6;
    } else {
      std::this_thread::sleep_for(2s);
    }
    const auto kids_cpu = [&] {
      double total = 0;
      for (pid_t k : kids) total += cpu_seconds(k);
      return total;
    };
    child_->write_stdin("frames\n");
    const int64_t frames0 = std::stoll(expect("frames", 10s));
    const double cpu0 = cpu_seconds(pid);
    const double kids0 = kids_cpu();
    const int64_t t0 = monotonic_ns();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idle_seconds));
    const double wall = double(monotonic_ns() - t0) / 1e9;
    s.idle_percent = (cpu_seconds(pid) - cpu0) / wall * 100;
    s.children_idle_percent = (kids_cpu() - kids0) / wall * 100;
    s.rss = rss_mib(pid);
    child_->write_stdin("frames\n");
    s.idle_frames = std::stoll(expect("frames", 10s)) - frames0;

    if (switches) {
      child_->write_stdin("settings\n");
      (void)expect("ready", kStepLimit);
      // From following the system (Chinese here) to Chinese by name, which
      // only changes the list's own text: then each switch can be checked
      // against what the window showed in the language it goes back to.
      child_->write_stdin("switch 简体中文 changed\n");
      (void)expect("switched", kStepLimit);
      std::this_thread::sleep_for(300ms);
      for (int i = 0; i < options.switches; ++i) {
        const bool to_english = i % 2 == 0;
        // Each language is listed in its own words, whatever the language
        // in effect.
        child_->write_stdin(std::string("switch ") + (to_english ? "English" : "简体中文") +
                            (i == 0 ? " cjk\n" : " same\n"));
        const double ms = std::stod(expect("switched", kStepLimit));
        if (i == 0) {
          s.first_switch_ms = ms;
        } else {
          s.switch_ms.push_back(ms);
        }
        // The drop-down closes and the settings file is written.
        std::this_thread::sleep_for(300ms);
      }
    }

    child_->write_stdin("quit\n");
    const auto ended = child_->wait(30s);
    if (ended.timed_out || ended.exit_code != 0) {
      die(binary_ + " did not end cleanly (exit " + std::to_string(ended.exit_code) +
          (ended.timed_out ? ", timed out" : "") + "): " + tail(ended.err));
    }
    child_.reset();
    return s;
  }

 private:
  // Waits until the desktop's receive service ("korva-line recv") runs, its
  // start-up search for nearby devices has ended (at most 30 s), and then
  // until the desktop and its children have each used under 1 % of a core
  // over a whole second (at most 20 s more: a desktop that never quiets down
  // is measured as it is); returns when, and the children in `kids`.
  int64_t wait_for_service(pid_t pid, std::vector<pid_t>& kids) {
    const auto total = [](const std::vector<pid_t>& ps) {
      double sum = 0;
      for (pid_t p : ps) sum += cpu_seconds(p);
      return sum;
    };
    const auto service_running = [&] {
      kids = children_of(pid);
      return std::ranges::any_of(kids, [](pid_t k) {
        const std::string cmd = read_file("/proc/" + std::to_string(k) + "/cmdline");
        return cmd.find(std::string("recv\0", 5)) != std::string::npos;
      });
    };
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!service_running()) {
      if (std::chrono::steady_clock::now() > until) {
        die("the desktop started no receive service within 30 s");
      }
      std::this_thread::sleep_for(100ms);
    }
    // The search turns the window's busy indicators for a few seconds.
    until = std::chrono::steady_clock::now() + 30s;
    while (searching()) {
      if (std::chrono::steady_clock::now() > until) {
        std::printf("note: the desktop's start-up search did not end within 30 s\n");
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    until = std::chrono::steady_clock::now() + 20s;
    double own = cpu_seconds(pid), theirs = total(kids);
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1s);
      (void)service_running();
      const double own_now = cpu_seconds(pid), theirs_now = total(kids);
      const bool quiet = own_now - own < 0.01 && theirs_now - theirs < 0.01;
      own = own_now;
      theirs = theirs_now;
      if (quiet) return monotonic_ns();
    }
    std::printf("note: the desktop did not quiet down within 20 s of starting its receive "
                "service\n");
    return monotonic_ns();
  }

  bool searching() {
    child_->write_stdin("busy\n");
    const std::string busy = expect("busy", 10s);
    if (busy == "none") die(binary_ + ": the main window shows no busy flag to wait on");
    return busy == "1";
  }

  static std::string tail(const std::string& text) {
    return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
  }

  // The value of the probe's next "korva-probe <what> <value>" line.
  std::string expect(const std::string& what, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const auto line = child_->read_stdout_line(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!line) break;
      if (line->rfind("korva-probe ", 0) != 0) continue;
      const std::string said = line->substr(12);
      if (said.rfind("failed", 0) == 0) die(binary_ + ": " + said);
      if (said.rfind("slow ", 0) == 0) {
        // A busy machine: reported, and waited for.
        std::printf("note: %s: %s s and still waiting\n", binary_.c_str(), said.c_str());
        std::fflush(stdout);
        continue;
      }
      if (said.rfind(what, 0) == 0) return said.size() > what.size() ? said.substr(what.size() + 1) : "";
    }
    die(binary_ + ": no \"" + what + "\" from the probe; stderr: " + tail(child_->stderr_text()));
  }

  std::string binary_;
  std::string display_;
  fs::path home_;
  std::vector<std::string> args_;
  bool wait_for_service_ = false;
  std::unique_ptr<ChildProcess> child_;
};

std::string fixed(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--runs") {
      o.runs = std::max(1, std::stoi(next()));
    } else if (a == "--idle-seconds") {
      o.idle_seconds = std::max(1.0, std::stod(next()));
    } else if (a == "--switches") {
      o.switches = std::max(2, std::stoi(next()));
    } else {
      die("usage: desktop_startup [--runs N] [--idle-seconds S] [--switches N]");
    }
  }
  return o;
}

}  // namespace

int run(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (const std::string why = korva::bench::run_in_own_network(argc, argv, KORVA_LAN_NETNS);
      !why.empty()) {
    die(why);
  }
  print_load();

  korva::test::Xvfb x;
  if (x.display().empty()) die("no X server (is Xvfb installed?)");
  korva::test::ScratchDir homes;
  Program desktop(korva::test::korva_line_binary(), x.display(), homes / "desktop", {}, true);
  Program baseline(KORVA_DESKTOP_BASELINE, x.display(), homes / "baseline");
  Program floor(KORVA_DESKTOP_BASELINE, x.display(), homes / "floor", {"--ticks"});

  // A user's first start makes the settings and the history; timed apart.
  const Sample first = desktop.run(options, false);
  std::printf("desktop first start in a new home: %.0f ms to the first frame\n", first.start_ms);
  std::fflush(stdout);
  (void)baseline.run(options, false);

  std::vector<Sample> d, b, f;
  for (int i = 0; i < options.runs; ++i) {
    d.push_back(desktop.run(options, true));
    b.push_back(baseline.run(options, false));
    f.push_back(floor.run(options, false));
    std::printf("run %d: desktop %.0f ms (service settled at %.0f ms), idle %.3f %% (children %.3f %%, %lld frames), %.0f MiB, "
                "switches",
                i + 1, d.back().start_ms, d.back().service_ms, d.back().idle_percent, d.back().children_idle_percent,
                static_cast<long long>(d.back().idle_frames), d.back().rss);
    std::printf(" %.0f (first)", d.back().first_switch_ms.value_or(0));
    for (double ms : d.back().switch_ms) std::printf(" %.0f", ms);
    std::printf(" ms; baseline %.0f ms, idle %.3f %%, %.0f MiB; idle floor %.3f %%\n",
                b.back().start_ms, b.back().idle_percent, b.back().rss, f.back().idle_percent);
    std::fflush(stdout);
  }

  const auto pick = [](const std::vector<Sample>& v, auto field) {
    std::vector<double> out;
    for (const Sample& s : v) out.push_back(field(s));
    return median(out);
  };
  const double start = pick(d, [](const Sample& s) { return s.start_ms; });
  const double start_base = pick(b, [](const Sample& s) { return s.start_ms; });
  const double idle = pick(d, [](const Sample& s) { return s.idle_percent; });
  const double idle_kids = pick(d, [](const Sample& s) { return s.children_idle_percent; });
  const double idle_base = pick(b, [](const Sample& s) { return s.idle_percent; });
  const double idle_floor = pick(f, [](const Sample& s) { return s.idle_percent; });
  const double idle_frames = pick(d, [](const Sample& s) { return double(s.idle_frames); });
  const double rss = pick(d, [](const Sample& s) { return s.rss; });
  const double rss_base = pick(b, [](const Sample& s) { return s.rss; });
  std::vector<double> switches, firsts;
  for (const Sample& s : d) {
    switches.insert(switches.end(), s.switch_ms.begin(), s.switch_ms.end());
    if (s.first_switch_ms) firsts.push_back(*s.first_switch_ms);
  }
  const std::string of_runs = "median of " + std::to_string(options.runs);

  print_load();
  std::printf("desktop start to first frame: %.0f ms (%s; aim <= 800 ms; baseline %.0f ms, %sx)\n",
              start, of_runs.c_str(), start_base, fixed(start / start_base, 2).c_str());
  std::printf("desktop idle cpu: %.3f %% of a core (%s over %.0f s; aim <= 0.3 %%; baseline "
              "%.3f %%; floor %.3f %%, %sx)\n",
              idle, of_runs.c_str(), options.idle_seconds, idle_base, idle_floor,
              fixed(idle / idle_floor, 2).c_str());
  std::printf("  (floor: the baseline doing what the idle desktop must: every 2 s a round of "
              "two announcements to the discovery group and the broadcast address, heard on "
              "loopback by a listener asleep until a datagram comes; the adapter list read "
              "every 10 s)\n");
  std::printf("desktop idle frames: %.0f painted in %.0f s (%s; nothing changes, none due)\n",
              idle_frames, options.idle_seconds, of_runs.c_str());
  std::printf("desktop children idle cpu: %.3f %% of a core (the receive service; not in the "
              "aim)\n",
              idle_kids);
  std::printf("desktop language switch: %.0f ms (median of %zu; aim <= 120 ms); first switch of "
              "a run %.0f ms\n",
              median(switches), switches.size(), median(firsts));
  std::printf("desktop resident memory: %.0f MiB (%s; baseline %.0f MiB, %.0f MiB above it)\n",
              rss, of_runs.c_str(), rss_base, rss - rss_base);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& e) {
    std::fprintf(stderr, "desktop_startup: %s\n", e.what());
    return 1;
  }
}
