// Two desktops on one network: one sends to the other found nearby, the
// other answers in its request window.

#include <QQuickItem>

#include "common.hpp"

namespace korva::journey {
namespace {

void send_file_to_receiver(Journey& j, const std::string& name) {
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

void request_arrives(Journey& j) {
  main_window_up(j);
  j.wait(
      "the request window asks", [] { return window_with(QStringLiteral("acceptButton")); },
      all_texts, 90s);
  j.check("it names the sender", [] {
    return visible_texts(window_with(QStringLiteral("acceptButton"))).find("Sender Desk") !=
           std::string::npos;
  }, [] { return visible_texts(window_with(QStringLiteral("acceptButton"))); });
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

// A folder of 1,000 files: the card counts 1,000 while it is sent and once
// it is done.
KORVA_JOURNEY("send-folder-to-nearby") {
  send_file_to_receiver(j, "photos");
  const QString peer = QStringLiteral("Receiver Desk");
  j.wait(
      "the card counts all 1,000 files as sent",
      [peer] {
        if (tasks_window() == nullptr) {
          click(find_visible(main_window(), QStringLiteral("taskPointer")));
          return false;
        }
        const std::string card = card_sent_to(peer);
        return card.find("共 1000 个项目 · 已完成 1000 个 · 还剩 0 个") != std::string::npos &&
               card.find("文件 1000 个 · 文件夹 1 个") != std::string::npos;
      },
      [peer] { return status_line() + " / " + card_sent_to(peer); }, 120s);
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
