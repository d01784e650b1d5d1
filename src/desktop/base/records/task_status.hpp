#pragma once

#include <cstdint>
#include <string_view>

namespace korva::desktop {

// How a task reads to the windows: the one view of a job's state, made from
// its record's phase and outcome (`record_card_state`), and of a row's, made
// from its item's state and its job's record (`row_status`). The windows
// decide by it, never by a text.
enum class TaskState : uint8_t {
  Waiting,  // not started, or waiting for something other than approval
  AwaitingApproval,
  Transferring,  // moving bytes (the relay forms included)
  Cancelling,
  Done,
  Failed,
  Cancelled,
  Declined,
};
constexpr bool is_final(TaskState s) {
  return s == TaskState::Done || s == TaskState::Failed || s == TaskState::Cancelled ||
         s == TaskState::Declined;
}

// "failed", "transferring", "success" or "waiting": the key the task cards
// pick their icon and colours by.
std::string_view task_state_icon_key(TaskState s);

// How far a task row's item is: its own progress only. Whatever it waits
// for while unfinished is its job's state, which its record holds.
enum class ItemState : uint8_t { Unfinished, Done, Failed, Cancelled, Declined };
constexpr bool is_final(ItemState s) { return s != ItemState::Unfinished; }

// A task's state in the closer words a card and the row of the item under
// way say it in, made from the job's record (`job_status`) and, for a row,
// its item's state (`row_status`); never stored. The windows show the
// Chinese source text of a status (translated at the edge) and read its
// state; nothing compares those texts.
enum class TaskStatus : uint8_t {
  WaitingForConnection,  // "等待连接"
  WaitingForPeer,        // "等待对方接收"
  WaitingForReceiver,    // "等待接收方确认"
  AcceptedWaitingFiles,  // "已接受，等待文件"
  Transferring,          // "传输中"
  RelayTransferring,     // "中继传输中"
  Cancelling,            // "正在取消…"
  Done,                  // "完成"
  Failed,                // "失败"
  Cancelled,             // "已取消"
  ReceiverDeclined,      // "接收方拒绝"
  Preparing,             // "正在准备发送内容…"
};

// The state a status is a closer word for.
constexpr TaskState task_state(TaskStatus s) {
  switch (s) {
    case TaskStatus::WaitingForReceiver:
      return TaskState::AwaitingApproval;
    case TaskStatus::Transferring:
    case TaskStatus::RelayTransferring:
      return TaskState::Transferring;
    case TaskStatus::Cancelling:
      return TaskState::Cancelling;
    case TaskStatus::Done:
      return TaskState::Done;
    case TaskStatus::Failed:
      return TaskState::Failed;
    case TaskStatus::Cancelled:
      return TaskState::Cancelled;
    case TaskStatus::ReceiverDeclined:
      return TaskState::Declined;
    case TaskStatus::WaitingForConnection:
    case TaskStatus::WaitingForPeer:
    case TaskStatus::AcceptedWaitingFiles:
    case TaskStatus::Preparing:
      break;
  }
  return TaskState::Waiting;
}

// Done, Failed, Cancelled and ReceiverDeclined.
constexpr bool is_final(TaskStatus s) { return is_final(task_state(s)); }

// The Chinese source text the windows translate.
std::string_view task_status_source_text(TaskStatus s);

}  // namespace korva::desktop
