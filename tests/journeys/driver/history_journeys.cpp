// The history page after real transfers: one desk sends a text with two
// pictures, a document, and a note it cancels before the receiver answers;
// then it opens entries, browses pictures, reveals a file, retries the
// cancelled send, deletes an entry and clears the rest.

#include <cstdlib>
#include <functional>
#include <sstream>

#include "common.hpp"

namespace korva::journey {
namespace {

bool has(const std::string& texts, const char* text) {
  return texts.find(text) != std::string::npos;
}

// Entries in the desktop's history file: one line each.
size_t history_lines() {
  std::istringstream lines(read_text(data_dir() / "history.tsv"));
  size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += line.empty() ? 0 : 1;
  return n;
}

std::string history_count_text() { return std::to_string(history_lines()) + " in the file"; }

void history_holds(Journey& j, size_t n, std::chrono::milliseconds limit = 60s) {
  j.wait(
      std::to_string(n) + " entries in the history file", [n] { return history_lines() == n; },
      [] { return history_count_text() + "; " + all_texts(); }, limit);
}

// What the stand-in file manager and opener were asked to do.
std::string launched_record() {
  const char* path = std::getenv("KORVA_JOURNEY_LAUNCHED");
  return path == nullptr ? std::string() : read_text(path);
}

const QString kReceiver = QStringLiteral("Receiver Desk");

void send_to_receiver(Journey& j) {
  open_nearby_tab(j);
  j.wait(
      "the receiver is found nearby", [] { return card_named(kReceiver) != nullptr; }, all_texts,
      60s);
  j.wait("choose the receiver", [] {
    QQuickItem* card = card_named(kReceiver);
    return card != nullptr && click(find_under(card, QStringLiteral("card_touch")));
  });
  j.wait(
      "the send button is ready",
      [] {
        QQuickItem* button = find_visible(w(), QStringLiteral("send_button"));
        return button != nullptr && button->property("enabled_look").toBool();
      },
      [] { return visible_texts(w()); });
  click_on(j, QStringLiteral("send_touch"));
}

// The tasks window's card whose job is in the state `status` (its state
// chip; the line under it may say how the devices are connected instead).
QQuickItem* task_card_in(const char* status) {
  QQuickWindow* tasks = window_with(QStringLiteral("taskList"));
  if (tasks == nullptr) return nullptr;
  const QString wanted = QString::fromUtf8(status);
  std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
    if (item->objectName() == QStringLiteral("taskCard") && item->isVisible()) {
      const auto* row = item->property("row").value<QObject*>();
      if (row != nullptr && row->property("status_text").toString() == wanted) return item;
    }
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = walk(child)) return found;
    }
    return nullptr;
  };
  return walk(tasks->contentItem());
}

// The entry card in the history list at `row` (0 is the newest).
QQuickItem* entry(int row) { return find_visible(w(), QStringLiteral("entry_%1").arg(row)); }

std::string entry_texts(int row) { return texts_under(entry(row)); }

// Open, and done opening: its height no longer moves.
bool entry_open(int row) {
  QQuickItem* e = entry(row);
  QQuickItem* details = e == nullptr ? nullptr : find_under(e, QStringLiteral("details"));
  return details != nullptr && details->isVisible() &&
         e->height() == e->property("target_height").toReal();
}

void click_in_entry(Journey& j, int row, const QString& name) {
  j.wait(
      "click " + utf8(name) + " of entry " + std::to_string(row),
      [row, name] {
        QQuickItem* e = entry(row);
        return e != nullptr && click(find_under(e, name));
      },
      [row] { return entry_texts(row); });
}

// Clicks a control of the image preview.
void in_preview(Journey& j, const QString& name) {
  j.wait("click " + utf8(name) + " in the preview", [name] {
    QQuickItem* slot = find_visible(w(), QStringLiteral("imagePreview"));
    QQuickItem* holder = slot == nullptr ? nullptr : find_under(slot, name);
    return holder != nullptr && click(find_under(holder, QStringLiteral("touch")));
  });
}

// What the window said about a picture that did not show.
std::string preview_seen() {
  return size_text(previewed()) + "; status: " + status_line() +
         "; message: " + texts_under(find_visible(w(), QStringLiteral("warningPanel")));
}

void preview_shows(Journey& j, QSize expected) {
  j.wait(
      "the preview shows the " + size_text(expected) + " picture",
      [expected] { return previewed() == expected; }, preview_seen);
}

