// Receiving with a sender's pairing code, and giving up on it.

#include "common.hpp"

namespace korva::journey {
namespace {

QQuickItem* request_pairing_card() {
  for (int i = 0; i < 10; ++i) {
    QQuickItem* card = find_visible(w(), QStringLiteral("requestCard_%1").arg(i));
    if (card != nullptr && texts_under(card).find("AB3DEF7H") != std::string::npos) {
      return card;
    }
  }
  return nullptr;
}

// Types the code the journeys' sender offers into the receive page.
void receive_by_code(Journey& j) {
  main_window_up(j);
  go_to_page(j, QStringLiteral("receive"));
  click_on(j, QStringLiteral("pairingReceiveButton"));
  type_in_dialog(j, QStringLiteral("receivePairingCode"), QStringLiteral("ab3d-ef7h"));
  click_in_dialog(j, QStringLiteral("receivePairingCode"), QStringLiteral("confirmButton"));
}

KORVA_JOURNEY("pairing-receive-cancel") {
  receive_by_code(j);
  j.wait("the receive waits for its sender", [] { return request_pairing_card() != nullptr; },
         [] { return visible_texts(w()); });
  j.wait("cancel it", [] {
    QQuickItem* card = request_pairing_card();
    return card != nullptr && click(find_under(card, QStringLiteral("cancelButton")));
  });
  status_says(j, QStringLiteral("已取消配对码接收"));
  j.wait("the receive is gone", [] { return request_pairing_card() == nullptr; });
}

// Nobody offers the code: the notice says so while the receive page is
// still what the user looks at.
KORVA_JOURNEY("pairing-receive-unknown") {
  receive_by_code(j);
  j.wait(
      "the notice says the code is unknown",
      [] {
        return dialog_says(QStringLiteral("notice"), "message",
                           "配对码不存在或已过期，本次接收已取消。");
      },
      [] { return visible_texts(w()); }, 60s);
  click_in_dialog(j, QStringLiteral("notice"), QStringLiteral("okButton"));
  j.wait("no receive waits", [] { return request_pairing_card() == nullptr; });
}

// A sender elsewhere offers a file under the code: the desktop claims it,
// asks as for any request, and the file arrives.
KORVA_JOURNEY("pairing-receive") {
  receive_by_code(j);
  j.wait(
      "the request window asks", [] { return window_with(QStringLiteral("acceptButton")); },
      all_texts, 90s);
  j.wait(
      "it names the sender",
      [] {
        return visible_texts(window_with(QStringLiteral("acceptButton"))).find("Code Sender") !=
               std::string::npos;
      },
      all_texts);
  j.wait("accept", [] {
    return click(
        find_visible(window_with(QStringLiteral("acceptButton")), QStringLiteral("acceptButton")));
  });
  j.wait(
      "the file arrives",
      [] { return read_text(home_dir() / "Inbox" / "plan.txt") == "by pairing code"; }, all_texts,
      60s);
  j.wait(
      "the receive is no longer waiting", [] { return request_pairing_card() == nullptr; },
      [] { return visible_texts(w()); });
  go_to_page(j, QStringLiteral("history"));
  j.wait(
      "its entry says it came from the sender and succeeded",
      [] {
        const std::string entry = texts_under(find_visible(w(), QStringLiteral("entry_0")));
        return entry.find("plan.txt") != std::string::npos &&
               entry.find("Code Sender") != std::string::npos &&
               entry.find("成功") != std::string::npos;
      },
      [] { return visible_texts(w()); });
}

}  // namespace
}  // namespace korva::journey
