#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace korva::desktop {

// Ids heard lately, listed or not, kept at most (a few hundred bytes each).
inline constexpr size_t kNearbyRecallLimit = 4096;
// Datagrams of one announcement come together; a repeat counts only this
// long after the last one counted.
inline constexpr uint64_t kNearbyRepeatMs = 1000;
// A device keeps its rhythm while it is heard at least this often: four of
// its announcement rounds (every 2 s), so one lost round does not break it.
inline constexpr uint64_t kNearbyRhythmMs = 8000;

// What the nearby list remembers of the ids it heard lately.
struct NearbyRecall {
  struct Heard {
    std::string host;    // the address (port aside) it announced from
    uint32_t times = 0;  // announcements from that address
    uint64_t counted_ms = 0;
    uint64_t last_ms = 0;
    // Since when it has been heard without a break in its rhythm.
    uint64_t since_ms = 0;
  };
  std::unordered_map<std::string, Heard> heard;
  // Devices left out of or pushed out of a full list, and when that last
  // happened (Unix milliseconds).
  uint64_t dropped = 0;
  uint64_t dropped_at_ms = 0;
};

}  // namespace korva::desktop
