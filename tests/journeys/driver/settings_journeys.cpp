// Every setting the settings page writes, changed there and found again
// after a restart: on the page and in the settings file.

#include <QQuickItem>
#include <cstdlib>

#include "common.hpp"

namespace korva::journey {
namespace {

bool switch_on(const char* name) {
  QQuickItem* item = find(w(), QString::fromLatin1(name));
  return item != nullptr && item->property("on").toBool();
}

void click_item(Journey& j, const QString& name) {
  j.wait("click " + utf8(name), [name] { return click(find_visible(w(), name)); });
}

// Clears a text field and types into it, as a user does.
void type_into(Journey& j, const QString& field, const QString& text) {
  click_item(j, field);
  j.act("select what the field holds", [] { key(w(), Qt::Key_A, Qt::ControlModifier); });
  j.act("type " + utf8(text), [text] { type_text(w(), text); });
}

struct Setting {
  const char* key;
  std::string value;
  // The user's steps on the settings page.
  std::function<void(Journey&)> change;
  // What the page shows for it after the restart.
  std::function<bool()> shown;
};

std::vector<Setting> table() {
  return {
      {"allowLanDiscovery", "false", [](Journey& j) { click_item(j, QStringLiteral("lanSwitch")); },
       [] { return !switch_on("lanSwitch"); }},
      {"autoAcceptRequests", "true",
       [](Journey& j) { click_item(j, QStringLiteral("autoAcceptSwitch")); },
       [] { return switch_on("autoAcceptSwitch"); }},
      {"notifications", "false",
       [](Journey& j) { click_item(j, QStringLiteral("notificationsSwitch")); },
       [] { return !switch_on("notificationsSwitch"); }},
      {"transferLogsEnabled", "true",
       [](Journey& j) {
         // The option shows after five clicks on the page title.
         for (int i = 0; i < 5; ++i) click_item(j, QStringLiteral("titleTouch"));
         click_item(j, QStringLiteral("logsSwitch"));
       },
       [] { return switch_on("logsSwitch"); }},
      {"theme", "dark", [](Journey& j) { click_item(j, QStringLiteral("segment_dark")); },
       [] {
         QQuickItem* dark = find(w(), QStringLiteral("segment_dark"));
         return dark != nullptr && dark->property("selected").toBool();
       }},
      {"accentTheme", "pine",
       [](Journey& j) {
         click_item(j, QStringLiteral("accentSelector"));
         click_item(j, QStringLiteral("entry_pine"));
       },
       [] {
         QQuickItem* box = find(w(), QStringLiteral("accentSelector"));
         QQuickItem* caption = box == nullptr ? nullptr : find_under(box, QStringLiteral("caption"));
         // The page speaks English after the restart (the language row).
         return caption != nullptr && caption->property("text").toString() == QStringLiteral("Pine Green");
       }},
      {"customRelays", "http://127.0.0.1:3340/",
       [](Journey& j) {
         type_into(j, QStringLiteral("relayField"), QStringLiteral("http://127.0.0.1:3340/"));
         click_item(j, QStringLiteral("addRelay"));
       },
       [] {
         QQuickItem* row = find(w(), QStringLiteral("relayRow_0"));
         QQuickItem* url = row == nullptr ? nullptr : find_under(row, QStringLiteral("relayUrl"));
         return url != nullptr && url->property("text").toString() == QStringLiteral("http://127.0.0.1:3340/");
       }},
      {"deviceName", "Journey Desk",
       [](Journey& j) {
         type_into(j, QStringLiteral("deviceNameField"), QStringLiteral("Journey Desk"));
         click_item(j, QStringLiteral("confirmName"));
       },
       [] { return text_of(w(), QStringLiteral("deviceNameField")) == QStringLiteral("Journey Desk"); }},
      {"recvOut", inbox().string(),
       [](Journey& j) {
         j.act("browse for a receive folder", [] {
           post([] { click(find_visible(w(), QStringLiteral("browseFolder"))); });
         });
         j.wait("the folder picker opens", [] { return picker_open(); });
         j.act("pick the inbox", [] { pick_in_picker({inbox()}); });
       },
       [] {
         return text_of(w(), QStringLiteral("folderField")) == QString::fromStdString(inbox().string());
       }},
      // Last: the page then speaks English.
      {"language", "en",
       [](Journey& j) {
         click_item(j, QStringLiteral("languageSelector"));
         j.wait("choose English", [] { return click(find_choice(w(), QStringLiteral("English"))); });
       },
       [] {
         QQuickItem* box = find(w(), QStringLiteral("languageSelector"));
         return box != nullptr && box->property("displayText").toString() == QStringLiteral("English");
       }},
  };
}

std::string file_value(const char* key) { return "\"" + setting(key) + "\""; }

// On the settings page, the receive folder "Chosen" in the home folder is
// picked with the page's Browse button in the real picker.
void pick_chosen_receive_folder(Journey& j) {
  go_to_page(j, QStringLiteral("settings"));
  j.wait("the settings page is shown", [] { return shown(w(), QStringLiteral("settingsPage")); });
  j.act("browse for a receive folder",
        [] { post([] { click(find_visible(w(), QStringLiteral("browseFolder"))); }); });
  j.wait("the folder picker opens", [] { return picker_open(); });
  j.act("pick the new folder", [] { pick_in_picker({home_dir() / "Chosen"}); });
}

// A receive folder picked on the page; the test then sends, and the file
// must land there, with no restart of the desktop.
KORVA_JOURNEY("receive-folder-picked") {
  main_window_up(j);
  pick_chosen_receive_folder(j);
  j.wait(
      "the file has arrived in the new folder",
      [] { return read_text(home_dir() / "Chosen" / "notes.txt") == "minutes"; }, all_texts,
      std::chrono::seconds(150));
}

// The same after a receive the desktop accepted: the file the test sends
// first arrives in the inbox, then a folder is picked, and the next file
// must land there.
KORVA_JOURNEY("folder-picked-after-a-receive") {
  main_window_up(j);
  j.wait(
      "the first file has arrived in the inbox",
      [] { return read_text(inbox() / "first.txt") == "first"; }, all_texts,
      std::chrono::seconds(150));
  pick_chosen_receive_folder(j);
  j.wait(
      "the next file has arrived in the new folder",
      [] { return read_text(home_dir() / "Chosen" / "notes.txt") == "minutes"; }, all_texts,
      std::chrono::seconds(150));
}

// After a receive the desktop accepted, the relay the test runs
// (KORVA_JOURNEY_RELAY_URL) is added on the settings page; the next file
// comes from a sender that reaches this desktop only through it.
KORVA_JOURNEY("relay-added-after-a-receive") {
  const char* relay = std::getenv("KORVA_JOURNEY_RELAY_URL");
  const QString url = QString::fromUtf8(relay == nullptr ? "" : relay);
  main_window_up(j);
  j.wait(
      "the first file has arrived in the inbox",
      [] { return read_text(inbox() / "first.txt") == "first"; }, all_texts,
      std::chrono::seconds(150));
  go_to_page(j, QStringLiteral("settings"));
  j.wait("the settings page is shown", [] { return shown(w(), QStringLiteral("settingsPage")); });
  // The tasks window came up with the receive: the main window takes the keys again.
  j.wait("click into the relay field", [] {
    w()->requestActivate();
    QQuickItem* field = find_visible(w(), QStringLiteral("relayField"));
    return click(field) && field->hasActiveFocus();
  });
  j.act("type the relay's address", [url] { type_text(w(), url); });
  click_item(j, QStringLiteral("addRelay"));
  j.wait(
      "the relay is listed",
      [url] {
        QQuickItem* row = find(w(), QStringLiteral("relayRow_0"));
        QQuickItem* shown = row == nullptr ? nullptr : find_under(row, QStringLiteral("relayUrl"));
        return shown != nullptr && shown->property("text").toString() == url;
      },
      all_texts);
  j.wait(
      "the file sent through the relay has arrived",
      [] { return read_text(inbox() / "notes.txt") == "minutes"; }, all_texts,
      std::chrono::seconds(150));
}

// While a large file arrives (the test sends it, slowed down), the device
// is renamed on the settings page; the test checks that the file arrives
// whole and that the receive service then runs under the new name.
KORVA_JOURNEY("rename-while-receiving") {
  const auto one_task = [] {
    return text_of(w(), QStringLiteral("taskCaption")) == QStringLiteral("1 个任务");
  };
  main_window_up(j);
  j.wait("a transfer runs", one_task, all_texts, 120s);
  go_to_page(j, QStringLiteral("settings"));
  j.wait("the settings page is shown", [] { return shown(w(), QStringLiteral("settingsPage")); });
  // The tasks window came up with the receive: the main window takes the keys again.
  j.wait("click into the name field", [] {
    w()->requestActivate();
    QQuickItem* field = find_visible(w(), QStringLiteral("deviceNameField"));
    return click(field) && field->hasActiveFocus();
  });
  j.act("select what the field holds", [] { key(w(), Qt::Key_A, Qt::ControlModifier); });
  j.act("type the new name", [] { type_text(w(), QStringLiteral("Renamed Desk")); });
  click_item(j, QStringLiteral("confirmName"));
  j.wait("the new name is saved", [] { return setting("deviceName") == "Renamed Desk"; },
         [] { return file_value("deviceName"); });
  j.check("the transfer still runs", one_task,
          [] { return status_line() + " / " + utf8(text_of(w(), QStringLiteral("taskCaption"))); });
  j.act("tell the test", [] { tell_peer("renamed while receiving"); });
  j.wait("the test has checked the file and the service", [] { return peer_told("checked"); },
         all_texts, 300s);
}

KORVA_JOURNEY("settings-change-each") {
  main_window_up(j);
  go_to_page(j, QStringLiteral("settings"));
  j.wait("the settings page is shown", [] { return shown(w(), QStringLiteral("settingsPage")); });
  for (const Setting& s : table()) {
    s.change(j);
    // Stored when changed, not only when the desktop quits.
    j.wait(std::string(s.key) + " is saved as " + s.value,
           [key = s.key, value = s.value] { return setting(key) == value; },
           [key = s.key] { return file_value(key); });
  }
}

KORVA_JOURNEY("settings-after-restart") {
  main_window_up(j);
  for (const Setting& s : table()) {
    j.check(std::string(s.key) + " is still " + s.value + " in the file",
            [key = s.key, value = s.value] { return setting(key) == value; },
            [key = s.key] { return file_value(key); });
  }
  go_to_page(j, QStringLiteral("settings"));
  j.wait("the settings page is shown", [] { return shown(w(), QStringLiteral("settingsPage")); });
  for (const Setting& s : table()) {
    j.wait(std::string("the page shows ") + s.key + " " + s.value, s.shown,
           [] { return visible_texts(w()); }, 3s);
  }
}

}  // namespace
}  // namespace korva::journey
