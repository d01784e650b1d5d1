/*
 * Turns a status into its Chinese source text through a table, and a state into one of four icon
 * keys through a switch.
 */
#include "desktop/base/records/task_status.hpp"

#include <array>
#include <utility>

namespace korva::desktop {

namespace {

// The lookup compares the status in each pair, so the order here is free; a status without a pair
// would read as empty text.
constexpr std::array<std::pair<TaskStatus, std::string_view>, 12> kStatusTexts{{
    {TaskStatus::WaitingForConnection, "等待连接"},
    {TaskStatus::WaitingForPeer, "等待对方接收"},
    {TaskStatus::WaitingForReceiver, "等待接收方确认"},
    {TaskStatus::AcceptedWaitingFiles, "已接受，等待文件"},
    {TaskStatus::Transferring, "传输中"},
    {TaskStatus::RelayTransferring, "中继传输中"},
    {TaskStatus::Cancelling, "正在取消…"},
    {TaskStatus::Done, "完成"},
    {TaskStatus::Failed, "失败"},
    {TaskStatus::Cancelled, "已取消"},
    {TaskStatus::ReceiverDeclined, "接收方拒绝"},
    {TaskStatus::Preparing, "正在准备发送内容…"},
}};

}  // namespace

std::string_view task_status_source_text(TaskStatus s) {
  for (const auto& [status, text] : kStatusTexts) {
    if (status == s) return text;
  }
  return {};
}

std::string_view task_state_icon_key(TaskState s) {
  switch (s) {
    case TaskState::Done:
      return "success";
    case TaskState::Failed:
    case TaskState::Declined:
      return "failed";
    case TaskState::Transferring:
    case TaskState::Cancelling:
      return "transferring";
    case TaskState::Waiting:
    case TaskState::AwaitingApproval:
    case TaskState::Cancelled:
      // A cancelled task shares the key of a waiting one and does not show as "failed".
      break;
  }
  return "waiting";
}

}  // namespace korva::desktop
