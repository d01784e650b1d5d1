// Sending under a pairing code made up on the send page: claimed by a
// receiver elsewhere, or closed again.

#include "common.hpp"

namespace korva::journey {
namespace {

// The nearby entry the pairing code is offered under.
QQuickItem* offered_pairing_card() {
  QQuickItem* strip = find_visible(w(), QStringLiteral("nearby_strip"));
  for (int i = 0; strip != nullptr && i < 20; ++i) {
    QQuickItem* card = find_under(strip, QStringLiteral("device_card_%1").arg(i));
    QQuickItem* close = card == nullptr ? nullptr : find_under(card, QStringLiteral("pairing_close_button"));
    if (close != nullptr && close->isVisible()) return card;
  }
  return nullptr;
}

void offer_under_code(Journey& j) {
  main_window_up(j);
  lan_receive_up(j);
  j.act("drop a document", [] { drop_files(w(), {home_dir() / "Documents" / "report.txt"}); });
  j.wait("the document is listed",
         [] { return visible_texts(w()).find("report.txt") != std::string::npos; });
  open_nearby_tab(j);
  click_on(j, QStringLiteral("pairing_send_touch"));
  type_in_dialog(j, QStringLiteral("sendPairingCode"), QStringLiteral("qw34er"));
  click_in_dialog(j, QStringLiteral("sendPairingCode"), QStringLiteral("confirmButton"));
  j.wait("the code is offered nearby", [] { return offered_pairing_card() != nullptr; }, all_texts);
  status_says(j, QStringLiteral("发送配对已创建：QW34ER，等待选择文件"), 30s);
}

KORVA_JOURNEY("send-by-pairing-code") {
  offer_under_code(j);
  click_on(j, QStringLiteral("send_touch"));
  status_says(j, QStringLiteral("发送成功"), 90s);
}

KORVA_JOURNEY("send-pairing-closed") {
  offer_under_code(j);
  j.wait("close it", [] {
    QQuickItem* card = offered_pairing_card();
    return card != nullptr && click(find_under(card, QStringLiteral("pairing_close_touch")));
  });
  j.wait("it is no longer offered", [] { return offered_pairing_card() == nullptr; });
  status_says(j, QStringLiteral("发送配对已关闭"));
}

}  // namespace
}  // namespace korva::journey
