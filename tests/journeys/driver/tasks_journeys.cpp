// The desktop receives from senders elsewhere: the tasks window with a
// running and a finished task, and quitting while a transfer runs.

#include <QQuickItem>
#include <QTest>
#include <memory>

#include "common.hpp"

namespace korva::journey {
namespace {

// The card of the task whose sender calls itself `sender`.
QQuickItem* task_from(const QString& sender) { return task_titled(sender); }

std::string tasks_shown() { return status_line() + " / " + visible_texts(tasks_window()); }

void click_on_task(Journey& j, const QString& sender, const QString& control) {
  j.wait("click " + utf8(control) + " of the task from " + utf8(sender), [sender, control] {
    QQuickItem* card = task_from(sender);
    return card != nullptr && click(find_under(card, control));
  }, tasks_shown);
}

const QString kBig = QStringLiteral("Big Sender");

// The history page's entry of the large receive says its partial is kept
// for a resume, on screen and to assistive technology.
void entry_says_partial_kept(Journey& j) {
  go_to_page(j, QStringLiteral("history"));
  j.wait(
      "the entry says its partial is kept",
      [] {
        return find_accessible_holding(w(), QStringLiteral("（已保留未完成的部分，可稍后续传）")) !=
               nullptr;
      },
      [] { return visible_texts(w()); }, 30s);
}
const QString kSmall = QStringLiteral("Small Sender");

// What the desktop asked xdg-open and gdbus to do (stand-ins write it down).
std::string launched_by_stand_ins() { return read_text(home_dir().parent_path() / "launched.txt"); }

void large_file_arriving(Journey& j) {
  j.wait(
      "the large file is arriving",
      [] {
        // Without running tasks the window hides itself after a while.
        if (tasks_window() == nullptr) {
          click(find_visible(main_window(), QStringLiteral("taskPointer")));
          return false;
        }
        QQuickItem* card = task_from(kBig);
        return card != nullptr && card->property("transferring").toBool();
      },
      tasks_shown, 90s);
}

KORVA_JOURNEY("tasks-window") {
  main_window_up(j);
  j.wait(
      "the small file has arrived", [] { return read_text(inbox() / "notes.txt") == "minutes"; },
      all_texts, 90s);
  click_on(j, QStringLiteral("taskPointer"));
  // Shown, and done sliding in (while it slides it may be any size).
  j.wait("the tasks window is shown", [] {
    QQuickWindow* w = tasks_window();
    return w != nullptr && w->isExposed() && w->minimumWidth() >= 640;
  });
  // The finished receive, before the next one starts: its file is shown
  // selected in its folder.
  click_on_task(j, kSmall, QStringLiteral("openLocationButton"));
  j.wait(
      "the file manager is asked to show the file",
      [] {
        return launched_by_stand_ins().find("org.freedesktop.FileManager1.ShowItems ['file://" +
                               (inbox() / "notes.txt").string() + "']") != std::string::npos;
      },
      launched_by_stand_ins);

  // Dragging the lower right corner 120 px right and 90 px down.
  auto before = std::make_shared<QSize>();
  j.wait("drag the window's corner", [before] {
    QQuickWindow* w = tasks_window();
    QQuickItem* corner = find_visible(w, QStringLiteral("resize_bottomRight"));
    if (corner == nullptr || w->width() < 640) return false;
    *before = w->size();
    const QPoint from = corner->mapToScene(QPointF(corner->width() / 2, corner->height() / 2)).toPoint();
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(w, from + QPoint(120, 90));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, from + QPoint(120, 90));
    return true;
  });
  j.wait(
      "the window is larger by as much",
      [before] {
        QQuickWindow* w = tasks_window();
        return w != nullptr && w->size() == *before + QSize(120, 90);
      },
      [before] {
        const QSize now = tasks_window() != nullptr ? tasks_window()->size() : QSize();
        return std::to_string(before->width()) + "x" + std::to_string(before->height()) + " -> " +
               std::to_string(now.width()) + "x" + std::to_string(now.height());
      });
  j.check("the list follows", [] {
    QQuickItem* list = find_visible(tasks_window(), QStringLiteral("body"));
    return list != nullptr && list->width() >= 680 + 120 - 48;
  });

