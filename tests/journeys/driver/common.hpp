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

// Waits until the passing message (the toast over the status line) says
// `text`.
inline void message_says(Journey& j, const QString& text) {
  const std::string wanted = utf8(text);
  const auto toast = [] {
    return texts_under(find_visible(main_window(), QStringLiteral("warningPanel")));
  };
  j.wait(
      "the message says " + wanted,
      [toast, wanted] { return toast().find(wanted) != std::string::npos; },
      [toast] { return "\"" + toast() + "\""; });
}

// Clicks the visible item of that name once it is there.
inline void click_on(Journey& j, const QString& name) {
  j.wait("click " + utf8(name), [name] { return click(find_visible(main_window(), name)); });
}

// The device card's nearby tab.
inline void open_nearby_tab(Journey& j) {
  j.wait("open the nearby tab", [] {
    QQuickItem* tab = find_visible(main_window(), QStringLiteral("tab_nearby"));
    return tab != nullptr && click(find_under(tab, QStringLiteral("tab_touch")));
  });
}

inline void go_to_page(Journey& j, const QString& page) {
  click_on(j, QStringLiteral("nav_") + page);
}

}  // namespace korva::journey
