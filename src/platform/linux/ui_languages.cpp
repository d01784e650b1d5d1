#include "platform/ui_languages.hpp"

#include "core/env.hpp"

namespace korva::platform {

// Linux has no list of preferred UI languages; the gettext variables stand in:
// LANGUAGE (a colon-separated priority list), then LC_ALL, LC_MESSAGES, LANG.
std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> out;
  if (auto list = env_var("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      auto item = rest.substr(0, colon);
      if (!item.empty()) out.emplace_back(item);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env_var(name);
    if (value && !value->empty()) out.push_back(*value);
  }
  return out;
}

}  // namespace korva::platform