  large_file_arriving(j);

  click_on_task(j, kBig, QStringLiteral("detailsToggle"));
  j.wait(
      "its item is listed",
      [] {
        QQuickItem* card = task_from(kBig);
        QQuickItem* items = card == nullptr ? nullptr : find_under(card, QStringLiteral("itemList"));
        return items != nullptr && items->isVisible() &&
               texts_under(items).find("payload.bin") != std::string::npos;
      },
      tasks_shown);

  // Cancelled, it says so while it stops, then leaves the list.
  click_on_task(j, kBig, QStringLiteral("cancelButton"));
  j.wait(
      "it is being cancelled",
      [] {
        QQuickItem* card = task_from(kBig);
        return card == nullptr || texts_under(card).find("正在取消…") != std::string::npos;
      },
      tasks_shown);
  j.wait("it is gone", [] { return task_from(kBig) == nullptr; }, tasks_shown, 30s);
  message_says(j, QStringLiteral("接收已取消"));
  // The cancelled child has ended by itself (it tells the sender first):
  // only then does the receive service start again.
  status_says(j, QStringLiteral("局域网接收已就绪"), 60s);
  entry_says_partial_kept(j);
}

KORVA_JOURNEY("quit-while-receiving") {
  main_window_up(j);
  j.wait(
      "a transfer runs",
      [] { return text_of(main_window(), QStringLiteral("taskCaption")) == QStringLiteral("1 个任务"); },
      all_texts, 90s);
  // Once the receive has something to resume from.
  j.wait("a checkpoint is on disk", [] { return peer_told("checkpoint on disk"); }, all_texts, 120s);
  quit_and_cancel_tasks(j);
}

// Started again after a quit while the large file arrived: its entry, read
// back from the file, says so too.
KORVA_JOURNEY("kept-partial-after-restart") {
  main_window_up(j);
  entry_says_partial_kept(j);
}

// The sender cancels the large receive part-way: the desktop says it was
// the sender, the task ends, and the receive service takes the next send.
KORVA_JOURNEY("sender-cancels-a-receive") {
  main_window_up(j);
  // The send reaches the desktop once its code is registered.
  message_says(j, QStringLiteral("发送方已取消发送"), 120s);
  j.wait(
      "no task runs",
      [] { return text_of(main_window(), QStringLiteral("taskCaption")) == QStringLiteral("无任务"); },
      all_texts, 30s);
  j.wait(
      "the next file arrives", [] { return read_text(inbox() / "notes.txt") == "minutes"; },
      all_texts, 90s);
}

// The receive service takes a send on its own (automatic acceptance); the
// test listens for the notification on the session bus and says when it
// came.
KORVA_JOURNEY("receive-service-notifies") {
  main_window_up(j);
  j.wait(
      "the file has arrived", [] { return read_text(inbox() / "notes.txt") == "minutes"; },
      all_texts, 120s);
  j.wait("the test has heard the notification", [] { return peer_told("notified"); }, all_texts,
         90s);
}

// The texts of the request window while it asks; empty while it does not.
std::string request_asks() {
  QQuickWindow* ask = window_with(QStringLiteral("acceptButton"));
  return ask == nullptr || !ask->isVisible() ? std::string() : visible_texts(ask);
}

// A request is on screen when its sender is killed; the next sender's
// request takes its place once the first one's connection has timed out,
// and Accept takes what the screen shows.
KORVA_JOURNEY("a-gone-senders-request-gives-way") {
  main_window_up(j);
  j.wait(
      "the first sender's request is shown",
      [] { return request_asks().find("Gone Sender") != std::string::npos; }, all_texts, 120s);
  j.act("tell the test", [] { tell_peer("first request shown"); });
  j.wait(
      "the next sender's request takes its place",
      [] {
        const std::string asks = request_asks();
        return asks.find("Second Sender") != std::string::npos &&
               asks.find("Gone Sender") == std::string::npos;
      },
      all_texts, 150s);
  j.wait("accept", [] {
    return click(find_visible(window_with(QStringLiteral("acceptButton")), QStringLiteral("acceptButton")));
  });
  j.wait(
      "what was shown arrives",
      [] {
        std::error_code ec;
        return std::filesystem::file_size(inbox() / "r3.bin", ec) == 3'000'000;
      },
      all_texts, 90s);
  j.wait("the test has seen the sender end", [] { return peer_told("sender ended"); }, all_texts,
         90s);
}

// A desktop that receives until the test ends it abruptly.
KORVA_JOURNEY("receive-until-killed") {
  main_window_up(j);
  j.wait("the test ends this desktop", [] { return false; }, nullptr, 280s);
}

const QString kGone = QStringLiteral("Receiver Desk");

bool favourite_reads(const char* state) {
  QQuickItem* card = favourite_card(kGone);
  QQuickItem* status = card == nullptr ? nullptr : find_under(card, QStringLiteral("status_text"));
  return status != nullptr && status->property("text").toString() == QString::fromUtf8(state);
}

// A favourite whose desktop has quit since it was last seen online: the
// send fails, and the card says why while the favourite turns offline; the
// document stays on the send list, the note comes back into the text box
// ahead of what was typed since, and the history entry says why too.
KORVA_JOURNEY("send-to-a-desktop-that-quit") {
  const std::string why = "无法连接到接收方，对方可能已离线。";
  const QString note = QStringLiteral("see you at nine");
  const QString since = QStringLiteral("bring the map");
  main_window_up(j);
  open_favourites_tab(j);
  j.wait("the favourite reads online", [] { return favourite_reads("在线"); }, favourites_shown,
         120s);
  j.act("drop a document", [] { drop_files(w(), {document("report.txt")}); });
  j.wait("the document is listed",
         [] { return visible_texts(w()).find("report.txt") != std::string::npos; });
  j.wait("click into the text box", [] { return click(find_visible(w(), QStringLiteral("textInput"))); });
  j.act("type a note", [note] { type_text(w(), note); });
  j.act("tell the test", [] { tell_peer("favourite online"); });
  j.wait("the other desktop has quit", [] { return peer_told("receiver quit"); }, nullptr, 60s);
  j.wait("choose the favourite", [] {
    QQuickItem* card = favourite_card(kGone);
    return card != nullptr && click(find_under(card, QStringLiteral("card_touch")));
  });
  click_on(j, QStringLiteral("send_touch"));
  // Before or after the send's end: either way nothing typed is lost.
  // The tasks window came up with the send: the main window takes the keys again.
  j.wait("click into the text box", [] {
    w()->requestActivate();
    QQuickItem* box = find_visible(w(), QStringLiteral("textInput"));
    return click(box) && box->hasActiveFocus();
  });
  j.act("type more at its end", [since] {
    key(w(), Qt::Key_End, Qt::ControlModifier);
    type_text(w(), since);
  });
  j.wait(
      "the card says why, and the favourite reads offline",
      [why] {
        QQuickItem* card = task_from(kGone);
        return card != nullptr && texts_under(card).find(why) != std::string::npos &&
               favourite_reads("离线");
      },
      [] { return tasks_shown() + " / " + favourites_shown(); }, 90s);
  j.wait(
      "the note is back in the text box, and what was typed since",
      [note, since] {
        const QString text = text_of(w(), QStringLiteral("textInput"));
        return text.contains(note) && text.contains(since);
      },
      [] { return utf8(text_of(w(), QStringLiteral("textInput"))); });
  j.check(
      "the send list still holds the document",
      [] {
        return texts_under(find_visible(w(), QStringLiteral("send_list"))).find("report.txt") !=
               std::string::npos;
      },
      [] { return visible_texts(w()); });
  go_to_page(j, QStringLiteral("history"));
  j.wait(
      "the history entry says why",
      [why] {
        return texts_under(find_visible(w(), QStringLiteral("entry_0"))).find(why) !=
               std::string::npos;
      },
      [] { return visible_texts(w()); });
}

}  // namespace
}  // namespace korva::journey
