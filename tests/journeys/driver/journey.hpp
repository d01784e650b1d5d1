#pragma once

// A journey: what one user does in the running desktop, written as a list of
// steps. The driver library is preloaded into an unchanged korva-line; when
// the application object is made it picks the journey that KORVA_JOURNEY
// names and runs its steps on the UI thread between the desktop's own
// events: an action runs once, a wait polls until its condition holds. The
// first wait that times out ends the journey as failed. Either way the
// driver writes the outcome to KORVA_JOURNEY_RESULT and quits the desktop
// the way its event loop ends, so start-up and shutdown are the desktop's
// own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korva::journey {

using namespace std::chrono_literals;

class Journey {
 public:
  struct Step {
    std::string what;
    // True when the step is done; actions return true at once.
    std::function<bool()> poll;
    std::chrono::milliseconds limit;
    // What the window showed instead, for the failure message.
    std::function<std::string()> seen;
  };

  void act(std::string what, std::function<void()> action);
  void wait(std::string what, std::function<bool()> condition,
            std::function<std::string()> seen = nullptr,
            std::chrono::milliseconds limit = 20s);
  // A wait that must hold at once.
  void check(std::string what, std::function<bool()> condition,
             std::function<std::string()> seen = nullptr) {
    wait(std::move(what), std::move(condition), std::move(seen), std::chrono::milliseconds(0));
  }
  // Lets the desktop run for a while (its poll tick, a child's first lines).
  void pause(std::chrono::milliseconds how_long);
  // The last step has made the desktop end by itself (a confirmed quit): the
  // driver writes the outcome and leaves the shutdown to the desktop.
  void desktop_ends() { desktop_ends_ = true; }

  const std::vector<Step>& steps() const { return steps_; }
  bool leaves_end_to_desktop() const { return desktop_ends_; }

 private:
  std::vector<Step> steps_;
  bool desktop_ends_ = false;
};

using Script = std::function<void(Journey&)>;

// Registers a journey under `name`; used by KORVA_JOURNEY below.
bool register_journey(const char* name, Script script);

// The folders the desktop under test was given.
std::filesystem::path home_dir();
std::filesystem::path data_dir();  // the desktop's application data folder
std::string read_text(const std::filesystem::path& path);
// The desktop's settings file as key/value pairs (escapes as written).
std::string setting(const std::string& key);

// Two desktops in one journey tell each other what their windows showed
// through the file KORVA_JOURNEY_NOTES names: one line per note.
void tell_peer(const std::string& note);
bool peer_told(const std::string& note);

}  // namespace korva::journey

#define KORVA_JOURNEY_CAT2(a, b) a##b
#define KORVA_JOURNEY_CAT(a, b) KORVA_JOURNEY_CAT2(a, b)
// KORVA_JOURNEY("name") { j.act(...); j.wait(...); }
// Named by a counter, not the line: files batched into one unit may hold
// journeys on the same line.
#define KORVA_JOURNEY(name) KORVA_JOURNEY_NUMBERED(name, __COUNTER__)
#define KORVA_JOURNEY_NUMBERED(name, n)                                                  \
  static void KORVA_JOURNEY_CAT(journey_, n)(::korva::journey::Journey & j);             \
  [[maybe_unused]] static const bool KORVA_JOURNEY_CAT(journey_registered_, n) =         \
      ::korva::journey::register_journey(name, KORVA_JOURNEY_CAT(journey_, n));          \
  static void KORVA_JOURNEY_CAT(journey_, n)([[maybe_unused]] ::korva::journey::Journey & j)