void confirm_deletion(Journey& j) {
  j.wait("confirm the deletion", [] {
    QQuickItem* dialog = find_visible(w(), QStringLiteral("confirmHistoryDelete"));
    return dialog != nullptr && click(find_under(dialog, QStringLiteral("confirmButton")));
  });
}

std::string delete_label() {
  QQuickItem* button = find_visible(w(), QStringLiteral("deleteSelectedButton"));
  return button == nullptr ? std::string("(no button)")
                           : utf8(button->property("label").toString());
}

void click_manage_button(Journey& j, const QString& name) {
  j.wait("click " + utf8(name), [name] {
    QQuickItem* button = find_visible(w(), name);
    return button != nullptr && click(find_under(button, QStringLiteral("touch")));
  });
}

KORVA_JOURNEY("history-sender") {
  main_window_up(j);

  // A text and two pictures in one send.
  j.wait("click into the text box",
         [] { return click(find_visible(w(), QStringLiteral("textInput"))); });
  j.act("type a note", [] { type_text(w(), QStringLiteral("hello history")); });
  paste_with_keys(j, 40, 30);
  j.wait("the first picture is listed", [] { return shown(w(), QStringLiteral("image_thumb_0")); });
  paste_with_keys(j, 64, 20);
  j.wait("the second picture is listed",
         [] { return shown(w(), QStringLiteral("image_thumb_1")); });
  send_to_receiver(j);
  history_holds(j, 1);

  // A document.
  j.act("drop a document", [] { drop_files(w(), {document("report.txt")}); });
  send_to_receiver(j);
  history_holds(j, 2);

  // A note cancelled while the receiver has not answered.
  j.act("drop a note", [] { drop_files(w(), {document("notes.md")}); });
  send_to_receiver(j);
  j.wait(
      "the receiver's request window asks about the note",
      [] { return peer_told("asked about the note"); }, all_texts, 90s);
  j.wait(
      "the note waits for the receiver's answer: cancel it in the tasks window",
      [] {
        QQuickItem* card = task_card_in("等待接收方确认");
        return card != nullptr && click(find_under(card, QStringLiteral("cancelButton")));
      },
      all_texts, 60s);
  history_holds(j, 3);

  go_to_page(j, QStringLiteral("history"));
  j.wait(
      "three entries are listed, newest first",
      [] {
        return has(entry_texts(0), "notes.md") && has(entry_texts(0), "已取消") &&
               has(entry_texts(1), "report.txt") && has(entry_texts(2), "成功") &&
               entry(3) == nullptr;
      },
      [] { return visible_texts(w()); });

  // Two entries, one open at a time, each with its own details.
  click_in_entry(j, 2, QStringLiteral("detailsToggle"));
  j.wait(
      "the text entry shows its text and both pictures",
      [] {
        QQuickItem* e = entry(2);
        return entry_open(2) && has(entry_texts(2), "hello history") &&
               find_under(e, QStringLiteral("thumbHolder_1")) != nullptr;
      },
      [] { return entry_texts(2); });
  click_in_entry(j, 1, QStringLiteral("detailsToggle"));
  j.wait(
      "the document entry shows its file and the text entry closes",
      [] {
        return entry_open(1) && find_under(entry(1), QStringLiteral("fileItem")) != nullptr &&
               !has(entry_texts(1), "hello history") && !entry_open(2);
      },
      [] { return entry_texts(1) + " || " + entry_texts(2); });

  // Reveal the sent document in the file manager.
  j.wait("reveal the document", [] {
    QQuickItem* e = entry(1);
    QQuickItem* button = e == nullptr ? nullptr : find_under(e, QStringLiteral("revealButton"));
    return button != nullptr && click(find_under(button, QStringLiteral("touch")));
  });
  j.wait(
      "the file manager is asked to show the document itself",
      [] {
        const std::string asked = launched_record();
        return has(asked, "org.freedesktop.FileManager1.ShowItems") &&
               has(asked, ("file://" + document("report.txt").string()).c_str());
      },
      launched_record);

  // The pictures of the text entry, one after the other.
  click_in_entry(j, 2, QStringLiteral("detailsToggle"));
  j.wait(
      "the text entry is open again", [] { return entry_open(2); }, [] { return entry_texts(2); });
  j.wait("open the first picture", [] {
    QQuickItem* e = entry(2);
    QQuickItem* holder = e == nullptr ? nullptr : find_under(e, QStringLiteral("thumbHolder_0"));
    return holder != nullptr && click(holder);
  });
  preview_shows(j, QSize(40, 30));
  in_preview(j, QStringLiteral("nextButton"));
  preview_shows(j, QSize(64, 20));
  in_preview(j, QStringLiteral("nextButton"));
  preview_shows(j, QSize(40, 30));
  in_preview(j, QStringLiteral("previousButton"));
  preview_shows(j, QSize(64, 20));
  j.wait("close the preview", [] {
    QQuickItem* slot = find_visible(w(), QStringLiteral("imagePreview"));
    return slot != nullptr && click(find_under(slot, QStringLiteral("closeTouch")));
  });
  j.wait("the preview is closed", [] { return previewed().isEmpty(); });

  // Retry the cancelled note: it goes to the receiver again.
  click_in_entry(j, 0, QStringLiteral("retryButton"));
  history_holds(j, 4);
  go_to_page(j, QStringLiteral("history"));
  j.wait(
      "the retried note is the newest entry and it succeeded",
      [] { return has(entry_texts(0), "notes.md") && has(entry_texts(0), "成功"); },
      [] { return visible_texts(w()); });

  // Delete the cancelled entry alone.
  click_manage_button(j, QStringLiteral("manageToggle"));
  // Management opens with nothing selected; select all and none again, then
  // pick one.
  j.wait(
      "nothing is selected", [] { return delete_label() == "删除所选 (0)"; }, delete_label);
  click_manage_button(j, QStringLiteral("selectAllButton"));
  j.wait(
      "all four are selected", [] { return delete_label() == "删除所选 (4)"; }, delete_label);
  click_manage_button(j, QStringLiteral("selectAllButton"));
  j.wait(
      "none again", [] { return delete_label() == "删除所选 (0)"; }, delete_label);
  click_in_entry(j, 1, QStringLiteral("checkbox"));
  j.wait(
      "one is selected", [] { return delete_label() == "删除所选 (1)"; }, delete_label);
  click_manage_button(j, QStringLiteral("deleteSelectedButton"));
  confirm_deletion(j);
  history_holds(j, 3, 5s);
  j.wait(
      "the cancelled entry is gone from the list",
      [] {
        return !has(visible_texts(w()), "已取消") && entry(2) != nullptr && entry(3) == nullptr;
      },
      [] { return visible_texts(w()); });

  // Clear the rest.
  click_manage_button(j, QStringLiteral("clearAllButton"));
  confirm_deletion(j);
  history_holds(j, 0, 5s);
  j.wait(
      "the page says there is no history", [] { return shown(w(), QStringLiteral("emptyState")); },
      [] { return visible_texts(w()); });
}

