#pragma once

// Steps most journeys begin with or use.

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <filesystem>

#include "journey.hpp"
#include "ui.hpp"

namespace korva::journey {

inline QQuickWindow* w() { return main_window(); }
inline std::filesystem::path inbox() { return home_dir() / "Inbox"; }
inline std::filesystem::path document(const char* name) { return home_dir() / "Documents" / name; }

// The main window is up, exposed, and shows the send page.
inline void main_window_up(Journey& j) {
  j.wait("the main window is shown", [] {
    QQuickWindow* w = main_window();
    return w != nullptr && w->isExposed() && shown(w, QStringLiteral("content_card"));
  });
}


// Waits until the passing message (the toast over the status line) says
// `text`.
inline void message_says(Journey& j, const QString& text, std::chrono::milliseconds limit = 20s) {
  const std::string wanted = utf8(text);
  const auto toast = [] {
    return texts_under(find_visible(main_window(), QStringLiteral("warningPanel")));
  };
  j.wait(
      "the message says " + wanted,
      [toast, wanted] { return toast().find(wanted) != std::string::npos; },
      [toast] { return "\"" + toast() + "\""; }, limit);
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

// The device card's favourites tab.
inline void open_favourites_tab(Journey& j) {
  j.wait("open the favourites tab", [] {
    QQuickItem* tab = find_visible(main_window(), QStringLiteral("tab_favorites"));
    return tab != nullptr && click(find_under(tab, QStringLiteral("tab_touch")));
  });
}

// The card of the favourite named `name` on the favourites tab.
inline QQuickItem* favourite_card(const QString& name) {
  QQuickItem* strip = find_visible(main_window(), QStringLiteral("favorites_strip"));
  for (int i = 0; strip != nullptr && i < 20; ++i) {
    QQuickItem* card = find_under(strip, QStringLiteral("device_card_%1").arg(i));
    QQuickItem* text = card == nullptr ? nullptr : find_under(card, QStringLiteral("name_text"));
    if (text != nullptr && text->isVisible() && text->property("text").toString() == name) {
      return card;
    }
  }
  return nullptr;
}

inline std::string favourites_shown() {
  return texts_under(find_visible(main_window(), QStringLiteral("device_card")));
}

inline void go_to_page(Journey& j, const QString& page) {
  click_on(j, QStringLiteral("nav_") + page);
}

// Every text of every shown window, for waits and failure messages.
inline std::string all_texts() {
  std::string out;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (quick != nullptr && quick->isVisible()) out += visible_texts(quick) + "\n";
  }
  return out;
}

inline std::string status_line() { return utf8(text_of(main_window(), QStringLiteral("statusText"))); }

// Waits until the status line at the bottom of the main window says `text`.
inline void status_says(Journey& j, const QString& text, std::chrono::milliseconds limit = 20s) {
  const std::string wanted = utf8(text);
  j.wait(
      "the status line says " + wanted,
      [wanted] { return status_line().find(wanted) != std::string::npos; }, all_texts, limit);
}

// Waits until the desktop's local-network receive service has said it is
// ready. Its status comes once, then: a journey that checks status lines
// waits for it first, so it cannot come in place of one of them.
inline void lan_receive_up(Journey& j) {
  j.wait(
      "the local-network receive service is ready",
      [] {
        QQuickWindow* window = main_window();
        QObject* facade =
            window == nullptr ? nullptr : window->property("facade").value<QObject*>();
        return facade != nullptr && facade->property("lan_receive_running").toBool();
      },
      all_texts, 60s);
}

// The item `name` in the shown dialog `slot` (its slot in the dialog layer).
inline QQuickItem* in_dialog(const QString& slot, const QString& name) {
  QQuickItem* dialog = find_visible(main_window(), slot);
  return dialog == nullptr ? nullptr : find_under(dialog, name);
}

// Whether the dialog `slot` is open (its slot holds it).
inline bool dialog_open(const QString& slot) {
  QQuickItem* loader = find_visible(main_window(), slot);
  return loader != nullptr && loader->property("item").value<QObject*>() != nullptr;
}

// Whether a part of an open dialog shows exactly this text.
inline bool dialog_says(const QString& slot, const char* item, const char* text) {
  QQuickItem* part = in_dialog(slot, QString::fromLatin1(item));
  return part != nullptr && part->property("text").toString() == QString::fromUtf8(text);
}

inline void click_in_dialog(Journey& j, const QString& slot, const QString& control) {
  j.wait("click " + utf8(control) + " in " + utf8(slot),
         [slot, control] { return click(in_dialog(slot, control)); });
}

// Replaces what the field of the shown dialog `slot` holds by typing `text`.
inline void type_in_dialog(Journey& j, const QString& slot, const QString& text) {
  click_in_dialog(j, slot, QStringLiteral("field"));
  j.act("select what the field holds", [] { key(main_window(), Qt::Key_A, Qt::ControlModifier); });
  j.act("type " + utf8(text), [text] { type_text(main_window(), text); });
}

inline QQuickWindow* tasks_window() { return window_with(QStringLiteral("taskList")); }

// The card in the tasks window whose title (the peer's name) is `title`.
inline QQuickItem* task_titled(const QString& title) {
  QQuickItem* list = find_visible(tasks_window(), QStringLiteral("taskList"));
  auto* content = list == nullptr ? nullptr : list->property("contentItem").value<QQuickItem*>();
  for (QQuickItem* slot : content != nullptr ? content->childItems() : QList<QQuickItem*>()) {
    QQuickItem* card = find_under(slot, QStringLiteral("taskCard"));
    QQuickItem* text = card == nullptr ? nullptr : find_under(card, QStringLiteral("title"));
    if (text != nullptr && text->property("text").toString() == title) return card;
  }
  return nullptr;
}

// The device card on the shown device tab that bears `name`.
inline QQuickItem* card_named(const QString& name) {
  QQuickWindow* w = main_window();
  for (int i = 0; i < 20; ++i) {
    QQuickItem* card = find_visible(w, QStringLiteral("device_card_%1").arg(i));
    if (card == nullptr) continue;
    QQuickItem* text = find_under(card, QStringLiteral("name_text"));
    if (text != nullptr && text->property("text").toString() == name) return card;
  }
  return nullptr;
}

// What another application copies: a picture of its own size.
inline void copy_picture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QGuiApplication::clipboard()->setImage(image);
}

