// Two desktops on one network: one sends to the other found nearby, the
// other answers in its request window.

#include "common.hpp"

namespace korva::journey {
namespace {

void send_report_to_receiver(Journey& j) {
  main_window_up(j);
  j.act("drop a document", [] {
    drop_files(main_window(), {home_dir() / "Documents" / "report.txt"});
  });
  j.wait("the document is listed",
         [] { return visible_texts(main_window()).find("report.txt") != std::string::npos; });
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
