#pragma once

#include <string_view>

class QDBusConnection;

namespace korva::desktop {

// Shows a desktop notification through the session bus's notification
// service (org.freedesktop.Notifications) for about 7 seconds. False when
// there is no session bus or the call cannot be sent; the answer is not
// waited for. Both texts are shown as plain text, with direction controls
// that a name brought in made visible (shown_sentence).
bool show_desktop_notification(std::string_view title, std::string_view body);
// The same on a given bus.
bool show_desktop_notification(QDBusConnection& bus, std::string_view title,
                               std::string_view body);

}  // namespace korva::desktop
