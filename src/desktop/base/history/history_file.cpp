#include "desktop/base/history/history_file.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/number.hpp"
#include "core/text_lines.hpp"
#include "core/utf8.hpp"
#include "desktop/base/files/private_file.hpp"
#include "desktop/base/history/kept_partials.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMinFields = 8;
constexpr std::string_view kSentWord = "sent";
constexpr std::string_view kReceivedWord = "received";
constexpr std::string_view kDirectWord = "P2P";
constexpr std::string_view kRelayWord = "中继";
constexpr std::string_view kUnknownMethod = "未知";

std::string bool_text(bool b) { return b ? "true" : "false"; }

uint64_t read_u64(std::string_view text) {
  try {
    return parse_unsigned<uint64_t>(text);
  } catch (const Error&) {
    return 0;
  }
}

// An undecodable field keeps its position as empty text, so one bad field
// never moves the fields after it.
std::optional<std::string> decode_field(std::string_view chunk) {
  try {
    const auto bytes = base64url_decode(chunk);
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Calls `visit` with each "|"-separated chunk of the line.
template <class Visit>
void for_each_field(std::string_view line, Visit&& visit) {
  size_t start = 0;
  while (true) {
    const size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) {
      visit(line.substr(start));
      return;
    }
    visit(line.substr(start, bar - start));
    start = bar + 1;
  }
}

size_t field_count(std::string_view line) {
  return static_cast<size_t>(std::count(line.begin(), line.end(), '|')) + 1;
}

std::optional<std::string_view> field_at(std::string_view line, size_t index) {
  std::optional<std::string_view> found;
  size_t i = 0;
  for_each_field(line, [&](std::string_view chunk) {
    if (i++ == index) found = chunk;
  });
  return found;
}

HistoryMethod parse_method(std::string_view word) {
  if (word == kDirectWord) return HistoryMethod::Direct;
  if (word == kRelayWord) return HistoryMethod::Relay;
  return HistoryMethod::Unknown;
}

// The three flags of the file, one of which at most is set.
HistoryOutcome parse_outcome(bool succeeded, bool cancelled, bool declined) {
  return declined    ? HistoryOutcome::Declined
         : cancelled ? HistoryOutcome::Cancelled
         : succeeded ? HistoryOutcome::Succeeded
                     : HistoryOutcome::Failed;
}

std::optional<uint64_t> item_count(const Json& value, const char* key) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::vector<std::string> parse_item_names(std::string_view text, const std::string& title) {
  std::vector<std::string> names;
  const Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_discarded() && doc.is_array()) {
    for (const auto& v : doc) {
      if (v.is_string()) names.push_back(v.get<std::string>());
    }
  }
  if (names.empty()) names.push_back(title);
  return names;
}

std::vector<HistoryItem> parse_items(std::string_view text) {
  std::vector<HistoryItem> items;
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return items;
  for (const auto& v : doc) {
    if (auto item = parse_history_item(v)) items.push_back(std::move(*item));
  }
  return items;
}

// A string as `dump_compact` writes it. Valid UTF-8 (nearly every name and
// path) is escaped here; anything else goes through the library, which
// replaces what is not UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    out += dump_compact(Json(text));
    return;
  }
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// One item as `dump_compact(history_item_json(item))` writes it: the keys in
// the library's order.
void append_item_json(std::string& out, const HistoryItem& item) {
  out.push_back('{');
  if (item.files) out += fmt::format("\"files\":{},", *item.files);
  if (item.folders) out += fmt::format("\"folders\":{},", *item.folders);
  out += "\"kind\":";
  append_json_string(out, item.kind);
  out += ",\"name\":";
  append_json_string(out, item.name);
  out += ",\"path\":";
  append_json_string(out, item.path);
  out += ",\"text\":";
  append_json_string(out, item.text);
  out.push_back('}');
}

// The list as one JSON array, appended to the line in base64url as it is
// written, a few KiB at a time: an entry of 100,000 items is held neither as
// a JSON tree nor as its text, only as the line.
template <class List, class Append>
void append_encoded_json_array(std::string& line, const List& list, Append append) {
  constexpr size_t kChunk = 48 * 1024;  // a multiple of 3: whole base64 groups
  std::string json = "[";
  bool first = true;
  for (const auto& element : list) {
    if (!first) json.push_back(',');
    first = false;
    append(json, element);
    if (json.size() >= kChunk) {
      const size_t whole = json.size() / 3 * 3;
      line += base64url_encode(std::string_view(json).substr(0, whole));
      json.erase(0, whole);
    }
  }
  json.push_back(']');
  line += base64url_encode(json);
}

