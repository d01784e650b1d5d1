/*
 * Starts sends and receives from what the user chose and typed, cancels a code receive, and puts a
 * failed send back for another try. A send first settles its target, then checks the attachments,
 * then writes the typed text to a file; only then does the batch go to a new child or to the
 * waiting child of a send pairing. The attachments in the state are cleared only once the batch is
 * handed over, so a refusal leaves them for the user. A retry fills the same list and selection
 * again and tells the caller whether the target can be reached.
 */
#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "core/utf8.hpp"
#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/actions/send_pairing.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/history/history_items.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/send/attachments.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/util/unique_id.hpp"
#include "p2p/ticket.hpp"

namespace korva::desktop {

namespace {

constexpr std::string_view kFavoritePrefix = "favorite:";

// The id is 64 hexadecimal digits, that is 32 bytes, in either case.
bool is_hex_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

ActionOutcome refused(Message notice) {
  ActionOutcome out;
  out.notice = std::move(notice);
  return out;
}
ActionOutcome refused(std::string_view source) { return refused(ui_message(source)); }

// The typed text as a program-made file in "pending", sent first.
std::optional<Message> write_text_item(AppState& state, const std::string& text,
                                           std::vector<SendListItem>& items) {
  const auto dir = state.app_data_dir / "pending";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ui_message("无法创建临时目录：{0}", {ec.message()});
  const auto path =
      dir / fmt::format("text-{}-{}.txt", unix_time_millis(), new_unique_id());
  std::ofstream file(path, std::ios::binary);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the test, because buffered bytes may reach the disk only now and a full disk
  // would show up first here.
  file.close();
  if (!file) return ui_message("无法保存文本：{0}", {"write failed"});
  SendListItem item;
  item.path = path;
  item.kind = ItemKind::Text;
  item.program_made = true;
  item.id = state.next_send_item_id++;
  items.insert(items.begin(), std::move(item));
  return std::nullopt;
}

// The pairing's job takes the batch and a row; the plan goes to the child in
// one write. The pairing then leaves the device panel.
bool hand_batch_to_pairing(AppState& state, const std::string& key,
                           std::vector<SendListItem> items, const std::string& peer_name) {
  TransferJob& job = state.jobs.at(key);
  job.peer_name = peer_name;
  // Built before the items are moved into the job, which leaves the vector without them.
  std::string plan = sender_plan_text(items);
  job.send_items = std::move(items);
  put_batch_row(state, key);
  // The plan ends in "." and LF even for an empty list, so there is a character to remove.
  plan.pop_back();  // the control line adds the last LF
  if (!write_control_line(state, key, plan)) {
    job.error = ui_message("无法启动发送任务：写入发送计划失败。");
    // Nothing was handed over: as a send that failed to start, it leaves no
    // row that its ending pairing would never settle.
    std::erase_if(state.outgoing_tasks, [&](const TaskRow& r) { return r.row_key == job.row_key; });
    job.current_row_id.reset();
    job.placeholder_row_id.reset();
    stop_child_job(state, key);
    return false;
  }
  // From here on start_send_to_selected refuses this pairing, so its child gets one batch only.
  job.transfer_begun = true;
  state.nearby_targets.erase(key);
  if (state.selected_target_key == key) state.selected_target_key.clear();
  state.status = ui_message("等待接收方连接");
  return true;
}

}  // namespace

ActionOutcome start_send_to_selected(AppState& state, const std::string& typed_text) {
  // A reference into the state: handing a batch to a pairing may clear this string, so it is not
  // read after that.
  const std::string& key = state.selected_target_key;
  SendRoute route;
  std::string peer_name;
  // A send pairing's host child takes the batch on its standard input.
  std::string pairing_key;
  if (key.starts_with(kFavoritePrefix)) {
    const auto it = state.favorites.find(std::string_view(key).substr(kFavoritePrefix.size()));
    if (it == state.favorites.end()) return refused("常用设备已删除，请重新选择。");
    const FavoriteDevice& fav = it->second;
    if (!fav.ticket) {
      return refused(fav.identity_changed ? "远端身份已变化，请重新配对。"
                                          : "所选设备已离线，请稍后重试。");
    }
    // Both go to the child: the code by environment, the id as an option value.
    if (!is_identity_code_input(fav.code) || normalize_typed_code(fav.code) != fav.code ||
        !is_hex_id(fav.endpoint_id)) {
      return refused("常用设备信息无效，请重新添加。");
    }
    route.identity_code = fav.code;
    route.endpoint_id = fav.endpoint_id;
    peer_name = fav.alias;
  } else {
    const auto it = state.nearby_targets.find(key);
    if (it == state.nearby_targets.end()) {
      return refused("请先选择一个局域网设备或已创建的发送配对。");
    }
    if (it->second.host_job_key) {
      // Copied, because the target holding the original is erased during the hand-over.
      pairing_key = *it->second.host_job_key;
      const TransferJob* job = state.live_job(pairing_key);
      if (!job) return refused("发送配对已关闭，请重新创建。");
      const auto child = state.children.find(pairing_key);
      // The room must be open, no batch handed over yet, and the child still listed with an open
      // input; without these the plan would have no reader.
      if (!job->room_ready || job->transfer_begun || child == state.children.end() ||
          child->second.stdin_fd < 0) {
        return refused("发送配对尚未准备好，请稍后再试。");
      }
      // retry_history_entry looks for a code in the recorded peer name, so this wording matters
      // beyond the display.
      peer_name = "配对码 " + job->pairing_code;
    } else if (!it->second.ticket) {
      return refused("所选设备已离线，请重新选择设备。");
    } else {
      // A ticket from the local network must decode before it becomes argv.
      if (!is_safe_child_arg(*it->second.ticket) ||
          !p2p::endpoint_id_of_ticket(*it->second.ticket)) {
        return refused("所选设备的连接信息无效，请重新选择设备。");
      }
      route.ticket = it->second.ticket;
      peer_name = it->second.name;
    }
  }

  // Works on a copy, so a refusal halfway through leaves the user's list as it was.
  std::vector<SendListItem> items;
  for (const auto& item : state.send_items) {
    std::error_code ec;
    if (!std::filesystem::exists(item.path, ec)) {
      return refused(ui_message("文件不存在：{0}", {path_to_utf8(item.path)}));
    }
    // Paths are passed positionally: one that reads as an option is refused.
    if (!is_safe_child_arg(path_to_utf8(item.path))) {
      return refused(ui_message("无法发送该路径：{0}", {path_to_utf8(item.path)}));
    }
    items.push_back(item);
  }
  // Done after the path checks, so a missing attachment does not leave a text file behind.
  // Trimming only decides whether there is text; the file gets it as typed.
  if (!trim_unicode_whitespace(typed_text).empty()) {
    if (auto error = write_text_item(state, typed_text, items)) return refused(*error);
  }
  if (items.empty()) return refused("请先输入文本、粘贴图片或添加文件和文件夹。");

  if (!pairing_key.empty()) {
    if (!hand_batch_to_pairing(state, pairing_key, std::move(items), peer_name)) {
      return refused("无法启动发送任务：写入发送计划失败。");
    }
  } else {
    state.status = peer_message("正在连接 {0}", peer_name);
    // The empty outcome does not ask for the input to be cleared, and the state's own list is
    // still whole.
    if (!start_send_job(state, route, std::move(items), peer_name)) return {};
  }
  state.send_items.clear();
  state.status = peer_message("发送任务已启动：{0}", peer_name);
  ActionOutcome out;
  out.changed = true;
  out.clear_input = true;
  return out;
}

ActionOutcome start_code_receive(AppState& state, std::string_view typed) {
  const std::string code = normalize_typed_code(typed);
  // Accepts 6 to 8 characters after normalising: "ab-12 cd" becomes "AB12CD" and passes.
  if (!is_pairing_code_input(code)) return refused("配对码格式不正确，请输入 6 到 8 位字母或数字。");
  // Refused before a child starts: the child would write into the working
  // folder.
  if (trim_unicode_whitespace(state.settings.recv_out.get()).empty()) {
    return refused("接收目录不能为空。");
  }
  state.selected_page = "receive";
  const auto key = start_pairing_receive(state, code);
  // The page has already changed by now; a failed start adds no notice of its own here.
  if (!key) return {};
  state.jobs[*key].peer_name = fmt::format("配对码 {}", code);
  ActionOutcome out;
  out.changed = true;
  return out;
}

void cancel_code_receive(AppState& state, const std::string& job_key) {
  // The gate for all the rest: when the state has no such receive to forget, nothing is touched.
  if (!state.forget_pairing_receive(job_key)) return;
  TransferJob* job = state.find_job(job_key);
  if (job) {
    // A job that has already ended keeps its own result; only a live one is marked as cancelled.
    if (!job->ended()) job->error = ui_message("已取消配对码接收");
    job->verification_text.reset();
    apply_job_event(*job, job_event::Closed{});
  }
  // The request and the row go together with the job's child, so no question stays open for a
  // transfer that can no longer be answered.
  std::erase_if(state.pending_requests,
                [&](const IncomingRequest& r) { return r.job_key == job_key; });
  std::erase_if(state.incoming_tasks, [&](const TaskRow& r) { return r.row_key == job_key; });
  stop_child_job(state, job_key);
  state.status = ui_message("已取消配对码接收");
}

// Restores a sent entry that neither succeeded nor was declined. The result tells the caller what
// to put into the text field and whether to send at once; nothing is sent here.
RetryOutcome retry_history_entry(AppState& state, const std::string& id,
                                 std::string_view current_text) {
  RetryOutcome out;
  const auto it = std::find_if(state.history.begin(), state.history.end(),
                               [&](const HistoryRecord& r) { return r.id == id; });
  if (it == state.history.end()) return out;
  const HistoryRecord record = *it;
  if (!record.sent() || record.succeeded() || record.declined()) return out;
  // Drops an earlier wish to send when a pairing is ready, which could otherwise go off with the
  // restored content.
  state.send_when_pairing_ready = false;
  state.notice = {};
  // Restored content would mix with what is being written, so the current text and attachments
  // must be gone first.
  if (!trim_unicode_whitespace(current_text).empty() || !state.send_items.empty()) {
    out.action.notice = ui_message("请先发送或清空当前内容后再重试。");
    return out;
  }
  // Entries without stored items fall back to a list made from their names.
  const HistoryItems items =
      record.items.empty() ? HistoryItems(history_items_from_names(record)) : record.items;
  std::string text;
  std::vector<std::pair<std::filesystem::path, ItemKind>> kept;
  for (const auto& item : items) {
    const ItemKind kind = parse_item_kind(item.kind);
    if (kind == ItemKind::Text) {
      // Several texts become one with a blank line between them: "a" and "b" give "a", an empty
      // line, "b".
      if (!text.empty()) text += "\n\n";
      text += item.text;
      continue;
    }
    std::error_code ec;
    // Paths are checked in this pass and rows are built in the next, so one missing file ends the
    // retry before anything has been attached.
    if (item.path.empty() || !std::filesystem::exists(item.path, ec)) {
      out.action.notice = ui_message("历史文件 {0} 不存在，无法重试。", {item.name});
      return out;
    }
    kept.emplace_back(item.path, kind);
  }
  if (kept.empty() && trim_unicode_whitespace(text).empty()) {
    out.action.notice = ui_message("历史记录中没有可重试的内容。");
    return out;
  }
  std::vector<std::pair<std::string, uint64_t>> scans;
  for (const auto& [path, kind] : kept) {
    if (auto scan = build_attachment_row(state, path, kind, false)) {
      scans.emplace_back(path_to_utf8(scan->path), scan->entry_id);
    }
  }
  // The rows that need scanning are collected first and handed over in one call.
  if (!scans.empty()) start_folder_scan(state.ui_event_queue, scans);
  state.selected_page = "send";
  out.restored = true;
  out.send_text = text;

  // A pairing code belongs to a room that must be opened again, so the code goes back for the user
  // to confirm and send_now is left unset.
  if (std::string code = pairing_code_from_label(record.peer_name); !code.empty()) {
    state.selected_target_key.clear();
    out.pairing_code = std::move(code);
    state.status = ui_message("已恢复发送内容，请确认配对码后继续。");
    return out;
  }
  bool reachable = false;
  state.selected_target_key.clear();
  for (const auto& [endpoint, fav] : state.favorites) {
    // The first favourite with the same name or code is taken. An empty recorded code is not
    // compared, as it would match a favourite without one.
    if (fav.alias == record.peer_name || (!record.peer_code.empty() && fav.code == record.peer_code)) {
      state.selected_target_key = "favorite:" + endpoint;
      // An offline favourite is still selected, which also skips the nearby search below; the
      // content then waits and send_now is false.
      reachable = fav.ticket && !fav.identity_changed;
      break;
    }
  }
  if (state.selected_target_key.empty()) {
    for (const auto& [key, target] : state.nearby_targets) {
      // Nearby targets are matched by name only, and just those with a ticket or a hosted pairing,
      // so a match here can be sent to.
      if (target.name == record.peer_name && (target.ticket || target.host_job_key)) {
        state.selected_target_key = key;
        reachable = true;
        break;
      }
    }
  }
  out.send_now = reachable;
  if (!reachable) set_status_message(state, ui_message("发送内容已恢复，请选择设备后重试。"));
  return out;
}

}  // namespace korva::desktop
