#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "desktop/base/settings/settings.hpp"

namespace korva::desktop {

// What the announcement window shows of one queued announcement.
struct AnnouncementView {
  std::string title;
  std::string content;
  // Translated: "一般通知", "重要提醒" or "紧急提醒" by the exact priority.
  std::string severity_label;
  bool dismissible = true;
  // True only for the dark theme.
  bool dark_mode = false;
  // The one related link: its button text and the checked URL.
  std::optional<std::pair<std::string, std::string>> link;
};

// Title and content stay as they came; a link that fails its check is left
// out without a word; a blank action text gives the translated "查看详情".
AnnouncementView announcement_view(const Json& announcement, std::string_view language,
                                   Theme theme);

}  // namespace korva::desktop
