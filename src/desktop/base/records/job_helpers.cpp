/*
 * Turns words, numbers and text files into values the desktop can use, and values back into short
 * labels. The number readers share one strict parser whose exceptions end here: callers get none,
 * or 0 for a port. Progress text passes through two steps, first split at its slash, then parsed
 * half by half. The text cutters return views into the caller's string, so that string must
 * outlive their results.
 */
#include "desktop/base/records/job_helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/error.hpp"
#include "core/number.hpp"
#include "core/utf8.hpp"

namespace korva::desktop {

namespace {

// Leaves spaces in place, so a caller that wants them ignored trims first, as parse_decimal_u64
// does.
std::optional<uint64_t> parse_untrimmed_u64(std::string_view text) {
  try {
    return parse_unsigned<uint64_t>(text);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Knows the ASCII blanks only; a wider Unicode space stays part of a token, although the trimming
// elsewhere here would remove it.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string_view job_kind_word(JobKind kind) {
  switch (kind) {
    case JobKind::Send:
      return "send";
    case JobKind::Host:
      return "host";
    case JobKind::Receive:
      return "recv";
    case JobKind::ReceiveService:
      return "lan-recv";
    case JobKind::Other:
      break;
  }
  return "job";
}

std::string_view item_kind_label(ItemKind kind) {
  switch (kind) {
    case ItemKind::Folder:
      return "文件夹";
    case ItemKind::Text:
      return "文本";
    case ItemKind::Image:
      return "剪贴板图片";
    case ItemKind::File:
      break;
  }
  return "文件";
}

// The match is exact and case-sensitive: "Folder" gives File, while the "folder" that
// mark_folder_items stores gives Folder.
ItemKind parse_item_kind(std::string_view word) {
  if (word == "text") return ItemKind::Text;
  if (word == "folder" || word == "directory") return ItemKind::Folder;
  if (word == "image" || word == "clipboard-image") return ItemKind::Image;
  return ItemKind::File;
}

void set_status_message(StatusMessage& message, Message text,
                        std::chrono::steady_clock::time_point now) {
  message.text = std::move(text);
  message.expiry = now + kStatusMessageLifetime;
}

bool clear_expired_status_message(StatusMessage& message,
                                  std::chrono::steady_clock::time_point now) {
  // The expiry instant itself already counts as expired. A message without an expiry is never
  // cleared, and the reset makes the next call return false.
  if (!message.expiry || now < *message.expiry) return false;
  message.text = {};
  message.expiry.reset();
  return true;
}

// A result of 0 does not tell the text "0" from text that failed to parse.
uint16_t parse_bind_port(std::string_view text) {
  try {
    return parse_unsigned<uint16_t>(text);
  } catch (const Error&) {
    return 0;
  }
}

std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
  return parse_untrimmed_u64(trim_unicode_whitespace(text));
}

std::string format_byte_size(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // 1572864 bytes start as 1536.0 KB and, divided once more, print as "1.5 MB". The bound on
  // `unit` keeps larger values in TB.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

void mark_folder_items(std::span<const std::string> folder_names,
                       std::map<std::string, std::string>& item_kinds) {
  // Assignment replaces a kind already recorded under the same name.
  for (const auto& name : folder_names) item_kinds[name] = "folder";
}

std::optional<TextAfter> text_after(std::string_view text, std::string_view pattern) {
  const size_t at = text.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  // `start` is where the pattern begins, not where `rest` does: ": " in "a: b" gives 1 and "b".
  return TextAfter{at, text.substr(at + pattern.size())};
}

std::string_view first_field(std::string_view text) {
  const size_t at = text.find(" | ");
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// Text that is empty or all blanks gives an empty view.
std::string_view first_token(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && is_space(text[b])) ++b;
  size_t e = b;
  while (e < text.size() && !is_space(text[e])) ++e;
  return text.substr(b, e - b);
}

std::optional<std::pair<std::string_view, std::string_view>> split_progress_pair(
    std::string_view text) {
  text = trim_unicode_whitespace(text);
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // Only the first slash splits: "3/10/2" gives "3" and "10/2", whose second half then fails to
  // parse as a number.
  return std::pair{text.substr(0, slash), text.substr(slash + 1)};
}

// Both halves must parse. Spaces around the pair are trimmed but those beside the slash are not,
// so " 3/10 " gives 3 and 10 while "3 / 10" gives none.
std::optional<std::pair<uint64_t, uint64_t>> parse_progress_pair(std::string_view text) {
  const auto parts = split_progress_pair(text);
  if (!parts) return std::nullopt;
  const auto done = parse_untrimmed_u64(parts->first);
  const auto total = parse_untrimmed_u64(parts->second);
  if (!done || !total) return std::nullopt;
  return std::pair{*done, *total};
}

std::optional<std::string> read_item_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = s.str();
  // Content that is not valid UTF-8 is refused whole, with the same result as a file that cannot
  // be opened.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace korva::desktop
