/*
 * Opens a send pairing under a typed code and writes the plan its child reads later. The code is
 * checked against those already in use, then one key ties together the job, the target, the
 * pairing and the child. These records are stored before the child starts and taken out again if
 * it does not.
 */
#include "desktop/base/actions/send_pairing.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/util/unique_id.hpp"
#include "engine/cli/options.hpp"
#include "engine/common/process_values.hpp"

namespace korva::desktop {

namespace {

// A refused code is said on the status line; nothing is started.
ActionOutcome refused_code(std::string_view source) {
  ActionOutcome out;
  out.message = ui_message(source);
  return out;
}

std::string_view plan_word(ItemKind kind) {
  switch (kind) {
    case ItemKind::Text:
      return "text";
    case ItemKind::Image:
      return "image";
    case ItemKind::File:
    case ItemKind::Folder:
      break;
  }
  // A folder is written as "file" too; only text and images have words of their own.
  return "file";
}

}  // namespace

ActionOutcome create_send_pairing(AppState& state, std::string_view typed) {
  const std::string code = normalize_typed_code(typed);
  if (!is_pairing_code_input(code)) {
    return refused_code("配对码必须是 6–8 位大写英文字母 A–Z 或数字 0–9。");
  }
  // Looks at the pairings already open here, so two rooms are not opened under one code.
  for (const auto& [key, target] : state.nearby_targets) {
    if (target.pairing_code == code)
      return refused_code("这个配对码已在本机使用，请换一个配对码。");
  }
  bool reserved = state.settings.remote_receive_code.get() == code;
  // An identity code has 10 characters when well formed, but stored values are compared as they
  // stand, so a shorter one also blocks its code.
  for (const auto& [endpoint, favorite] : state.favorites) reserved |= favorite.code == code;
  if (reserved) {
    return refused_code("此码已被身份码占用，请换一个临时配对码。");
  }

  // The same key is used in the job, target and pairing maps and for the child, which lets the
  // failure path below remove the lot.
  const std::string key = "host:" + new_unique_id();
  TransferJob job;
  job.kind = JobKind::Host;
  job.row_key = key;
  job.pairing_code = code;
  job.peer_name = "配对码 " + code;
  // Arguments first: the bind port looks at the children running before it.
  auto args = host_child_args(state);
  state.jobs[key] = std::move(job);
  SendTarget target;
  target.key = key;
  target.name = "发送配对";
  target.platform = Platform::Windows;
  target.model = engine::common::bios_product_name();
  target.pairing_code = code;
  target.host_job_key = key;
  target.updated_at_ms = unix_time_millis();
  state.nearby_targets[key] = std::move(target);
  state.pairings[key] = SendPairing{code, key, false};
  // The code is made to be sent to: the send button goes there, whatever
  // was chosen before (its status line says so once the room is open).
  std::string chosen_before = std::exchange(state.selected_target_key, key);
  state.selected_page = "send";
  state.status = ui_message("正在创建发送配对 {0}…", {code});
  // The code is passed as a variable beside the argument list, not within it.
  if (!spawn_transfer_child(state, key, std::move(args), "创建发送配对",
                            {{engine::cli::kRoomCodeVar, code}})) {
    state.jobs.erase(key);
    state.nearby_targets.erase(key);
    state.pairings.erase(key);
    state.selected_target_key = std::move(chosen_before);
    return {};
  }
  ActionOutcome out;
  out.changed = true;
  return out;
}

std::string sender_plan_text(const std::vector<SendListItem>& items) {
  std::string plan;
  for (const auto& item : items) {
    plan += plan_word(item.kind);
    plan += '\t';
    // The encoding has no tab or line feed, so a path holding one cannot break a row. A text item
    // at "/tmp/a" becomes "text", a tab, "L3RtcC9h" and LF.
    plan += base64url_encode(path_to_utf8(item.path));
    plan += '\n';
  }
  plan += ".\n";
  return plan;
}

}  // namespace korva::desktop
