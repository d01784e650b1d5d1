#pragma once

#include <cstdint>
#include <string_view>

namespace korva::desktop {

// The state of one task row. The windows show the Chinese source text of a
// state (translated at the edge); nothing compares those texts.
enum class TaskStatus : uint8_t {
  WaitingForConnection,  // "等待连接"
  WaitingForPeer,        // "等待对方接收"
  WaitingForReceiver,    // "等待接收方确认"
  AcceptedWaitingFiles,  // "已接受，等待文件"
  Transferring,          // "传输中"
  RelayTransferring,     // "中继传输中"
  RelaySending,          // "中继发送中"
  RelayReceiving,        // "中继接收中"
  Cancelling,            // "正在取消…"
  Done,                  // "完成"
  Failed,                // "失败"
  Cancelled,             // "已取消"
  ReceiverDeclined,      // "接收方拒绝"
  Preparing,             // "正在准备发送内容…"
};

// Done, Failed, Cancelled and ReceiverDeclined: never overwritten.
constexpr bool is_final(TaskStatus s) {
  return s == TaskStatus::Done || s == TaskStatus::Failed || s == TaskStatus::Cancelled ||
         s == TaskStatus::ReceiverDeclined;
}

// A row that moves bytes (the relay forms included).
constexpr bool is_transferring(TaskStatus s) {
  return s == TaskStatus::Transferring || s == TaskStatus::RelayTransferring ||
         s == TaskStatus::RelaySending || s == TaskStatus::RelayReceiving;
}

// The Chinese source text the windows translate.
std::string_view task_status_source_text(TaskStatus s);

// "failed", "transferring", "success" or "waiting": the key the task cards
// pick their icon and colours by.
std::string_view task_status_key(TaskStatus s);

}  // namespace korva::desktop
