#pragma once

#include <string_view>

namespace korva {

// Calls `visit(line)` for each line of `text`, split at '\n'. A '\r' before
// the '\n' is dropped, so files edited on Windows read the same. A final line
// without '\n' is visited too (also when empty, as after a trailing '\n').
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  size_t pos = 0;
  while (true) {
    const size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      visit(text.substr(pos));
      return;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    pos = nl + 1;
  }
}

}  // namespace korva
