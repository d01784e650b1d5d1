// What assistive technology reads on each page of the main window: the tree
// is walked from the window as a screen reader walks it (hidden elements
// left out, off-screen ones kept), and each page's elements must appear in
// it in order, each with its role, name, value and actions.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_qt/qml_scene.hpp"
#include "desktop_qt/quick_items.hpp"

namespace korva::desktop::gui {
namespace {

using test::find_item;

// Holds copies of what an element reported during the walk, so the comparison and the failure text
// need no live accessibility objects.
struct A11yNode {
  QAccessible::Role role;
  QString name;
  QString value;
  QStringList actions;
  QString description;
};

// An expected element. `value` and `actions` are checked as given: an empty
// value must read empty, and the actions must be exactly these. A text
// input's placeholder is its description, checked where given.
struct A11yRow {
  QAccessible::Role role;
  // Decoded as UTF-8 when compared, which texts with characters such as the ellipsis depend on.
  const char* name;
  const char* value = "";
  QStringList actions = {};
  // Null leaves the description unchecked; an empty string would demand that it be empty.
  const char* description = nullptr;
};

// Actions are compared as lists, so their order counts along with their names.
bool matches(const A11yNode& node, const A11yRow& row) {
  return node.role == row.role && node.name == QString::fromUtf8(row.name) &&
         node.value == QString::fromUtf8(row.value) && node.actions == row.actions &&
         (row.description == nullptr || node.description == QString::fromUtf8(row.description));
}

// The role is printed as its enum number. The description is not printed, so when a missing row
// looks the same as an element of the dump, the description is what differs.
std::string describe(QAccessible::Role role, const QString& name, const QString& value,
                     const QStringList& actions) {
  return std::to_string(int(role)) + " \"" + name.toStdString() + "\" value \"" +
         value.toStdString() + "\" [" + actions.join(QLatin1Char(',')).toStdString() + "]";
}

// The toolkit's own focus action is on every focusable element; the pages
// offer the others. A button's press is listed twice, by the button and by
// its handler; it is one action.
QStringList page_actions(QAccessibleInterface* iface) {
  // An element without an action interface gives an empty list, which is what a row with no
  // actions given expects.
  QStringList out;
  if (QAccessibleActionInterface* a = iface->actionInterface()) {
    for (const QString& name : a->actionNames()) {
      if (name != QAccessibleActionInterface::setFocusAction()) out << name;
    }
  }
  out.removeDuplicates();
  return out;
}

// The shown elements under `page`, depth first in tree order.
std::vector<A11yNode> walk(QQuickWindow& window, QQuickItem* page) {
  // The walk starts at the window and not at the page, so an element is found only if each
  // accessible parent above it can be reached and is not invisible. Elements outside the page are
  // visited but not recorded.
  std::vector<A11yNode> out;
  std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* iface) {
    // Returning here drops the whole branch: children of an invisible element are not visited,
    // whatever their own state.
    if (iface == nullptr || iface->state().invisible) return;
    auto* item = qobject_cast<QQuickItem*>(iface->object());
    // An item is not its own ancestor, so the page item itself is left out. An interface whose
    // object is no QQuickItem, such as the window's, is not recorded either, yet its children are
    // still visited.
    if (item != nullptr && page->isAncestorOf(item)) {
      out.push_back({iface->role(), iface->text(QAccessible::Name), iface->text(QAccessible::Value),
                     page_actions(iface), iface->text(QAccessible::Description)});
    }
    // The children come after their parent has been recorded, which gives the parent-first order
    // that the expected rows are written in.
    for (int i = 0; i < iface->childCount(); ++i) visit(iface->child(i));
  };
  // The query may give null; visit returns at once then and the result is empty, so any expected
  // row fails.
  visit(QAccessible::queryAccessibleInterface(&window));
  return out;
}

// Every row must be found, in order, among the page's elements.
void expect_in_order(const std::vector<A11yNode>& nodes, const std::vector<A11yRow>& rows) {
  // at is the first element the next row may match. Elements between two matches are skipped, so
  // the page may hold more than the rows name: with elements A, X, B and rows A, B, the first
  // match moves at to 1, the search passes X and finds B at 2, and at ends as 3. An extra element
  // therefore does not fail a test, but a swapped pair does.
  size_t at = 0;
  for (const A11yRow& row : rows) {
    const QString name = QString::fromUtf8(row.name);
    const QString value = QString::fromUtf8(row.value);
    size_t found = at;
    while (found < nodes.size() && !matches(nodes[found], row)) ++found;
    if (found == nodes.size()) {
      // The dump shows the whole page and marks with > the element where the search for this row
      // began. If the mark is absent, the previous match was the last element.
      std::string seen;
      for (size_t i = 0; i < nodes.size(); ++i) {
        seen += (i == at ? "\n> " : "\n  ") +
                describe(nodes[i].role, nodes[i].name, nodes[i].value, nodes[i].actions);
      }
      ADD_FAILURE() << "missing from element " << at << " on: "
                    << describe(row.role, name, value, row.actions) << "\nthe page:" << seen;
      // Later rows have no position to continue from, so one failure is reported and the rest are
      // left.
      return;
    }
    // Stepping past the match means that two equal rows need two separate elements, as with
    // neighbouring images that have no name.
    at = found + 1;
  }
}

const QAccessible::Role kText = QAccessible::StaticText;
const QAccessible::Role kButton = QAccessible::Button;
const QAccessible::Role kImage = QAccessible::Graphic;
const QAccessible::Role kInput = QAccessible::EditableText;
const QAccessible::Role kCombo = QAccessible::ComboBox;
// Taken from Qt's own functions, since these are the names that actionNames() reports and that the
// rows are compared with.
const QStringList kPress{QAccessibleActionInterface::pressAction()};
const QStringList kExpand{QAccessibleActionInterface::showMenuAction()};

// Every row made here is online and available. The subtitle and the selected flag are not set;
// NearbyTab sets them on the row it gets back.
models::DeviceRow device_row(const QString& key, const QString& name, const QString& platform,
                             const QString& status, bool favorite) {
  models::DeviceRow row;
  row.target_key = key;
  row.display_name = name;
  row.platform = platform;
  row.state_text = status;
  row.favorite = favorite;
  row.online = true;
  row.available = true;
  return row;
}

// A test first writes the facade's state, then calls page(), which shows the window on first use,
// switches to the page and returns its elements. State written after that call is not in the list
// already returned.
class ScreenAccessibility : public ::testing::Test {
 protected:
  ScreenAccessibility() {
    // As under a screen reader: the toolkit's controls fill in their own
    // roles only while assistive technology listens.
    QAccessible::setActive(true);
    // The language goes to the facade and to the scene's translator, because the expected rows are
    // the English texts.
    facade.write_ui_language(QStringLiteral("en"));
    facade.write_language_setting(QStringLiteral("en"));
    scene.translator.set_language(QStringLiteral("en"));
    // A build that names a download site shows Help's download entries.
    scene.engine.rootContext()->setContextProperty(QStringLiteral("download_page_address"),
                                                   QStringLiteral("https://korvaline.example/"));
  }
  // The active flag is global to the process, so it is switched off again for the tests that run
  // afterwards.
  ~ScreenAccessibility() override { QAccessible::setActive(false); }

