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

// Lists the document and types `note`, if any.
void list_document(Journey& j, const char* name, const QString& note) {
  main_window_up(j);
  lan_receive_up(j);
  j.act("drop a document", [name] { drop_files(w(), {document(name)}); });
  j.wait("the document is listed",
         [name] { return visible_texts(w()).find(name) != std::string::npos; });
  if (!note.isEmpty()) {
    j.wait("click into the text box",
           [] { return click(find_visible(w(), QStringLiteral("textInput"))); });
    j.act("type a note", [note] { type_text(w(), note); });
  }
}

// Makes a send code on the nearby tab, typed as `typed`.
void make_send_code(Journey& j, const QString& typed, const QString& code) {
  open_nearby_tab(j);
  click_on(j, QStringLiteral("pairing_send_touch"));
  type_in_dialog(j, QStringLiteral("sendPairingCode"), typed);
  click_in_dialog(j, QStringLiteral("sendPairingCode"), QStringLiteral("confirmButton"));
  j.wait("the code is offered nearby", [] { return offered_pairing_card() != nullptr; }, all_texts);
  // The document is listed already: the pairing waits for the send button,
  // not for files to be chosen.
  status_says(j, QStringLiteral("发送配对已创建：%1，点击“立即发送”开始发送").arg(code), 30s);
}

// Lists the document (and types `note`, if any), then offers them under a
// pairing code.
void offer_under_code(Journey& j, const char* name = "report.txt", const QString& note = {}) {
  list_document(j, name, note);
  make_send_code(j, QStringLiteral("qw34er"), QStringLiteral("QW34ER"));
}

KORVA_JOURNEY("send-by-pairing-code") {
  offer_under_code(j);
  click_on(j, QStringLiteral("send_touch"));
  status_says(j, QStringLiteral("发送成功"), 90s);
}

// A device found nearby is chosen first; the code made after it is what the
// send button sends to, as the status line says. The test checks where the
// document arrived.
KORVA_JOURNEY("send-code-over-a-chosen-nearby-device") {
  list_document(j, "report.txt", {});
  open_nearby_tab(j);
  const QString nearby = QStringLiteral("cli-recv1");
  j.wait("the receiver is found nearby", [nearby] { return card_named(nearby) != nullptr; },
         all_texts, 60s);
  j.wait("choose it", [nearby] {
    QQuickItem* card = card_named(nearby);
    return card != nullptr && click(find_under(card, QStringLiteral("card_touch")));
  });
  j.wait("it is chosen", [nearby] {
    return text_of(w(), QStringLiteral("target_line")) == nearby;
  }, all_texts);
  make_send_code(j, QStringLiteral("kv7send2"), QStringLiteral("KV7SEND2"));
  j.check("the code is chosen, not the device", [nearby] {
    QQuickItem* card = offered_pairing_card();
    return card != nullptr && card->property("selected").toBool() &&
           text_of(w(), QStringLiteral("target_line")) != nearby;
  }, all_texts);
  click_on(j, QStringLiteral("send_touch"));
  status_says(j, QStringLiteral("发送成功"), 90s);
}

// A note and a large document are on their way to the receiver when the
// user quits; the test checks what the desktop left on disk.
KORVA_JOURNEY("quit-while-sending-text") {
  offer_under_code(j, "big.bin", QStringLiteral("see you at nine"));
  click_on(j, QStringLiteral("send_touch"));
  j.wait("the document's data reaches the receiver", [] { return peer_told("data flows"); },
         all_texts, 120s);
  quit_and_cancel_tasks(j);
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
