/*
 * Turns one announcement's JSON into the texts and flags its window shows. Fields that are missing
 * or of the wrong type fall back to defaults, so malformed input still gives a usable view.
 */
#include "desktop/base/lifecycle/announcement_view.hpp"

#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/util/desktop_helpers.hpp"

namespace korva::desktop {

namespace {

std::optional<std::string> text_field(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_blank_text(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

AnnouncementView announcement_view(const Json& a, std::string_view language,
                                   Theme theme) {
  AnnouncementView view;
  // Anything but an object gives the default view, with an empty severity label.
  if (!a.is_object()) return view;
  view.title = text_field(a, "title").value_or("");
  view.content = text_field(a, "content").value_or("");
  const std::string priority = text_field(a, "priority").value_or("");
  // The match is exact: "Critical" or a missing priority gets the general label.
  const char* label = priority == "critical" ? "紧急提醒"
                      : priority == "warning" ? "重要提醒"
                                              : "一般通知";
  view.severity_label = translate_ui_text(language, label);
  if (const auto it = a.find("dismissible"); it != a.end() && it->is_boolean()) {
    view.dismissible = it->get<bool>();
  }
  view.dark_mode = theme == Theme::dark;
  // The link decides first; an action text without a valid link is ignored.
  if (const auto link = text_field(a, "link"); link && validate_announcement_link(*link)) {
    const auto action = text_field(a, "actionText");
    std::string button =
        action && !is_blank_text(*action) ? *action : translate_ui_text(language, "查看详情");
    view.link.emplace(std::move(button), *link);
  }
  return view;
}

}  // namespace korva::desktop
