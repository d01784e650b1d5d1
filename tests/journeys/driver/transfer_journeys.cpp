// Two desktops on one network: one sends to the other found nearby, the
// other answers in its request window.

#include <QQuickItem>
#include <algorithm>
#include <vector>

#include "common.hpp"

namespace korva::journey {
namespace {

// Drops the document or folder and chooses the receiver found nearby.
void ready_to_send(Journey& j, const std::string& name) {
  main_window_up(j);
  j.act("drop " + name, [name] { drop_files(main_window(), {home_dir() / "Documents" / name}); });
  j.wait("it is listed",
         [name] { return visible_texts(main_window()).find(name) != std::string::npos; });
  open_nearby_tab(j);
  j.wait(
      "the receiver is found nearby", [] { return card_named(QStringLiteral("Receiver Desk")); },
      [] { return visible_texts(main_window()); }, 60s);
  j.wait("choose the receiver", [] {
    QQuickItem* card = card_named(QStringLiteral("Receiver Desk"));
    return card != nullptr && click(find_under(card, QStringLiteral("card_touch")));
  });
}

void send_file_to_receiver(Journey& j, const std::string& name) {
  ready_to_send(j, name);
  click_on(j, QStringLiteral("send_touch"));
}

void send_report_to_receiver(Journey& j) { send_file_to_receiver(j, "report.txt"); }

KORVA_JOURNEY("send-to-nearby") {
  send_report_to_receiver(j);
  status_says(j, QStringLiteral("发送成功"), 90s);
}

KORVA_JOURNEY("send-to-nearby-declined") {
  send_report_to_receiver(j);
  status_says(j, QStringLiteral("接收方拒绝"), 90s);
}

std::string tasks_window_texts() {
  return tasks_window() == nullptr ? std::string("(no tasks window)") : visible_texts(tasks_window());
}

void request_arrives(Journey& j) {
  main_window_up(j);
  // The tasks window is open when the request comes, so the refresh the
  // request brings reaches it.
  click_on(j, QStringLiteral("taskPointer"));
  j.wait("the tasks window is shown", [] {
    QQuickWindow* t = tasks_window();
    return t != nullptr && t->isExposed();
  });
  j.wait(
      "the request window asks", [] { return window_with(QStringLiteral("acceptButton")); },
      all_texts, 90s);
  j.check("it names the sender", [] {
    return visible_texts(window_with(QStringLiteral("acceptButton"))).find("Sender Desk") !=
           std::string::npos;
  }, [] { return visible_texts(window_with(QStringLiteral("acceptButton"))); });
  // The waiting request is a task to the status bar, as to the Receive
  // page's badge. It is answered here, not in the tasks window, which lists
  // no card for it and so counts none and says it has no tasks: no count
  // above an empty slot.
  j.wait("the status bar counts the request", [] {
    return text_of(main_window(), QStringLiteral("taskCaption")) == QStringLiteral("1 个任务") &&
           find_accessible(main_window(), QStringLiteral("1 个任务")) != nullptr;
  }, all_texts);
  j.wait(
      "the tasks window counts what it lists",
      [] {
        QQuickWindow* t = tasks_window();
        return t != nullptr && find_accessible(t, QStringLiteral("进行中的传输 · 0")) != nullptr &&
               find_accessible(t, QStringLiteral("暂无传输任务")) != nullptr &&
               find_visible(t, QStringLiteral("pendingCard")) == nullptr;
      },
      tasks_window_texts);
}

KORVA_JOURNEY("accept-request") {
  request_arrives(j);
  j.wait("accept", [] {
    return click(find_visible(window_with(QStringLiteral("acceptButton")), QStringLiteral("acceptButton")));
  });
  j.wait("the document arrives",
         [] { return read_text(home_dir() / "Inbox" / "report.txt") == "quarterly"; }, all_texts, 90s);
  stay_until_peer_ends(j);
}

// The texts of the task card sent to `peer`; empty while there is none.
std::string card_sent_to(const QString& peer) {
  QQuickItem* card = task_titled(peer);
  return card == nullptr ? std::string() : texts_under(card);
}

// Waits until the card sent to the receiver holds every one of `parts`,
// opening the tasks window while it is not shown.
void sent_card_holds(Journey& j, const std::string& what, std::vector<std::string> parts,
                     std::chrono::milliseconds limit) {
  const QString peer = QStringLiteral("Receiver Desk");
  j.wait(
      what,
      [peer, parts] {
        if (tasks_window() == nullptr) {
          click(find_visible(main_window(), QStringLiteral("taskPointer")));
          return false;
        }
        const std::string card = card_sent_to(peer);
        return std::all_of(parts.begin(), parts.end(),
                           [&](const std::string& p) { return card.find(p) != std::string::npos; });
      },
      [peer] { return status_line() + " / " + card_sent_to(peer); }, limit);
}

// While the send prepares its large file (a snapshot, then its digest), the
// card counts the file it was started with, not "0 of 0".
KORVA_JOURNEY("send-large-to-nearby-declined") {
  send_file_to_receiver(j, "big.iso");
  sent_card_holds(j, "the preparing card counts the file",
                  {"正在准备发送内容…", "共 1 个文件 · 已完成 0 个 · 还剩 1 个", "文件 1 个 · 共 1.0 GB"},
                  60s);
  status_says(j, QStringLiteral("接收方拒绝"), 120s);
}

// A folder of 1,000 files: the card counts 1,000 while it is sent and once
// it is done.
KORVA_JOURNEY("send-folder-to-nearby") {
  ready_to_send(j, "photos");
  // The send bar's files are every file that goes, as "Files added" counts
  // them once the folder is counted, not only those outside the folder.
  j.wait(
      "the list and the send bar count the same files",
      [] {
        return find_accessible_holding(main_window(), QStringLiteral("已添加 1000 个文件")) !=
                   nullptr &&
               text_of(main_window(), QStringLiteral("bar_summary"))
                   .contains(QStringLiteral("文件 1000 个，文件夹 1 个"));
      },
      [] { return visible_texts(main_window()); }, 60s);
  click_on(j, QStringLiteral("send_touch"));
  sent_card_holds(j, "the card counts all 1,000 files as sent",
                  {"共 1000 个项目 · 已完成 1000 个 · 还剩 0 个", "文件 1000 个 · 文件夹 1 个"}, 120s);
  status_says(j, QStringLiteral("发送成功"), 90s);
}

KORVA_JOURNEY("accept-folder") {
  request_arrives(j);
  j.wait("accept", [] {
    return click(find_visible(window_with(QStringLiteral("acceptButton")), QStringLiteral("acceptButton")));
  });
  j.wait(
      "the folder's last file arrives",
      [] { return read_text(home_dir() / "Inbox" / "photos" / "p999.jpg") == "999"; }, all_texts,
      120s);
  stay_until_peer_ends(j);
}

KORVA_JOURNEY("decline-request") {
  request_arrives(j);
  j.wait("decline", [] {
    return click(find_visible(window_with(QStringLiteral("acceptButton")), QStringLiteral("cancelButton")));
  });
  j.wait("the request window goes", [] { return window_with(QStringLiteral("acceptButton")) == nullptr; });
  stay_until_peer_ends(j);
}

}  // namespace
}  // namespace korva::journey
