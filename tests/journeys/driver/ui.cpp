/*
 * Finds controls in the running Qt Quick windows, reads their text and sends them synthetic input.
 * Most searches walk the item tree depth first from a window's content item, and nothing found is
 * kept between calls. A click passes through usable(), which rejects missing or hidden items and
 * scrolls the rest into view, and only then is the item's position mapped to window coordinates.
 * File pickers are widget dialogs, so they are reached through QApplication instead of the item
 * tree.
 */
#include "ui.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QImage>
#include <QLineEdit>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <functional>

#include "desktop_qt/quick_items.hpp"

namespace korva::journey {

namespace {

// Opacity is checked on every ancestor because a parent at opacity 0 hides its children while
// their own opacity() stays 1. A null item passes, since the loop never runs, so callers must rule
// out null first.
bool visible_on_screen(const QQuickItem* item) {
  for (const QQuickItem* i = item; i != nullptr; i = i->parentItem()) {
    if (!i->isVisible() || i->opacity() <= 0.0) return false;
  }
  return true;
}

// Depth first, parent before children. Hidden items are still entered, so a caller that wants only
// visible matches must say so in `match`.
QQuickItem* first_item(QQuickItem* root, const std::function<bool(QQuickItem*)>& match) {
  if (root == nullptr) return nullptr;
  if (match(root)) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = first_item(child, match)) return found;
  }
  return nullptr;
}

// Qt Quick keeps the Accessible attached object as a child of its item, and its class is private,
// hence the comparison by class name. An item without one yields an empty name.
QString accessible_name(const QQuickItem* item) {
  for (const QObject* child : item->children()) {
    if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) {
      return child->property("name").toString();
    }
  }
  return {};
}

QPoint scene_point(QQuickItem* item, QPointF local) {
  return item->mapToScene(local).toPoint();
}

// Scrolls the views around the item until it lies inside the window, as a
// user scrolls to a control before clicking it.
void scroll_to(QQuickItem* item) {
  QQuickWindow* window = item->window();
  for (QQuickItem* p = item->parentItem(); p != nullptr; p = p->parentItem()) {
    // inherits() also accepts subclasses such as ListView. The walk goes from the inner view
    // outwards, so an outer view is measured after the inner one has moved.
    if (!p->inherits("QQuickFlickable")) continue;
    // Relative to the view's own frame, not to its content: top 0 is the upper edge of what is
    // showing now.
    const QRectF in_view = item->mapRectToItem(p, QRectF(0, 0, item->width(), item->height()));
    const qreal y = p->property("contentY").toReal();
    const qreal most = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
    if (in_view.top() < 0 || in_view.bottom() > p->height()) {
      // Centres the item. With contentY 100, a view 400 high and an item 40 high at top 500,
      // wanted is 100 + 500 - 180 = 420, which puts the item at 180 to 220.
      const qreal wanted = y + in_view.top() - (p->height() - in_view.height()) / 2;
      p->setProperty("contentY", std::clamp<qreal>(wanted, 0, most));
    }
  }
  (void)window;
}

// May move the item as a side effect, so compute click coordinates after this call, not before.
bool usable(QQuickItem* item) {
  if (item == nullptr || item->window() == nullptr || !visible_on_screen(item)) return false;
  scroll_to(item);
  return true;
}

}  // namespace

QQuickWindow* window_with(const QString& item_name) {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(w);
    if (quick == nullptr || !quick->isVisible()) continue;
    if (desktop::test::find_item(quick->contentItem(), item_name) != nullptr) return quick;
  }
  return nullptr;
}

QQuickWindow* main_window() { return window_with(QStringLiteral("mainShell")); }

QQuickItem* find(QQuickWindow* window, const QString& name) {
  return window == nullptr ? nullptr : desktop::test::find_item(window->contentItem(), name);
}

QQuickItem* find_under(QQuickItem* parent, const QString& name) {
  return desktop::test::find_item(parent, name);
}