// Copies a picture of that size and pastes it into the send page's text box
// with Ctrl+V.
inline void paste_with_keys(Journey& j, int width, int height) {
  j.act("copy a picture", [=] { copy_picture(width, height); });
  j.wait("click into the text box",
         [] { return click(find_visible(main_window(), QStringLiteral("textInput"))); });
  j.act("press Ctrl+V", [] { key(main_window(), Qt::Key_V, Qt::ControlModifier); });
}

// A desktop that answers another stays until the other's journey has ended
// (its result is written): quitting sooner could cut the other's transfer
// short before it has heard the answer. KORVA_JOURNEY_PEER_RESULT names the
// other's result file.
inline void stay_until_peer_ends(Journey& j, std::chrono::milliseconds limit = 240s) {
  j.wait(
      "the other desktop's journey has ended",
      [] {
        const char* result = std::getenv("KORVA_JOURNEY_PEER_RESULT");
        return result == nullptr || std::filesystem::exists(result);
      },
      nullptr, limit);
}

// Closes the main window as the window manager's close button does, and
// answers the question that follows with "quit and cancel tasks".
inline void quit_and_cancel_tasks(Journey& j) {
  j.act("close the main window", [] { main_window()->close(); });
  j.wait(
      "the desktop asks first",
      [] {
        QQuickWindow* ask = window_with(QStringLiteral("quitButton"));
        return ask != nullptr && visible_texts(ask).find("退出应用将取消所有正在进行的任务。") !=
                                     std::string::npos;
      },
      all_texts);
  j.check("the main window stays", [] { return main_window() != nullptr; });
  j.wait("quit and cancel", [] {
    return click(find_visible(window_with(QStringLiteral("quitButton")), QStringLiteral("quitButton")));
  });
  j.desktop_ends();
}

// The picture the image preview shows, by its size; empty when no preview
// is open.
inline QSize previewed() {
  QQuickItem* slot = find_visible(main_window(), QStringLiteral("imagePreview"));
  QQuickItem* image = slot == nullptr ? nullptr : find_under(slot, QStringLiteral("image"));
  if (image == nullptr || !image->isVisible()) return {};
  return QSize(int(image->implicitWidth()), int(image->implicitHeight()));
}

inline std::string size_text(QSize s) {
  return s.isEmpty() ? std::string("no preview")
                     : std::to_string(s.width()) + "x" + std::to_string(s.height());
}

}  // namespace korva::journey
