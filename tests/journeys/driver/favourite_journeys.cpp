// A device elsewhere kept as a favourite: added by its identity code, named,
// renamed and unpinned on the send page's favourites tab.

#include <cstdlib>

#include "common.hpp"

namespace korva::journey {
namespace {

// Follows one favourite through the main window, checking changes against the cards on the tab,
// the messages shown and the stored setting. The stages depend on each other: each looks for the
// card under the name the previous stage left. The same dialog slot, kName, serves both the naming
// step when adding and the later rename, so its title tells the two apart.
const QString kAdd = QStringLiteral("addRemoteDevice");
const QString kName = QStringLiteral("renameDevice");

// What the settings file holds for the favourites, as the desktop writes it.
std::string stored_as(const std::string& alias) {
  // The comparison is on exact text, so field order and spacing count, and the alias is inserted
  // without JSON escaping. For "Studio PC" only the alias differs from the earlier value; code and
  // endpoint id must survive a rename.
  const char* id = std::getenv("KORVA_JOURNEY_PEER_ID");
  return R"([{"alias":")" + alias + R"(","code":"FAV7DESK23","endpoint_id":")" +
         (id != nullptr ? id : "") + R"("}])";
}

void stored(Journey& j, const std::string& wanted) {
  // Reads the file afresh on each poll, since the desktop may write it after the window has
  // already changed.
  j.wait(
      "the settings file holds " + wanted, [wanted] { return setting("favoriteDevices") == wanted; },
      [] { return setting("favoriteDevices"); });
}

// The card's "···" menu, then one of its entries.
void card_menu(Journey& j, const QString& card_name, const QString& entry) {
  // Two waits, because the entry can be found only once the click has opened the menu. The entry
  // is looked up from the window, not under the card.
  j.wait("open the menu of " + utf8(card_name), [card_name] {
    QQuickItem* card = favourite_card(card_name);
    return card != nullptr && click(find_under(card, QStringLiteral("more_touch")));
  });
  j.wait("choose " + utf8(entry), [entry] {
    QQuickItem* row = find_visible(w(), entry);
    return row != nullptr && click(find_under(row, QStringLiteral("menu_touch")));
  });
}

KORVA_JOURNEY("favourite-by-code") {
  main_window_up(j);
  open_favourites_tab(j);
  click_on(j, QStringLiteral("add_favorite_touch"));
  // Typed in lower case with a hyphen, while stored_as expects FAV7DESK23, so this also covers how
  // the code is normalised.
  type_in_dialog(j, kAdd, QStringLiteral("fav7-desk23"));
  click_in_dialog(j, kAdd, QStringLiteral("confirmButton"));

  // Verified: the naming step offers the device's own name, ready to confirm.
  j.wait(
      "the naming step asks", [] { return dialog_open(kName) && !dialog_open(kAdd); }, all_texts,
      30s);
  j.check("it is titled for adding", [] { return dialog_says(kName, "title", "添加常用设备"); },
          [] { return texts_under(find_visible(w(), kName)); });
  j.check("it offers the device's own name",
          [] { return dialog_says(kName, "field", "Desk Far Away"); });
  j.check("OK can be pressed at once", [] {
    QQuickItem* ok = in_dialog(kName, QStringLiteral("confirmButton"));
    return ok != nullptr && ok->property("active").toBool();
  });
  click_in_dialog(j, kName, QStringLiteral("confirmButton"));
  j.wait("the favourite is listed", [] { return favourite_card(QStringLiteral("Desk Far Away")); },
         favourites_shown);
  message_says(j, QStringLiteral("设备已添加到常用设备。"));
  stored(j, stored_as("Desk Far Away"));

  card_menu(j, QStringLiteral("Desk Far Away"), QStringLiteral("menu_rename"));
  j.wait("the rename dialog asks", [] { return dialog_says(kName, "title", "修改设备名称"); });
  type_in_dialog(j, kName, QStringLiteral("Studio PC"));
  click_in_dialog(j, kName, QStringLiteral("confirmButton"));
  // Both halves are needed: a rename that added a second card would satisfy the first alone.
  j.wait("it is listed under its new name", [] {
    return favourite_card(QStringLiteral("Studio PC")) != nullptr &&
           favourite_card(QStringLiteral("Desk Far Away")) == nullptr;
  }, favourites_shown);
  message_says(j, QStringLiteral("设备名称已更新。"));
  stored(j, stored_as("Studio PC"));

  card_menu(j, QStringLiteral("Studio PC"), QStringLiteral("menu_unpin"));
  j.wait("the question names it", [] {
    return texts_under(find_visible(w(), QStringLiteral("confirmFavorite"))).find("Studio PC") !=
           std::string::npos;
  }, all_texts);
  click_in_dialog(j, QStringLiteral("confirmFavorite"), QStringLiteral("confirmButton"));
  // favourite_card also gives null when the strip itself is not shown, so this holds whether the
  // tab drops just the card or the whole strip.
  j.wait("it is gone", [] { return favourite_card(QStringLiteral("Studio PC")) == nullptr; },
         favourites_shown);
  j.wait("the notice says it was deleted", [] { return dialog_says(QStringLiteral("notice"), "message", "设备已删除。"); },
         all_texts);
  click_in_dialog(j, QStringLiteral("notice"), QStringLiteral("okButton"));
  j.wait("the empty tab explains itself",
         [] { return shown(w(), QStringLiteral("remote_device_hint")); });
  // Removing the last favourite must leave an empty list; a missing key would read as empty text
  // and not match.
  stored(j, "[]");
}

}  // namespace
}  // namespace korva::journey