  std::vector<A11yNode> page(const char* page_key, const char* item_name) {
    // Created on the first call only, after the test has filled the facade; later calls in the
    // same test reuse the window and change its page.
    if (!window) window = scene.show_main_window(facade);
    facade.write_current_page(QString::fromUtf8(page_key));
    // Work that the page change has put in the event queue must run before the item is looked up
    // and walked.
    QCoreApplication::processEvents();
    QQuickItem* item = find_item(window->contentItem(), QString::fromUtf8(item_name));
    // The failure is recorded and an empty list returned, so the caller goes on and its first
    // expected row fails as well.
    if (item == nullptr) {
      ADD_FAILURE() << "no " << item_name;
      return {};
    }
    return walk(*window, item);
  }

  // The scene shares ownership of the store, but the facade holds a bare pointer to it, so images
  // has to be declared before facade. Members are destroyed in reverse order: the window goes
  // first, then the scene, the facade and the fixture's share of the store.
  std::shared_ptr<models::ImageStore> images = std::make_shared<models::ImageStore>();
  facades::MainWindow facade{images.get()};
  test::QmlScene scene{images};
  std::unique_ptr<QQuickWindow> window;
};

TEST_F(ScreenAccessibility, SendPage) {
  facade.write_quick_guide_dismissed(true);
  facade.write_send_text(QStringLiteral("hello"));
  // The byte count is a separate write and has to fit the text by hand: hello takes 5 bytes, read
  // on the page as "Text data: 5 B".
  facade.write_send_text_bytes(5);
  facade.write_send_list_caption(QStringLiteral("Files added: 0"));
  // This single row gives the 1 in "Favorites (1)"; no nearby device is written, so the other tab
  // reads 0.
  facade.write_favorite_devices({device_row(QStringLiteral("favorite:a"), QStringLiteral("Study PC"),
                                            QStringLiteral("other"), QStringLiteral("Online"), true)});
  // A button and the caption inside it are two elements, which is why Clear and the add buttons
  // each need a button row and a text row. The text input has no name: its content is the value
  // and its placeholder the description.
  expect_in_order(page("send", "page_send"),
                  {
                      {kText, "Send"},
                      {kText, "Content"},
                      {kText, "Text (optional)"},
                      {kText, "Text data: 5 B"},
                      {kInput, "", "hello", {}, "Enter text to send…"},
                      {kText, "File"},
                      {kText, "Files added: 0"},
                      {kButton, "Clear", "", kPress},
                      {kText, "Clear"},
                      {kText, "Drop files here, or use the buttons below to add them"},
                      {kButton, "Add files", "", kPress},
                      {kImage, ""},
                      {kText, "Add files"},
                      {kButton, "Add folder", "", kPress},
                      {kImage, ""},
                      {kText, "Add folder"},
                      {kText, "You can also drop files into this list"},
                      {kText, "Device"},
                      {kText, "No device selected yet"},
                      {kText, "Favorites (1)"},
                      {kButton, "Favorites (1)", "", kPress},
                      {kText, "Nearby (0)"},
                      {kButton, "Nearby (0)", "", kPress},
                      // A favourite: its platform icon has no name.
                      {kImage, ""},
                      {kText, "Study PC"},
                      {kText, "Online"},
                  });
}

TEST_F(ScreenAccessibility, NearbyTab) {
  facade.write_quick_guide_dismissed(true);
  // The walk leaves hidden elements out, so the nearby tab must be the chosen one for its devices
  // to be read.
  facade.write_device_tab(QStringLiteral("nearby"));
  auto chosen = device_row(QStringLiteral("n1"), QStringLiteral("Kitchen laptop"),
                           QStringLiteral("windows_pc"), QString(), false);
  chosen.subtitle = QStringLiteral("192.168.1.20");
  // The selected card has a check mark besides its platform icon, so two unnamed images come
  // before Kitchen laptop and one before Phone.
  chosen.selected = true;
  facade.write_nearby_devices({chosen, device_row(QStringLiteral("n2"), QStringLiteral("Phone"),
                                                  QStringLiteral("android"), QString(), false)});
  // The page key stays send, but the walk is limited to the device card, so the rest of the send
  // page plays no part in the order.
  expect_in_order(page("send", "device_card"),
                  {
                      {kText, "Nearby (2)"},
                      {kButton, "Nearby (2)", "", kPress},
                      {kImage, ""},
                      {kText, "Search nearby"},
                      {kText, "Search again"},
                      {kImage, ""},
                      {kText, "Pairing-code send"},
                      {kText, "Temporary send"},
                      // The selected card: its check mark and platform icon have no name.
                      {kImage, ""},
                      {kImage, ""},
                      {kText, "Kitchen laptop"},
                      {kText, "192.168.1.20"},
                      {kImage, ""},
                      {kText, "Phone"},
                  });
}

// The rail: the brand, the entries' captions, the gap as an empty text, the
// slogan and the version line, a button named by the About title.
TEST_F(ScreenAccessibility, NavigationRail) {
  // The facade holds the bare number; the rail reads it as "Version 1.0.4".
  facade.write_app_version(QStringLiteral("1.0.4"));
  facade.write_about_title(QStringLiteral("About KorvaLine"));
  // The rail is not a page of its own. The key only settles which page is open beside it, and the
  // walk covers the rail alone.
  expect_in_order(page("send", "navRail"),
                  {
                      {kText, "Korva"},
                      {kText, "Line"},
                      {kText, "Send"},
                      {kText, "Receive"},
                      {kText, "History"},
                      {kText, "Help"},
                      {kText, "Settings"},
                      {kText, ""},
                      {kText, "The fastest file transfer tool"},
                      {kButton, "About KorvaLine", "", kPress},
                      {kText, "Version 1.0.4"},
                  });
}

TEST_F(ScreenAccessibility, ReceivePage) {
  // Selects the caption that says LAN receiving is running on this device.
  facade.write_lan_receive_running(true);
  // "Receive with a pairing code" appears three times, as a heading, as the button and as the
  // button's caption, and each row takes the next match. No request is written, so the count is 0
  // and the text for an empty list follows.
  expect_in_order(page("receive", "page_receive"),
                  {
                      {kText, "Receive"},
                      {kImage, ""},
                      {kText, "LAN receiving"},
                      {kText, "LAN receiving is running on this device"},
                      {kImage, ""},
                      {kText, "Receive with a pairing code"},
                      {kText, "After pairing, wait for a request and review its summary before accepting."},
                      {kButton, "Receive with a pairing code", "", kPress},
                      {kText, "Receive with a pairing code"},
                      {kText, "Pending requests · 0"},
                      {kText, "No tasks yet. Requests that need your approval will appear here."},
                  });
}

TEST_F(ScreenAccessibility, HelpPage) {
  // This test writes nothing to the facade, so the rows hold for its initial state with the
  // language and download address from the fixture.
  expect_in_order(page("help", "page_help"),
                  {
                      {kText, "Help"},
                      {kText, "1"},
                      {kText, "2"},
                      {kText, "3"},
                      {kText, "Why transfers are fast and secure"},
                      {kButton, "PC", "", kPress},
                      {kButton, "Linux", "", kPress},
                      {kButton, "macOS", "", kPress},
                  });
}

TEST_F(ScreenAccessibility, SettingsPage) {
  facade.write_tray_supported(true);
  // The facade takes keys while the pickers read captions: exit is expected as Exit, en as English
  // and the accent key blue as Misty Blue. Changing a caption therefore changes the rows below and
  // not these writes.
  facade.write_close_action(QStringLiteral("exit"));
  facade.write_device_name_input(QStringLiteral("Desk"));
  facade.write_receive_folder(QStringLiteral("/home/user/Downloads"));
  facade.write_accent_theme(QStringLiteral("blue"));
  // The inputs are listed with no actions because page_actions drops the focus action. Each picker
  // must offer the show-menu action and nothing else.
  expect_in_order(page("settings", "page_settings"),
                  {
                      {kText, "Settings"},
                      {kText, "Device"},
                      {kText, "Device name"},
                      {kText, "Name shown to other devices"},
                      {kInput, "Device name", "Desk"},
                      {kButton, "Confirm device name", "", kPress},
                      {kText, "My identity code"},
                      {kText, "Let nearby people find me"},
                      {kText, "Receive"},
                      {kText, "Receive folder"},
                      {kInput, "Receive folder", "/home/user/Downloads"},
                      {kButton, "Choose the folder for received files.", "", kPress},
                      {kButton, "Open", "", kPress},
                      {kText, "Theme"},
                      {kButton, "Light", "", kPress},
                      {kText, "Light"},
                      {kButton, "Dark", "", kPress},
                      {kButton, "System", "", kPress},
                      {kText, "Accent color"},
                      {kCombo, "Accent color", "Misty Blue", kExpand},
                      {kText, "Misty Blue"},
                      {kImage, ""},
                      {kText, "Language"},
                      // The pickers have no name; the shown choice is their
                      // value and their caption's text.
                      {kCombo, "", "English", kExpand},
                      {kText, "English"},
                      {kText, "When closing the window"},
                      {kCombo, "", "Exit", kExpand},
                      {kText, "Exit"},
                      {kText, "Custom relay servers"},
                      {kInput, "", "", {}, "Enter a relay server URL"},
                      {kButton, "Add", "", kPress},
                      {kImage, ""},
                      {kText, "Add"},
                      {kButton, "About KorvaLine", "", kPress},
                      {kText, "About KorvaLine"},
                  });
}

// The switches and the theme segments report no checked state; the
// switches report nothing at all.
TEST_F(ScreenAccessibility, SettingsSwitchesExposeNothing) {
  // Called only to open the window on the settings page; the returned elements are not used.
  page("settings", "page_settings");
  for (const char* name : {"lanSwitch", "autoAcceptSwitch", "notificationsSwitch"}) {
    QQuickItem* item = find_item(window->contentItem(), QString::fromUtf8(name));
    ASSERT_NE(item, nullptr) << name;
    // A null interface means that the switch does not exist for a screen reader. Giving a switch
    // an accessible role makes this fail, and the switch then needs a row in the settings test.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(item), nullptr) << name;
  }
}

// The pickers' expand action opens their lists, as a click does.
TEST_F(ScreenAccessibility, PickersExpand) {
  facade.write_tray_supported(true);
  page("settings", "page_settings");
  for (const char* name : {"languageSelector", "closeActionChoice"}) {
    QQuickItem* item = find_item(window->contentItem(), QString::fromUtf8(name));
    ASSERT_NE(item, nullptr) << name;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
    ASSERT_NE(iface, nullptr) << name;
    EXPECT_FALSE(iface->state().expanded) << name;
    // Runs the action by the name a screen reader would use, the same one the SettingsPage rows
    // expect of each picker.
    iface->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    // The queued events run before the state is read again, so the check sees the list once it has
    // had the chance to open.
    QCoreApplication::processEvents();
    EXPECT_TRUE(iface->state().expanded) << name;
    // Closes the list so that the next picker starts with none open. The popup is reached by
    // property and method name because the test uses no C++ type for it.
    QMetaObject::invokeMethod(item->property("popup").value<QObject*>(), "close");
  }
  // The accent picker is checked outside the loop because its list is not a popup property of the
  // picker: it is the accent_palette object held by the settings page, which has to be fetched
  // there to be closed.
  QQuickItem* accent = find_item(window->contentItem(), QStringLiteral("accentSelector"));
  ASSERT_NE(accent, nullptr);
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(accent);
  ASSERT_NE(iface, nullptr);
  EXPECT_FALSE(iface->state().expanded);
  iface->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  QCoreApplication::processEvents();
  EXPECT_TRUE(iface->state().expanded);
  // Closed as a press outside closes it, the palette is no longer expanded.
  QQuickItem* settings = find_item(window->contentItem(), QStringLiteral("settingsPage"));
  ASSERT_NE(settings, nullptr);
  auto* palette = settings->property("accent_palette").value<QObject*>();
  ASSERT_NE(palette, nullptr);
  QMetaObject::invokeMethod(palette, "close");
  QCoreApplication::processEvents();
  EXPECT_FALSE(iface->state().expanded);
}

// The send-now bar: its caption and summary are texts, the button is named
// by its label.
TEST_F(ScreenAccessibility, SendBar) {
  // No content is written, so the summary reads as the hint to add some, while the button still
  // has its press action.
  expect_in_order(page("send", "page_send_bar"),
                  {
                      {kText, "Action"},
                      {kText, "Add content before sending."},
                      {kButton, "Send now", "", kPress},
                      {kText, "Send now"},
                  });
}

// The tasks window with one sending job, expanded on its current item.
TEST(TasksWindowAccessibility, CardAndItem) {
  // This test has no fixture, so it switches accessibility on itself, before the window and its
  // controls are created, and sets the language on the scene's translator.
  QAccessible::setActive(true);
  auto images = std::make_shared<models::ImageStore>();
  test::QmlScene scene(images);
  scene.translator.set_language(QStringLiteral("en"));
  facades::TransferTasksWindow facade(images.get());
  models::TaskGroupRow task;
  task.job_key = QStringLiteral("send:1");
  task.direction = QStringLiteral("sent");
  task.peer_label = QStringLiteral("Study PC");
  task.summary = QStringLiteral("3 files");
  task.started_at = QStringLiteral("09:30");
  task.status_key = QStringLiteral("transferring");
  task.status_text = QStringLiteral("Transferring");
  // The card is expected to read this line, "Sending report.pdf".
  task.status_line = QStringLiteral("Sending report.pdf");
  task.method = QStringLiteral("P2P");
  task.show_progress = true;
  // A quarter, in step with the item's "1.0 MB / 4.0 MB". The bar itself exposes nothing, so the
  // number appears in no row.
  task.progress = 0.25;
  task.can_cancel = true;
  task.has_item_rows = true;
  // Must agree by hand with the single item written to sent_items below.
  task.item_row_count = 1;
  task.expanded = true;
  facade.write_tasks({task});
  models::TaskItemRow item;
  // The item carries its card's key, send:1, so both rows belong to the same job.
  item.job_key = task.job_key;
  item.kind = QStringLiteral("file");
  item.name = QStringLiteral("report.pdf");
  item.detail_text = QStringLiteral("1.0 MB / 4.0 MB");
  // The item's last row expects "Sending" and not this text, so the shown status is not a plain
  // copy of it.
  item.status_text = QStringLiteral("Transferring");
  item.task_state = QStringLiteral("transferring");
  item.progress = 0.25;
  // The card's direction is sent, so its item goes into the list of sent items.
  facade.write_sent_items({item});
  // The count and the has_tasks flag are written apart from the task list itself; the count gives
  // the 1 in "Transfers in progress · 1".
  facade.write_task_count(1);
  facade.write_has_tasks(true);
  // The test owns the window, and declaring it after the scene and the facade means it is
  // destroyed before the engine and the object it shows.
  std::unique_ptr<QQuickWindow> window(create_window(
      scene.engine, QStringLiteral("windows/TransferTasksWindow.qml"), &facade, "tasks window"));
  // The window is sized and shown and its events are run before the walk, because elements still
  // invisible would be left out.
  window->resize(680, 380);
  window->show();
  QCoreApplication::processEvents();
  // Using the content item as the page covers the whole window; the content item itself is not
  // among the elements.
  expect_in_order(walk(*window, window->contentItem()),
                  {
                      {kText, "Transfer tasks"},
                      {kText, "Transfers in progress · 1"},
                      // Each icon button's icon is an image without a name.
                      {kButton, "Hide the transfer task window.", "", kPress},
                      {kImage, ""},
                      // The card: its direction icon and method badge, texts
                      // and buttons; the progress bar exposes nothing, the
                      // spacer an empty text.
                      {kImage, ""},
                      {kImage, ""},
                      {kText, "Study PC"},
                      {kText, "3 files"},
                      {kText, "09:30"},
                      {kButton, "Collapse transfer details", "", kPress},
                      {kImage, ""},
                      {kButton, "Cancel this outgoing transfer.", "", kPress},
                      {kImage, ""},
                      {kText, "Sending report.pdf"},
                      {kText, ""},
                      // The item: its kind icon, name, detail and status.
                      {kImage, ""},
                      {kText, "report.pdf"},
                      {kText, "1.0 MB / 4.0 MB"},
                      {kText, "Sending"},
                  });
  // expect_in_order records a failure without ending the test, so this line is reached after a
  // mismatch too.
  QAccessible::setActive(false);
}

}  // namespace
}  // namespace korva::desktop::gui
