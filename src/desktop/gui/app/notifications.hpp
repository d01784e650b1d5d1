#pragma once

#include <string_view>

namespace korva::desktop {

// Shows a desktop notification through the session bus's notification
// service (org.freedesktop.Notifications) for about 7 seconds. False when
// there is no session bus or the call cannot be sent; the answer is not
// waited for.
bool show_desktop_notification(std::string_view title, std::string_view body);

}  // namespace korva::desktop
