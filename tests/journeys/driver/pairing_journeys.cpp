// Receiving with a sender's pairing code, and giving up on it.

#include "common.hpp"

namespace korva::journey {
namespace {

QQuickWindow* w() { return main_window(); }

QQuickItem* pairing_card() {
  for (int i = 0; i < 10; ++i) {
    QQuickItem* card = find_visible(w(), QStringLiteral("requestCard_%1").arg(i));
    if (card != nullptr && texts_under(card).find("AB3DEF7H") != std::string::npos) {
      return card;
    }
  }
  return nullptr;
}

KORVA_JOURNEY("pairing-receive-cancel") {
  main_window_up(j);
  go_to_page(j, QStringLiteral("receive"));
  click_on(j, QStringLiteral("pairingReceiveButton"));
  type_in_dialog(j, QStringLiteral("receivePairingCode"), QStringLiteral("ab3d-ef7h"));
  click_in_dialog(j, QStringLiteral("receivePairingCode"), QStringLiteral("confirmButton"));
  j.wait("the receive waits for its sender", [] { return pairing_card() != nullptr; },
         [] { return visible_texts(w()); });
  j.wait("cancel it", [] {
    QQuickItem* card = pairing_card();
    return card != nullptr && click(find_under(card, QStringLiteral("cancelButton")));
  });
  status_says(j, QStringLiteral("已取消配对码接收"));
  j.wait("the receive is gone", [] { return pairing_card() == nullptr; });
}

}  // namespace
}  // namespace korva::journey
