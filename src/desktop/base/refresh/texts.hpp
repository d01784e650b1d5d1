#pragma once

// Texts the refresh composes: translation in the run's language, content
// summaries, device labels and the history filter.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/base/history/history_file.hpp"
#include "desktop/base/i18n/message.hpp"
#include "desktop/base/i18n/translate.hpp"

namespace korva::desktop::refresh {

// Translation into one language, resolved once per refresh.
class Tr {
 public:
  // `setting` is the "language" setting; it is resolved here.
  explicit Tr(std::string_view setting, const Translator& translator = ui_translator());

  const std::string& code() const { return code_; }
  std::string ui(std::string_view source) const;
  std::string fill(std::string_view source, std::initializer_list<std::string> args) const;
  // A text said elsewhere (a stored history text, a child's words, a peer's
  // name): exact lookup, then the catalog's templates. The labels of sends by
  // code inside it are translated as well: stored entries keep them as they
  // were shown, inside other texts too.
  std::string dynamic(std::string_view text) const;
  // A message of the state (a composed one as `dynamic`).
  std::string message(const Message& m) const;
  // A peer label: a send by code's label translated, a name as it is.
  std::string peer_label(std::string_view label) const;

 private:
  // Each "配对码 " and pairing code in the text, in the run's language.
  std::string pairing_labels(std::string text) const;

  const Translator* translator_;
  std::string code_;
};

// The task card's sentences, as Chinese source texts, said in the run's
// language as the card is built.
namespace card_text {
inline constexpr std::string_view kDone = "完成";
inline constexpr std::string_view kAwaitingApprovalLine = "等待接收方确认后开始发送";
inline constexpr std::string_view kWaitingForBytes = "等待传输开始";
inline constexpr std::string_view kAllDone = "已完成";
inline constexpr std::string_view kTimeUnknown = "剩余时间计算中";
inline constexpr std::string_view kWaitingForContents = "等待传输内容";
inline constexpr std::string_view kSendFailed = "发送失败";
inline constexpr std::string_view kReceiveFailed = "接收失败";
// The parts of a card's content summary, joined by " · ".
inline constexpr std::string_view kTextBytes = "文本 {0}";
inline constexpr std::string_view kImageCount = "图片 {0} 张";
inline constexpr std::string_view kFileCount = "文件 {0} 个";
inline constexpr std::string_view kFolderCount = "文件夹 {0} 个";
inline constexpr std::string_view kTotalBytes = "共 {0}";
// "已传 {0} / {1} · 总进度 {2}%" of the bytes done and in all, and the percent.
std::string transferred(const Tr& tr, uint64_t done, uint64_t total, uint64_t percent);
}  // namespace card_text

// The first `n` characters (Unicode scalar values) of UTF-8 text.
std::string first_chars(std::string_view text, size_t n);
// "设备 " and the first 6 characters of the id: the name a device has until
// it is given one.
std::string default_device_name(std::string_view id);
// The name, or the translated "设备 {0}" when it is empty or the default.
std::string device_display_label(const Tr& tr, std::string_view name, std::string_view id);
// The alias when the name is the default and an alias is given; else the name
// in the run's language.
std::string device_label_or_alias(const Tr& tr, std::string_view name, std::string_view id,
                                  std::string_view alias);
// The alias shown beside the name; empty when it is empty, equals the name, or
// the name is the default.
std::string device_label_with_alias(std::string_view name, std::string_view id,
                                    std::string_view alias);

// The items of an entry: its stored list (shared, not copied), else one per
// stored name.
HistoryItems entry_items(const HistoryRecord& record);

// One line naming what a transfer held: text bytes, images, folders, files.
std::string summarize_transfer_content(const Tr& tr, std::span<const HistoryItem> items);
// The same from what was worked out of the items once.
std::string summarize_item_facts(const Tr& tr, const HistoryItemFacts& facts);

// The history page's filter over one refresh: the received folders that can
// hide received items are collected once.
class HistoryFilter {
 public:
  // `query` is compared as given (the caller lower-cases it).
  HistoryFilter(std::span<const HistoryRecord> records, std::string_view filter,
                std::string_view query);
  // Direction and folder rules only.
  bool passes_direction_and_folders(const HistoryRecord& record) const;
  // All three rules; `haystack` is the record's lower-cased search text.
  bool visible(const HistoryRecord& record, std::string_view haystack) const;
  bool has_query() const { return !query_.empty(); }

 private:
  std::string filter_;
  std::string query_;
  std::vector<const HistoryRecord*> received_folders_;
};

// Title, summary, peer and item names, lower-cased: what a search matches.
std::string history_search_text(const HistoryRecord& record, std::span<const HistoryItem> items);

// Whether the history page lists the record (filter, search, folders).
bool history_record_visible(std::span<const HistoryRecord> records, std::string_view filter,
                            std::string_view query, const HistoryRecord& record);

}  // namespace korva::desktop::refresh
