#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace korva::desktop {

// Where the desktop reads the time; tests step a manual one instead of
// sleeping through the timed rules.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Milliseconds since the Unix epoch; 0 before it.
  virtual uint64_t unix_millis() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  uint64_t unix_millis() const override;
};

// Stands still until advanced.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint64_t unix_ms = 1'700'000'000'000) : unix_ms_(unix_ms) {}
  TimePoint now() const override { return now_; }
  uint64_t unix_millis() const override { return unix_ms_; }
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    unix_ms_ += static_cast<uint64_t>(by.count());
  }

 private:
  TimePoint now_{std::chrono::hours(1)};
  uint64_t unix_ms_;
};

std::shared_ptr<const Clock> system_clock();

}  // namespace korva::desktop
