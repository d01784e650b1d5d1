#include "desktop/base/send/failed_send.hpp"

#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

bool put_back_failed_send(AppState& state, const TransferJob& job) {
  if (!state.send_items.empty()) return false;
  bool any = false;
  for (const auto& item : job.send_items) {
    // Typed text was the text box's, written out for this send only.
    if (item.kind == ItemKind::Text) continue;
    state.send_items.push_back(item);
    any = true;
  }
  return any;
}

void mark_favorite_unreachable(AppState& state, std::string_view identity_code) {
  if (identity_code.empty()) return;
  for (auto& [endpoint, favorite] : state.favorites) {
    if (favorite.code == identity_code) favorite.ticket.reset();
  }
}

}  // namespace korva::desktop
