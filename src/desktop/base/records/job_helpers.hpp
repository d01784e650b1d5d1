#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/base/i18n/message.hpp"

namespace korva::desktop {

// What a job's child does; fixed by the operation that starts the job.
enum class JobKind : uint8_t { Send, Host, Receive, ReceiveService, Other };
constexpr bool is_sending(JobKind k) { return k == JobKind::Send || k == JobKind::Host; }
constexpr bool is_receiving(JobKind k) {
  return k == JobKind::Receive || k == JobKind::ReceiveService;
}
// The word that names a kind's children in logs and log file names: "send",
// "host", "recv", "lan-recv"; "job" for the rest.
std::string_view job_kind_word(JobKind kind);

// Desktop item kinds (not the transfer stream's).
enum class ItemKind : uint8_t { File = 0, Folder = 1, Text = 2, Image = 3 };

// Chinese source label: "文件", "文件夹", "文本", "剪贴板图片".
std::string_view item_kind_label(ItemKind kind);
// "text"; "folder"/"directory"; "image"/"clipboard-image"; anything else file.
ItemKind parse_item_kind(std::string_view word);

// The status message that disappears 4 seconds after it was set.
struct StatusMessage {
  Message text;
  std::optional<std::chrono::steady_clock::time_point> expiry;
};
inline constexpr std::chrono::seconds kStatusMessageLifetime{4};
void set_status_message(StatusMessage& message, Message text,
                        std::chrono::steady_clock::time_point now);
// Clears the message once its expiry has passed; true when it did.
bool clear_expired_status_message(StatusMessage& message,
                                  std::chrono::steady_clock::time_point now);

// Optional "+", then decimal digits that fit 16 bits; 0 otherwise.
uint16_t parse_bind_port(std::string_view text);

// Trimmed; optional "+", then decimal digits; none on anything else or overflow.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

// "1023 B", "1.5 KB", ... up to "TB".
std::string format_byte_size(uint64_t bytes);

// Records every folder name with the kind word "folder".
void mark_folder_items(std::span<const std::string> folder_names,
                       std::map<std::string, std::string>& item_kinds);

// Helpers of the child-output handler.
struct TextAfter {
  size_t start;
  std::string_view rest;
};
std::optional<TextAfter> text_after(std::string_view text, std::string_view pattern);
// The part before the first " | ".
std::string_view first_field(std::string_view text);
// The first white-space separated word.
std::string_view first_token(std::string_view text);
std::optional<std::pair<std::string_view, std::string_view>> split_progress_pair(
    std::string_view text);
std::optional<std::pair<uint64_t, uint64_t>> parse_progress_pair(std::string_view text);
// A text item's content; none when it cannot be read.
std::optional<std::string> read_item_text(const std::filesystem::path& path);
inline std::string_view default_kind_word() { return "file"; }
inline std::string_view default_method_text() { return "P2P"; }

}  // namespace korva::desktop
