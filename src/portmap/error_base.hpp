#pragma once

#include <source_location>
#include <string>
#include <system_error>
#include <vector>

namespace korva::portmap {

// Where an error was raised; shown only by the detailed debug forms.
using Meta = std::source_location;

std::string render_meta(const Meta& meta);

// An I/O failure: the root error code and its text ("read timeout" for a
// gateway that did not answer in time).
struct IoError {
  std::error_code code;
  std::string text;

  static IoError from(std::error_code ec);
  static IoError timed_out(std::string text);
  const std::string& display() const noexcept { return text; }
  std::string debug_alt() const;
};

// "Error: outer", then "Caused by:" and one indented line per cause.
std::string render_report(const std::vector<std::string>& chain);

}  // namespace korva::portmap
