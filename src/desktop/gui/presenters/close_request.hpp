#pragma once

#include <functional>

class QObject;
class QWindow;

namespace korva::desktop {

// Lets `handler` answer the window's close requests: true hides the window,
// false keeps it shown. The filter lives as long as `owner` (the window
// itself, or what `handler` calls into).
void on_close_request(QWindow& window, QObject& owner, std::function<bool()> handler);

}  // namespace korva::desktop