QQuickItem* find_visible(QQuickWindow* window, const QString& name) {
  if (window == nullptr) return nullptr;
  return first_item(window->contentItem(), [&](QQuickItem* i) {
    // Visibility belongs in the match itself: a hidden item of the same name is passed over and
    // the search goes on to a visible one.
    return i->objectName() == name && visible_on_screen(i);
  });
}

QQuickItem* find_accessible(QQuickWindow* window, const QString& name) {
  if (window == nullptr) return nullptr;
  return first_item(window->contentItem(), [&](QQuickItem* i) {
    return visible_on_screen(i) && accessible_name(i) == name;
  });
}

QQuickItem* find_accessible_holding(QQuickWindow* window, const QString& part) {
  if (window == nullptr) return nullptr;
  return first_item(window->contentItem(), [&](QQuickItem* i) {
    return visible_on_screen(i) && accessible_name(i).contains(part);
  });
}

QQuickItem* find_choice(QQuickWindow* window, const QString& text) {
  if (window == nullptr) return nullptr;
  const auto is_entry = [&](QQuickItem* i) {
    return i->inherits("QQuickItemDelegate") && visible_on_screen(i) &&
           i->property("text").toString() == text;
  };
  // A long list opens scrolled to its current entry: scroll it through, as a
  // user would, until the entry stands whole inside the list.
  QQuickItem* list = first_item(window->contentItem(), [](QQuickItem* i) {
    return i->objectName() == QStringLiteral("choiceEntries") && visible_on_screen(i);
  });
  // Without a visible "choiceEntries" list there is nothing to scroll, so the whole window is
  // searched as it stands.
  if (list == nullptr) return first_item(window->contentItem(), is_entry);
  const auto whole_in_list = [&](QQuickItem* entry) {
    const QRectF r = entry->mapRectToItem(list, QRectF(0, 0, entry->width(), entry->height()));
    // Half a pixel of slack keeps fractional layout positions from failing an entry that is flush
    // with an edge.
    return r.top() >= -0.5 && r.bottom() <= list->height() + 0.5;
  };
  const double end = std::max(0.0, list->property("contentHeight").toDouble() - list->height());
  // Steps of half the list's height, so an entry up to that height stands whole at one stop at
  // least. With a height of 200 and content of 700, the stops are 0, 100, 200, 300, 400 and 500.
  for (double y = 0.0;; y = std::min(end, y + list->height() / 2)) {
    list->setProperty("contentY", y);
    // A list view creates entries only around its current position, so it needs this turn of the
    // event loop before the search below.
    QCoreApplication::processEvents();
    QQuickItem* entry = first_item(list, is_entry);
    if (entry != nullptr && whole_in_list(entry)) return entry;
    if (y >= end) return nullptr;
  }
}

bool shown(QQuickWindow* window, const QString& name) {
  return find_visible(window, name) != nullptr;
}

QString text_of(QQuickWindow* window, const QString& name) {
  QQuickItem* item = find(window, name);
  return item == nullptr ? QString() : item->property("text").toString();
}

std::string texts_under(QQuickItem* root) {
  std::string out;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    // Prunes the whole subtree. Opacity is not looked at here, so text that visible_on_screen()
    // calls hidden can still be listed.
    if (!item->isVisible()) return;
    const QVariant text = item->property("text");
    // Items without a "text" property give an invalid variant. Texts "Send", "" and "Cancel" come
    // out as "Send | Cancel".
    if (text.isValid() && !text.toString().isEmpty()) {
      out += (out.empty() ? "" : " | ") + utf8(text.toString());
    }
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  if (root != nullptr) walk(root);
  return out;
}

std::string visible_texts(QQuickWindow* window) {
  return window == nullptr ? "(no window)" : texts_under(window->contentItem());
}

bool click_at(QQuickItem* item, QPoint at) {
  if (!usable(item)) return false;
  QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, scene_point(item, at));
  return true;
}

