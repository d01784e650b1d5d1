#pragma once

// What a journey does with the desktop's windows: find them and their
// controls by objectName (or accessible name), click, type, and read what
// they show. Every lookup is fresh: the desktop rebuilds items as it likes.

#include <QPoint>
#include <QString>
#include <Qt>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QQuickItem;
class QQuickWindow;

namespace korva::journey {

// The shown top-level window that holds an item of that name; null when none.
QQuickWindow* window_with(const QString& item_name);
// The main window (it holds "mainShell").
QQuickWindow* main_window();

// The first item of that name in the window, visible or not; null when none.
QQuickItem* find(QQuickWindow* window, const QString& name);
// The same, only among items that are visible on screen.
QQuickItem* find_visible(QQuickWindow* window, const QString& name);
// The first visible item whose accessible name is `name`.
QQuickItem* find_accessible(QQuickWindow* window, const QString& name);
// The first visible item whose accessible name holds `part`.
QQuickItem* find_accessible_holding(QQuickWindow* window, const QString& part);
// The entry of an open drop-down list that reads `text`.
QQuickItem* find_choice(QQuickWindow* window, const QString& text);
// Under `parent` only.
QQuickItem* find_under(QQuickItem* parent, const QString& name);

bool shown(QQuickWindow* window, const QString& name);
// The item's "text" property; empty when there is no such item.
QString text_of(QQuickWindow* window, const QString& name);
// Every visible text in the window (or under the item), joined.
std::string visible_texts(QQuickWindow* window);
std::string texts_under(QQuickItem* item);

// Input as a user gives it, at the item's centre (or at `at` in its own
// coordinates). Each returns false when the item is missing or hidden.
bool click(QQuickItem* item);
bool click_at(QQuickItem* item, QPoint at);
bool press(QQuickItem* item);
bool double_click(QQuickItem* item);
bool right_click(QQuickItem* item);
void key(QQuickWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void type_text(QQuickWindow* window, const QString& text);

// Runs `input` from the event loop rather than inside the current step: a
// click that opens a modal picker would otherwise hold the step until the
// picker closes, and the journey could never answer it.
void post(std::function<void()> input);

// The modal file picker that is open, if any; answering it as the user does.
bool picker_open();
bool pick_in_picker(const std::vector<std::filesystem::path>& paths);
bool cancel_picker();

// Drops local files on the window as a file manager would.
void drop_files(QQuickWindow* window, const std::vector<std::filesystem::path>& paths);

// A picture of every shown window, for a failed journey.
void save_screenshots(const std::filesystem::path& folder, const std::string& prefix);

// Text for failure messages.
std::string utf8(const QString& text);

}  // namespace korva::journey
