#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// Semantic version 2.0: MAJOR.MINOR.PATCH[-pre.release][+build].
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // Accepts one optional leading "v". Throws korva::Error with the reason.
  static SemVer parse(std::string_view text);
  static std::optional<SemVer> try_parse(std::string_view text);

  std::string to_string() const;

  // Precedence; build metadata is ignored, so equality ignores it too.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace korva
