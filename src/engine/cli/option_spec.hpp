#pragma once

#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace korva::engine::cli {

// What an option takes. A path names a file by its bytes and is passed on as
// given; a text value is made UTF-8, lossily where it is not. The entry says
// which, so the usage text's placeholder can be renamed freely.
enum class Takes { nothing, text, path };

// How an option appears in the usage text.
enum class Shown { required, optional, repeated, hidden };

// One command-line option of a mode: the mode's parser, its usage line and
// its unknown-option message all come from the mode's table.
template <class O>
struct OptionSpec {
  std::string_view name;
  std::string_view value;  // as the usage text names it; empty for a flag
  Takes takes;
  Shown shown;
  // None for the options the shared scans read (relay options, "--log").
  void (*set)(O& options, const std::string& value);
};

template <class O>
std::string option_value(const OptionSpec<O>& opt, const std::string& given) {
  return opt.takes == Takes::path ? given : utf8_lossy(given);
}

// A flag has no placeholder and a value option has one.
template <class O, size_t N>
constexpr bool placeholders_match(const OptionSpec<O> (&table)[N]) {
  for (const auto& opt : table) {
    if ((opt.takes == Takes::nothing) != opt.value.empty()) return false;
  }
  return true;
}

}  // namespace korva::engine::cli