// About the base64url length of the items' JSON, to size the line once.
size_t encoded_items_estimate(const HistoryRecord& r) {
  size_t json = 2;
  for (const auto& name : r.item_names) json += name.size() + 3;
  for (const auto& item : r.items) {
    json += item.kind.size() + item.name.size() + item.path.size() + item.text.size() + 40;
    if (item.files || item.folders) json += 40;
  }
  return json / 3 * 4 + 8;
}

}  // namespace

void HistoryViewState::forget(const std::string& id) {
  selected_history_ids.erase(id);
  expanded_history_ids.erase(id);
  if (pending_history_deletion && !pending_history_deletion->all) {
    auto& ids = pending_history_deletion->ids;
    std::erase(ids, id);
    if (ids.empty()) pending_history_deletion.reset();
  }
}

std::string_view history_direction_word(HistoryDirection direction) {
  return direction == HistoryDirection::Sent ? kSentWord : kReceivedWord;
}

std::string_view history_method_word(HistoryMethod method) {
  switch (method) {
    case HistoryMethod::Direct:
      return kDirectWord;
    case HistoryMethod::Relay:
      return kRelayWord;
    case HistoryMethod::Unknown:
      break;
  }
  return kUnknownMethod;
}

// The counts of a folder are written only when known, so entries without
// them read and write back as they were.
Json history_item_json(const HistoryItem& item) {
  Json j{{"kind", item.kind}, {"name", item.name}, {"path", item.path}, {"text", item.text}};
  if (item.files) j["files"] = *item.files;
  if (item.folders) j["folders"] = *item.folders;
  return j;
}

std::optional<HistoryItem> parse_history_item(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto name = value.find("name");
  const auto kind = value.find("kind");
  if (name == value.end() || kind == value.end() || !name->is_string() || !kind->is_string()) {
    return std::nullopt;
  }
  HistoryItem item;
  item.name = name->get<std::string>();
  item.kind = kind->get<std::string>();
  if (auto p = value.find("path"); p != value.end() && p->is_string()) {
    item.path = p->get<std::string>();
  }
  if (auto t = value.find("text"); t != value.end() && t->is_string()) {
    item.text = t->get<std::string>();
  }
  item.files = item_count(value, "files");
  item.folders = item_count(value, "folders");
  return item;
}

std::string format_history_line(const HistoryRecord& r) {
  const std::string before[] = {std::to_string(r.finished_at_ms),
                                std::string(history_direction_word(r.direction)),
                                r.kind,
                                r.title,
                                r.status_message,
                                r.location,
                                bool_text(r.succeeded()),
                                r.peer_name,
                                std::to_string(r.total_bytes),
                                std::string(history_method_word(r.method))};
  const std::string after[] = {bool_text(r.cancelled()), bool_text(r.declined()), r.id,
                               r.peer_code};
  std::string line;
  line.reserve(encoded_items_estimate(r) + 512);
  for (const auto& field : before) {
    line += base64url_encode(field);
    line.push_back('|');
  }
  append_encoded_json_array(line, r.item_names, append_json_string);
  line.push_back('|');
  append_encoded_json_array(line, r.items, append_item_json);
  for (const auto& field : after) {
    line.push_back('|');
    line += base64url_encode(field);
  }
  return line;
}

