#pragma once

#include <functional>

class QWindow;

namespace korva::desktop {

// Lets `handler` answer the window's close requests: true hides the window,
// false keeps it shown. The filter lives as long as the window.
void on_close_request(QWindow& window, std::function<bool()> handler);

}  // namespace korva::desktop
