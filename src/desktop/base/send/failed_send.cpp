/*
 * Brings a failed send back to the send page from the job's items. Files, folders and pictures go
 * through add_send_list_item into the list, while typed text is read from its files and merged
 * into the text box. A favourite that was not reached loses its ticket.
 */
#include "desktop/base/send/failed_send.hpp"

#include "core/utf8.hpp"
#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/records/job_helpers.hpp"
#include "desktop/base/send/attachments.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {

bool put_back_failed_send(AppState& state, const TransferJob& job) {
  if (!state.send_items.empty()) return false;
  bool any = false;
  for (const auto& item : job.send_items) {
    // Typed text was the text box's, written out for this send only. An
    // entry keeps its id, so a folder scan still under way reports to it.
    if (item.kind == ItemKind::Text) continue;
    // The call stands left of `any` so that it runs for each item; the other way round, adding
    // would stop after the first success.
    any = add_send_list_item(state.send_items, state.next_send_item_id, item) != nullptr || any;
  }
  return any;
}

std::string text_with_failed_send(std::string_view sent, std::string_view typed_since) {
  // Text equal to what was sent is not appended, so it does not appear twice.
  if (trim_unicode_whitespace(typed_since).empty() || typed_since == sent) return std::string(sent);
  std::string text(sent);
  // "a" and "b" give "a\nb", and so do "a\n" and "b".
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += typed_since;
  return text;
}

void put_back_failed_text(DesktopShell& shell, const TransferJob& job) {
  std::string sent;
  for (const auto& item : job.send_items) {
    if (item.kind != ItemKind::Text || !item.program_made) continue;
    const auto text = read_item_text(item.path);
    if (!text || text->empty()) continue;
    if (!sent.empty()) sent += "\n\n";
    sent += *text;
  }
  // When no text could be read, the text box stays untouched.
  if (sent.empty()) return;
  shell.set_send_text(text_with_failed_send(sent, shell.send_text()));
}

void mark_favorite_unreachable(AppState& state, std::string_view identity_code) {
  if (identity_code.empty()) return;
  for (auto& [endpoint, favorite] : state.favorites) {
    if (favorite.code == identity_code) favorite.ticket.reset();
  }
}

}  // namespace korva::desktop
