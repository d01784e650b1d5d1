/*
 * Puts texts into the run's language: Tr hands fixed sentences, filled patterns and already
 * composed Chinese text to the translator under one language code, settled at construction. Free
 * functions build on it to name devices and to sum up what a transfer held. For the history list,
 * HistoryFilter gathers the received folders first and then judges one record at a time by
 * direction, folder and query, the query being looked up in the lower-case text of
 * history_search_text.
 */
#include "desktop/base/refresh/texts.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/utf8_decode.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/history/history_items.hpp"
#include "desktop/base/records/job_helpers.hpp"

namespace korva::desktop::refresh {

// Only the translator's address is kept, so it has to outlive this object. A changed language
// setting needs a new Tr.
Tr::Tr(std::string_view setting, const Translator& translator)
    : translator_(&translator), code_(translator.resolve_ui_language(setting)) {}

std::string Tr::ui(std::string_view source) const {
  return translator_->translate_ui_text(code_, source);
}

std::string Tr::fill(std::string_view source, std::initializer_list<std::string> args) const {
  return translator_->translate_and_fill(code_, source,
                                         std::span<const std::string>(args.begin(), args.size()));
}

// Pairing labels are handled after the translation, because their code differs each time and sits
// inside a longer text.
std::string Tr::dynamic(std::string_view text) const {
  return pairing_labels(translator_->translate_dynamic_text(code_, text));
}

namespace card_text {

std::string transferred(const Tr& tr, uint64_t done, uint64_t total, uint64_t percent) {
  return tr.fill("已传 {0} / {1} · 总进度 {2}%",
                 {format_byte_size(done), format_byte_size(total), std::to_string(percent)});
}

}  // namespace card_text

std::string Tr::message(const Message& m) const {
  return m.composed ? dynamic(m.source) : render_message(*translator_, code_, m);
}

std::string Tr::peer_label(std::string_view label) const {
  return said_peer_label(*translator_, code_, label);
}

// Replaces each "配对码 " that is followed by 6 to 8 capitals or digits: "配对码 ABC123" is filled in
// anew, while a run of 4 or 9 stays as it is.
std::string Tr::pairing_labels(std::string text) const {
  static constexpr std::string_view kLabel = "配对码 ";
  if (code_ == kSourceLanguage) return text;
  const auto code_char = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  size_t pos = 0;
  while ((pos = text.find(kLabel, pos)) != std::string::npos) {
    const size_t start = pos + kLabel.size();
    size_t end = start;
    while (end < text.size() && code_char(text[end])) ++end;
    if (end - start < 6 || end - start > 8) {
      pos = start;
      continue;
    }
    const std::string label = fill("配对码 {0}", {text.substr(start, end - start)});
    text.replace(pos, end - pos, label);
    // Searching goes on behind the inserted label; a translation that still held the Chinese words
    // would otherwise be found again without end.
    pos += label.size();
  }
  return text;
}

// Counts decoded characters, not bytes, so a multi-byte character is not cut in half. A shorter
// text is taken whole.
std::string first_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i) {
    pos += utf8_detail::decode_one(text, pos).length;
  }
  return utf8_lossy(text.substr(0, pos));
}

// Stays Chinese in every language, since the functions below compare stored names with it to tell
// a default name from a chosen one.
std::string default_device_name(std::string_view id) { return "设备 " + first_chars(id, 6); }

std::string device_display_label(const Tr& tr, std::string_view name, std::string_view id) {
  if (name.empty() || name == default_device_name(id)) {
    return tr.fill("设备 {0}", {first_chars(id, 6)});
  }
  return std::string(name);
}

std::string device_label_or_alias(const Tr& tr, std::string_view name, std::string_view id,
                                  std::string_view alias) {
  // A chosen name wins over the alias; the alias only stands in for a missing or default name.
  const bool is_default = name.empty() || name == default_device_name(id);
  if (is_default && !alias.empty()) return std::string(alias);
  if (name.empty()) return device_display_label(tr, name, id);
  return tr.dynamic(name);
}

std::string device_label_with_alias(std::string_view name, std::string_view id,
                                    std::string_view alias) {
  // Empty means there is nothing to show beside the name. With a default name the alias already
  // serves as the label in device_label_or_alias.
  if (alias.empty() || alias == name || name == default_device_name(id)) return {};
  return std::string(alias);
}

HistoryItems entry_items(const HistoryRecord& record) {
  if (!record.items.empty()) return record.items;
  return history_items_from_names(record);
}

std::string summarize_transfer_content(const Tr& tr, std::span<const HistoryItem> items) {
  return summarize_item_facts(tr, HistoryItemFacts::of(items));
}

