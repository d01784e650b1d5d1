/*
 * Collects log events for the portmap tests and offers lookups by exact text, prefix or order.
 * Events may arrive on runtime threads, so the list is guarded by a mutex and the lookups work on
 * a copy.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "portmap/log.hpp"

namespace korva::portmap::test_util {

// Records this layer's log events while alive.
class Events {
 public:
  Events()
      : tap_([this](const LogEvent& e) {
          std::lock_guard lock(mutex_);
          events_.push_back(e);
        }) {}

  std::vector<LogEvent> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool has(const std::string& message) const {
    for (const auto& e : all())
      if (e.message == message) return true;
    return false;
  }
  bool has_prefix(const std::string& prefix) const {
    for (const auto& e : all())
      if (e.message.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Messages in order, only those listed in `wanted`.
  std::vector<std::string> only(const std::vector<std::string>& wanted) const {
    std::vector<std::string> out;
    for (const auto& e : all()) {
      for (const auto& w : wanted)
        if (e.message == w) out.push_back(e.message);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogEvent> events_;
  // Declared last: the mutex and list exist before the first event can arrive, and the tap goes
  // away before they do.
  LogTap tap_;
};

inline Ipv4 loopback() { return Ipv4::loopback(); }

}  // namespace korva::portmap::test_util