bool click(QQuickItem* item) {
  // Must come before the width and height are read, as the item may be null; click_at() then
  // repeats the check.
  if (!usable(item)) return false;
  return click_at(item, QPoint(int(item->width() / 2), int(item->height() / 2)));
}

bool press(QQuickItem* item) {
  if (!usable(item)) return false;
  // Worked out once, so the release lands on the same window point even if the press moves the
  // item.
  const QPoint p = scene_point(item, QPointF(item->width() / 2, item->height() / 2));
  QTest::mousePress(item->window(), Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseRelease(item->window(), Qt::LeftButton, Qt::NoModifier, p);
  return true;
}

bool double_click(QQuickItem* item) {
  if (!usable(item)) return false;
  const QPoint p = scene_point(item, QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseDClick(item->window(), Qt::LeftButton, Qt::NoModifier, p);
  return true;
}

bool right_click(QQuickItem* item) {
  if (!usable(item)) return false;
  const QPoint p = scene_point(item, QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(item->window(), Qt::RightButton, Qt::NoModifier, p);
  return true;
}

void key(QQuickWindow* window, Qt::Key k, Qt::KeyboardModifiers modifiers) {
  if (window != nullptr) QTest::keyClick(window, k, modifiers);
}

void type_text(QQuickWindow* window, const QString& text) {
  if (window == nullptr) return;
  for (const QChar c : text) {
    // Qt's key codes for ASCII letters and digits equal their uppercase character codes: 'a'
    // becomes 0x41, Key_A. Other characters travel only as the event's text, which also keeps the
    // case, since no Shift is sent.
    const Qt::Key k = c.isLetterOrNumber() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode())
                                                                : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Click, window, k, QString(c), Qt::NoModifier);
  }
}

void post(std::function<void()> input) {
  // The callback outlives the caller's frame, so it must not hold references to locals there.
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(input));
}

namespace {

QFileDialog* open_picker() {
  // Null also when the active modal widget is some other kind of dialog.
  return qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
}

}  // namespace

bool picker_open() { return open_picker() != nullptr; }

bool pick_in_picker(const std::vector<std::filesystem::path>& paths) {
  QFileDialog* dialog = open_picker();
  if (dialog == nullptr || paths.empty()) return false;
  // Typed into the name field, as a user may: full paths need no browsing.
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (name == nullptr) return false;
  QStringList names;
  for (const auto& p : paths) names << QString::fromStdString(p.string());
  // Several paths take the quoted form the name field parses, such as "/a/x" "/a/y"; a single path
  // goes in bare.
  name->setText(names.size() == 1 ? names.front()
                                  : QLatin1Char('"') + names.join(QStringLiteral("\" \"")) +
                                        QLatin1Char('"'));
  // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
  // dialog's own version still runs. The true below means it was called, not that the dialog
  // closed.
  static_cast<QDialog*>(dialog)->accept();
  return true;
}

bool cancel_picker() {
  QFileDialog* dialog = open_picker();
  if (dialog == nullptr) return false;
  dialog->reject();
  return true;
}

void drop_files(QQuickWindow* window, const std::vector<std::filesystem::path>& paths) {
  if (window == nullptr) return;
  QMimeData data;
  QList<QUrl> urls;
  for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
  data.setUrls(urls);
  const QPointF at(window->width() / 2.0, window->height() / 2.0);
  // The enter event has to come first: Qt Quick picks the items that take the drag then, and a
  // drop without it reaches none. sendEvent() delivers before returning, so `data` can live on the
  // stack.
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
}

void save_screenshots(const std::filesystem::path& folder, const std::string& prefix) {
  int n = 0;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(w);
    if (quick == nullptr || !quick->isVisible()) continue;
    const QImage image = quick->grabWindow();
    // Only windows that are saved use up a number, so the names run on without gaps: prefix-0.png,
    // prefix-1.png.
    const auto path = folder / (prefix + "-" + std::to_string(n++) + ".png");
    image.save(QString::fromStdString(path.string()));
  }
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace korva::journey