// The receiving desk accepts the first two sends, leaves the third waiting
// until the sender withdraws it, and accepts the retry. It stays until the
// sender's journey has ended: quitting sooner could cut the retried send
// short before the sender has written its entry.
void accept_next(Journey& j, const std::string& what) {
  j.wait(
      what + ": the request window asks",
      [] { return window_with(QStringLiteral("acceptButton")); }, all_texts, 90s);
  j.wait(what + ": accept", [] {
    return click(
        find_visible(window_with(QStringLiteral("acceptButton")), QStringLiteral("acceptButton")));
  });
  j.wait(what + ": the request window goes",
         [] { return window_with(QStringLiteral("acceptButton")) == nullptr; });
}

KORVA_JOURNEY("history-receiver") {
  main_window_up(j);
  accept_next(j, "text and pictures");
  accept_next(j, "document");
  // The sender withdraws the note once this window has shown it.
  j.wait(
      "note: the request window asks", [] { return window_with(QStringLiteral("acceptButton")); },
      all_texts, 90s);
  j.act("tell the sender", [] { tell_peer("asked about the note"); });
  j.wait(
      "note: the sender withdraws it",
      [] { return window_with(QStringLiteral("acceptButton")) == nullptr; }, all_texts, 60s);
  accept_next(j, "retried note");
  j.wait(
      "the note arrives", [] { return read_text(home_dir() / "Inbox" / "notes.md") == "# notes"; },
      all_texts, 60s);
  stay_until_peer_ends(j);
}

}  // namespace
}  // namespace korva::journey
