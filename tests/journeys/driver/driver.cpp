// Runs the journey that KORVA_JOURNEY names inside the desktop process.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QQuickWindow>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "journey.hpp"
#include "ui.hpp"

namespace korva::journey {

namespace {

// Looks up a journey script by name at start-up, lets it queue its steps in a Journey, and hands
// that to a Driver which polls one step per timer tick until it holds, throws or runs out of time.
// Scripts only queue steps; the queued lambdas run later, once the event loop turns. The outcome
// goes to a result file and normally ends the application. The functions after the driver read the
// desktop's files and pass notes between two desktops through a shared file. The registry is a
// function-local static, so it is built on first use, whatever order static initialisers run in.
std::map<std::string, Script>& journeys() {
  static std::map<std::string, Script> all;
  return all;
}

// An unset variable and an empty one look the same to callers.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Steps one at a time off a 50 ms timer, so the desktop's own timers and
// events run in between, and keeps running inside a picker's nested loop.
class Driver : public QObject {
 public:
  Driver(std::string name, Journey journey, std::filesystem::path result)
      : name_(std::move(name)), journey_(std::move(journey)), result_(std::move(result)) {}

  void start() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
  }

 private:
  void tick() {
    if (busy_ || done_) return;
    const auto& steps = journey_.steps();
    if (index_ >= steps.size()) return finish({});
    const Journey::Step& step = steps[index_];
    const auto now = std::chrono::steady_clock::now();
    // The limit counts from a step's first poll, so time spent in earlier steps is not charged to
    // it.
    if (!step_started_) step_started_ = now;
    // A step may open a modal picker; its nested loop keeps this timer
    // firing, which must not run the same step again.
    busy_ = true;
    bool ok = false;
    std::string error;
    try {
      ok = step.poll();
    } catch (const std::exception& e) {
      error = e.what();
    }
    busy_ = false;
    if (ok) {
      ++index_;
      step_started_.reset();
      return;
    }
    // Tested only after a poll, so even a 0 ms step gets one try. An exception fails the journey
    // at once, whatever time is left.
    if (error.empty() && now - *step_started_ < step.limit) return;
    std::string message = "step " + std::to_string(index_ + 1) + " \"" + step.what + "\" ";
    message += error.empty() ? "did not happen" : "threw: " + error;
    if (step.seen) message += "; instead: " + step.seen();
    finish(message);
  }

  void finish(const std::string& failure) {
    // Set first, so that no later tick polls a step or writes a second result.
    done_ = true;
    timer_.stop();
    // stay_until_peer_ends in another desktop waits only for its peer's result file to exist, so
    // this must not be created before the journey is over.
    std::ofstream out(result_, std::ios::trunc);
    out << (failure.empty() ? "PASS " + name_ : "FAIL " + name_ + ": " + failure) << "\n";
    if (!failure.empty()) save_screenshots(result_.parent_path(), name_);
    out.close();
    // Only a passed journey may leave the ending to the desktop; a failed one may have stopped
    // before the step that closes it, so it quits here.
    if (failure.empty() && journey_.leaves_end_to_desktop()) return;
    // As when the session ends: the desktop's event loop returns and its own
    // shutdown runs.
    QCoreApplication::quit();
  }

  std::string name_;
  Journey journey_;
  std::filesystem::path result_;
  QTimer timer_;
  size_t index_ = 0;
  // Empty between steps; the next step's first poll sets it.
  std::optional<std::chrono::steady_clock::time_point> step_started_;
  bool busy_ = false;
  bool done_ = false;
};

void start_journey() {
  const std::string name = env("KORVA_JOURNEY");
  if (name.empty()) return;
  const std::filesystem::path result = env("KORVA_JOURNEY_RESULT");
  Journey journey;
  const auto found = journeys().find(name);
  if (found == journeys().end()) {
    // An unknown name becomes a step that fails on its first poll, so it is reported through the
    // same result file.
    journey.wait("find the journey " + name, [] { return false; }, nullptr, 0ms);
  } else {
    found->second(journey);
  }
  auto* driver = new Driver(name, std::move(journey), result);
  driver->setParent(QCoreApplication::instance());
  // Start-up functions run while the application object is being constructed; queueing the start
  // holds the timer back until events are processed.
  QMetaObject::invokeMethod(driver, [driver] { driver->start(); }, Qt::QueuedConnection);
}

// The children the desktop starts are korva-line without the driver.
[[gnu::constructor]] void forget_preload() {
  if (std::getenv("KORVA_JOURNEY") != nullptr) ::unsetenv("LD_PRELOAD");
}

Q_COREAPP_STARTUP_FUNCTION(start_journey)

}  // namespace

// Returning true after one call means the action is never repeated, and the zero limit matters
// only if it throws.
void Journey::act(std::string what, std::function<void()> action) {
  steps_.push_back({std::move(what),
                    [action = std::move(action)] {
                      action();
                      return true;
                    },
                    0ms, nullptr});
}

// The condition runs again on each tick until it returns true, so one that also acts, such as a
// click, should return true only once it has acted.
void Journey::wait(std::string what, std::function<bool()> condition,
                   std::function<std::string()> seen, std::chrono::milliseconds limit) {
  steps_.push_back({std::move(what), std::move(condition), limit, std::move(seen)});
}

void Journey::pause(std::chrono::milliseconds how_long) {
  // Shared because the lambda cannot change its own captures. The deadline is set on the first
  // poll, not when the script queues the pause: pause(1s) ends about 1 s after its turn comes,
  // under a limit of 6 s.
  auto until = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  steps_.push_back({"pause",
                    [until, how_long] {
                      const auto now = std::chrono::steady_clock::now();
                      if (!*until) *until = now + how_long;
                      return now >= **until;
                    },
                    how_long + 5s, nullptr});
}

bool register_journey(const char* name, Script script) {
  // A second script with the same name replaces the first.
  journeys()[name] = std::move(script);
  return true;
}

std::filesystem::path home_dir() { return env("HOME"); }

std::filesystem::path data_dir() { return std::filesystem::path(env("XDG_CONFIG_HOME")) / "KorvaLine"; }

// A file that cannot be opened reads as empty text, so waits can poll for one that does not exist
// yet.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string setting(const std::string& key) {
  std::istringstream lines(read_text(data_dir() / "korva-line-ui.properties"));
  std::string line;
  while (std::getline(lines, line)) {
    // Including the equals sign keeps a key from matching a longer one that begins with it. The
    // first match wins, and a missing key gives the same empty result as an empty value.
    if (!line.starts_with(key + "=")) continue;
    std::string value;
    for (size_t i = key.size() + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        // Backslash escapes n, r and t become control characters; any other escaped character
        // stands for itself, so a doubled backslash yields one.
        value.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
      } else {
        value.push_back(line[i]);
      }
    }
    return value;
  }
  return {};
}

void tell_peer(const std::string& note) {
  // The temporary stream closes at the end of the statement, so the note is in the file before the
  // next step runs.
  std::ofstream(env("KORVA_JOURNEY_NOTES"), std::ios::app) << note << "\n";
}

bool peer_told(const std::string& note) {
  std::istringstream lines(read_text(env("KORVA_JOURNEY_NOTES")));
  for (std::string line; std::getline(lines, line);) {
    // Whole lines must match, and notes are never removed, so use a different text for each event.
    if (line == note) return true;
  }
  return false;
}

}  // namespace korva::journey