std::string summarize_item_facts(const Tr& tr, const HistoryItemFacts& facts) {
  std::vector<std::string> parts;
  // Chinese and Japanese join with their own marks; the other languages
  // with a comma between names and a dot between parts.
  const std::string_view code = tr.code();
  const bool cjk = code == kSourceLanguage || code == "ja";
  const std::string_view list_sep = cjk ? "、" : ", ";
  const std::string_view sep = code == kSourceLanguage ? "，" : code == "ja" ? "、" : " · ";
  // any_text keeps an empty text message in the summary, as 0 bytes.
  if (facts.text_bytes > 0 || facts.any_text) {
    parts.push_back(tr.fill("文本 {0} 字节", {std::to_string(facts.text_bytes)}));
  }
  if (facts.images > 0) parts.push_back(tr.fill("图片 {0} 张", {std::to_string(facts.images)}));
  for (const auto& name : facts.folder_names) parts.push_back(tr.fill("目录 {0}", {name}));
  if (!facts.first_file_names.empty()) {
    std::string names = facts.first_file_names[0];
    if (facts.first_file_names.size() > 1) names += std::string(list_sep) + facts.first_file_names[1];
    // One or two files are just named; from three on, the first two names and the full count are
    // given, as in "文件 a、b 等 5 个文件".
    parts.push_back(facts.files < 3
                        ? tr.fill("文件 {0}", {names})
                        : tr.fill("文件 {0} 等 {1} 个文件", {names, std::to_string(facts.files)}));
  }
  if (parts.empty()) return tr.ui("查看本次传输内容");
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    out += sep;
    out += parts[i];
  }
  return out;
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// `inner` lies below `outer`, compared by whole path components.
bool lies_inside(std::string_view inner, std::string_view outer) {
  while (!outer.empty() && is_separator(outer.back())) outer.remove_suffix(1);
  // The length test also keeps the index below in range. An outer path of separators alone
  // contains nothing.
  if (outer.empty() || inner.size() <= outer.size()) return false;
  // The separator check keeps "/a/bc" from counting as inside "/a/b".
  return inner.starts_with(outer) && is_separator(inner[outer.size()]);
}

bool is_received_folder(const HistoryRecord& r) {
  return r.received() && r.kind == "folder";
}

}  // namespace

HistoryFilter::HistoryFilter(std::span<const HistoryRecord> records, std::string_view filter,
                             std::string_view query)
    : filter_(filter), query_(query) {
  for (const auto& r : records) {
    // Points into the caller's records, which must stay in place as long as the filter is used.
    if (is_received_folder(r)) received_folders_.push_back(&r);
  }
}

bool HistoryFilter::passes_direction_and_folders(const HistoryRecord& record) const {
  if (filter_ == "received") {
    if (!record.received()) return false;
  } else if (filter_ == "sent") {
    if (!record.sent()) return false;
  } else if (filter_ != "all") {
    // An unknown filter word shows nothing.
    return false;
  }
  // A received item is hidden when a folder from the same peer, finished no later, contains it:
  // with "/d/p" finished at 10, "/d/p/a" at 12 is hidden but at 9 stays. Folder records are
  // exempt, so nested folders remain listed.
  if (record.received() && record.kind != "folder") {
    for (const HistoryRecord* folder : received_folders_) {
      if (folder->peer_name == record.peer_name &&
          folder->finished_at_ms <= record.finished_at_ms && folder->location != record.location &&
          lies_inside(record.location, folder->location)) {
        return false;
      }
    }
  }
  return true;
}

bool HistoryFilter::visible(const HistoryRecord& record, std::string_view haystack) const {
  if (!passes_direction_and_folders(record)) return false;
  // Bytes are compared as they are, so a query for history_search_text's result has to be
  // lower-case too.
  return query_.empty() || haystack.find(query_) != std::string_view::npos;
}

std::string history_search_text(const HistoryRecord& record, std::span<const HistoryItem> items) {
  std::string text = record.title + " " + record.status_message + " " + record.peer_name + " ";
  // The items' names only stand in when the record lists none, so names are not added twice.
  if (!record.item_names.empty()) {
    for (size_t i = 0; i < record.item_names.size(); ++i) {
      if (i > 0) text += ' ';
      text += record.item_names[i];
    }
  } else {
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) text += ' ';
      text += items[i].name;
    }
  }
  return unicode_lower(text);
}

// Each call goes through all records to collect the folders; one HistoryFilter kept across a loop
// does that once.
bool history_record_visible(std::span<const HistoryRecord> records, std::string_view filter,
                            std::string_view query, const HistoryRecord& record) {
  const HistoryFilter f(records, filter, query);
  // Without a query the search text would go unused, so it is not built.
  if (!f.has_query()) return f.passes_direction_and_folders(record);
  return f.visible(record, history_search_text(record, entry_items(record)));
}

}  // namespace korva::desktop::refresh
