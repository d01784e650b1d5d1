#pragma once

// Steps most journeys begin with or use.

#include <QQuickItem>
#include <QQuickWindow>

#include "journey.hpp"
#include "ui.hpp"

namespace korva::journey {

// The main window is up, exposed, and shows the send page.
inline void main_window_up(Journey& j) {
  j.wait("the main window is shown", [] {
    QQuickWindow* w = main_window();
    return w != nullptr && w->isExposed() && shown(w, QStringLiteral("content_card"));
  });
}

// Waits until the status line reads `text`.
inline void status_reads(Journey& j, const QString& text) {
  j.wait(
      "the status line reads " + utf8(text),
      [text] { return text_of(main_window(), QStringLiteral("statusText")) == text; },
      [] { return "\"" + utf8(text_of(main_window(), QStringLiteral("statusText"))) + "\""; });
}

// Clicks the visible item of that name once it is there.
inline void click_on(Journey& j, const QString& name) {
  j.wait("click " + utf8(name), [name] { return click(find_visible(main_window(), name)); });
}

inline void go_to_page(Journey& j, const QString& page) {
  click_on(j, QStringLiteral("nav_") + page);
}

}  // namespace korva::journey
