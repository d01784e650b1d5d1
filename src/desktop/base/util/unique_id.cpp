/*
 * Builds process-tagged identifiers from the wall clock, the process id and an atomic counter.
 */
#include "desktop/base/util/unique_id.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>

namespace korva::desktop {

namespace {

std::atomic<uint64_t> g_unique_id_counter{0};

}  // namespace

uint64_t unix_time_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string new_unique_id() {
  // fetch_add returns the value before the increment, so two calls in one millisecond end in, say,
  // -0 and -1.
  return std::to_string(unix_time_millis()) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(g_unique_id_counter.fetch_add(1));
}

}  // namespace korva::desktop
