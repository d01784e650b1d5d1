/*
 * Adds a remote device by its identity code and explains how a listed device stands. An add passes
 * through refusals first, then marks the code as pending and starts the check; the dialog state
 * and the status texts carry the answer. The explanation joins the device's present state with the
 * newest matching history record.
 */
#include "desktop/base/actions/remote_devices.hpp"

#include <exception>

#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/workers/identity_workers.hpp"

namespace korva::desktop {

namespace {

// The last entry of the history that went to or came from this peer.
const HistoryRecord* last_exchange(const AppState& state, std::string_view code,
                                   std::string_view name) {
  // A record matches by code or by name. The empty code is left out because it would match any
  // record that has no peer code. On equal finish times the later entry in the list wins.
  const HistoryRecord* last = nullptr;
  for (const auto& record : state.history) {
    const bool ours = (!code.empty() && record.peer_code == code) || record.peer_name == name;
    if (ours && (!last || record.finished_at_ms >= last->finished_at_ms)) last = &record;
  }
  return last;
}

}  // namespace

void start_remote_device_check(AppState& state, std::string_view typed,
                               const IdentityCheckStarter& start) {
  auto& dialog = state.remote_dialogs;
  // The dialog is open while its add action runs; only the outcome closes it.
  dialog.add_remote_dialog_visible = true;
  ++dialog.revision;
  const std::string code = normalize_typed_code(typed);
  const auto answer = [&](std::string_view source) {
    state.status = ui_message(source);
    dialog.add_remote_status = ui_message(source);
  };
  // A refusal shows in the dialog and in the notice.
  const auto refuse = [&](std::string_view source) {
    state.receive_error = ui_message(source);
    dialog.add_remote_status = state.receive_error;
  };
  if (!is_identity_code(code)) return refuse("身份码必须为 10 位大写英文字母 A–Z 或数字 0–9。");
  // The stored code is normalised as well, so a difference in case or separators cannot hide that
  // it is this device's own.
  if (code == normalize_typed_code(state.settings.remote_receive_code.get())) {
    state.receive_error = {};
    return answer("不能添加本机身份码。");
  }
  for (const auto& [endpoint, favorite] : state.favorites) {
    if (favorite.code == code) {
      state.receive_error = {};
      return answer("此设备已在常用设备中。");
    }
  }
  if (state.remote_candidates.contains(code) || state.identity_checks_pending.contains(code)) {
    return answer("此身份码正在验证或已验证。");
  }
  state.receive_error = {};
  // Marked before the start, so a second press while the check runs is answered above instead of
  // starting another one.
  state.identity_checks_pending.insert(code);
  answer("正在验证身份码…");
  dialog.add_remote_checking = true;
  try {
    const std::string rendezvous = state.settings.send_rendezvous.get();
    // An empty std::function tests false, which selects the worker that reports to the event
    // queue.
    if (start) {
      start(rendezvous, code);
    } else {
      start_identity_code_check(rendezvous, code, state.ui_event_queue);
    }
  } catch (const std::exception&) {
    // Takes the mark back; otherwise a retry would be told that the code is still being verified.
    state.identity_checks_pending.erase(code);
    dialog.add_remote_checking = false;
    refuse("无法启动身份码验证，请重试。");
  }
}

bool explain_device_status(const AppState& state, std::string_view key, Message& notice) {
  constexpr std::string_view kFavorite = "favorite:";
  std::string_view status;
  std::string name;
  std::string code;
  if (key.starts_with(kFavorite)) {
    // Favourites are keyed by endpoint, so the prefix is cut off before the lookup; any other key
    // is looked up as it is among the nearby targets.
    const auto it = state.favorites.find(key.substr(kFavorite.size()));
    if (it == state.favorites.end()) return false;
    const FavoriteDevice& favorite = it->second;
    name = favorite.alias;
    code = favorite.code;
    // The first match wins: a favourite with a ticket counts as online even when its
    // changed-identity flag is set.
    status = favorite.ticket             ? "设备在线，可以发送。"
             : favorite.identity_changed ? "远端身份已变化，请重新配对。"
                                         : "设备当前离线，上线后即可发送。";
  } else {
    const auto it = state.nearby_targets.find(key);
    if (it == state.nearby_targets.end()) return false;
    name = it->second.name;
    // A pairing hosted here is tested before the ticket, since what it waits for is a receiver.
    // The code stays empty in this branch, so the history is searched by name alone.
    status = it->second.host_job_key ? "发送配对等待接收方连接。"
             : it->second.ticket     ? "设备在线，可以发送。"
                                     : "设备当前离线，上线后即可发送。";
  }
  const HistoryRecord* last = last_exchange(state, code, name);
  const std::string_view result = !last                ? "还没有与该设备的传输记录。"
                                  : last->succeeded() ? "最近一次传输已完成。"
                                  : last->declined()  ? "最近一次传输被对方拒绝。"
                                  : last->cancelled() ? "最近一次传输已取消。"
                                                      : "最近一次传输失败。";
  // Sentences of their own, and the entry's note as the history kept it.
  if (last && !last->succeeded() && !last->status_message.empty()) {
    notice = ui_message("{0}\n{1}\n{2}",
                        {std::string(status), std::string(result), last->status_message},
                        ArgsAre::ComposedTexts);
  } else {
    notice =
        ui_message("{0}\n{1}", {std::string(status), std::string(result)}, ArgsAre::SourceTexts);
  }
  return true;
}

}  // namespace korva::desktop