std::vector<HistoryRecord> parse_history_text(std::string_view text) {
  // The lines with enough fields, each with its number among all lines:
  // legacy ids count every line.
  struct Line {
    std::string_view text;
    size_t number = 0;
  };
  std::vector<Line> lines;
  size_t line_no = 0;
  for_each_line(text, [&](std::string_view line) {
    const size_t number = line_no++;
    if (field_count(line) >= kMinFields) lines.push_back({line, number});
  });

  // Every line takes part in making ids unique, so a kept line's id does not
  // depend on how many older lines fell off. A repeated id gets the first
  // free "-N"; each id remembers where its search stopped, so a file of one
  // id repeated many times costs one probe per line, not one per earlier copy.
  // Only the newest lines become records.
  const size_t first = lines.size() > kHistoryLimit ? lines.size() - kHistoryLimit : 0;
  std::vector<std::string> ids(lines.size() - first);
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, uint64_t> next_suffix;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    std::string base;
    if (const auto chunk = field_at(l.text, 14)) base = decode_field(*chunk).value_or(std::string());
    if (base.empty()) base = "legacy-" + std::to_string(l.number);
    if (taken.contains(base)) {
      uint64_t& n = next_suffix[base];
      if (n == 0) n = 1;
      std::string id;
      do {
        id = base + "-" + std::to_string(n++);
      } while (taken.contains(id));
      base = std::move(id);
    }
    taken.insert(base);
    if (i >= first) ids[i - first] = std::move(base);
  }

  std::vector<HistoryRecord> records;
  records.reserve(lines.size() - first);
  for (size_t i = first; i < lines.size(); ++i) {
    std::vector<std::string> f;
    for_each_field(lines[i].text, [&](std::string_view chunk) {
      f.push_back(decode_field(chunk).value_or(std::string()));
    });
    const auto has = [&](size_t k) { return k < f.size(); };
    HistoryRecord r;
    r.finished_at_ms = read_u64(f[0]);
    r.direction = f[1] == kSentWord ? HistoryDirection::Sent : HistoryDirection::Received;
    r.kind = f[2];
    r.title = f[3];
    r.status_message = f[4];
    r.partials_kept = notes_partials_kept(r.status_message);
    r.location = f[5];
    r.peer_name = f[7];
    r.total_bytes = has(8) ? read_u64(f[8]) : 0;
    r.method = has(9) ? parse_method(f[9]) : HistoryMethod::Unknown;
    r.item_names = has(10) ? parse_item_names(f[10], r.title) : std::vector{r.title};
    if (has(11)) r.items = parse_items(f[11]);
    r.outcome = parse_outcome(f[6] == "true", has(12) && f[12] == "true", has(13) && f[13] == "true");
    if (has(15)) r.peer_code = f[15];
    r.id = std::move(ids[i - first]);
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<HistoryRecord> read_history_file(const fs::path& app_data_dir) {
  std::ifstream in(app_data_dir / kHistoryFileName, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {};
  // A damaged line is skipped like any broken line; the others are kept, so
  // the next rewrite does not drop them.
  return parse_history_text(blank_invalid_utf8_lines(buffer.str()));
}

std::error_code write_history_file(const fs::path& app_data_dir,
                                   const std::vector<HistoryRecord>& history) {
  (void)ensure_private_dir(app_data_dir);
  // Only one line is held at a time: an entry of 100,000 items makes a line
  // of tens of MiB.
  return replace_file_atomically_made(app_data_dir / kHistoryFileName, [&](const PutChunk& put) {
    for (size_t i = 0; i < history.size(); ++i) {
      if (i) put("\n");
      put(format_history_line(history[i]));
    }
  });
}

void push_history_record(std::vector<HistoryRecord>& history, HistoryViewState& view,
                         HistoryRecord record) {
  const bool full = history.size() >= kHistoryLimit;
  history.push_back(std::move(record));
  if (full) {
    view.forget(history.front().id);
    history.erase(history.begin());
  }
}

std::error_code append_history_entry(const fs::path& app_data_dir,
                                     std::vector<HistoryRecord>& history, uint64_t& next_row_id,
                                     HistoryViewState& view, HistoryRecord record) {
  if (record.id.empty()) record.id = new_history_id(history, record.finished_at_ms, next_row_id);
  push_history_record(history, view, std::move(record));
  return write_history_file(app_data_dir, history);
}

std::string new_history_id(std::span<const HistoryRecord> history, uint64_t finished_at_ms,
                           uint64_t& next_row_id) {
  while (true) {
    const uint64_t n = next_row_id++;
    std::string id = "record-" + std::to_string(finished_at_ms) + "-" + std::to_string(n);
    const bool taken = std::any_of(history.begin(), history.end(),
                                   [&](const HistoryRecord& r) { return r.id == id; });
    if (!taken) return id;
  }
}

}  // namespace korva::desktop
