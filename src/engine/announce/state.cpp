#include "engine/announce/state.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <limits>
#include <set>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/output.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"

namespace korva::engine::announce {

namespace {

using nlohmann::json;

constexpr size_t kMaxSeenIds = 5000;
constexpr size_t kMaxIdBytes = 128;

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

[[noreturn]] void invalid_type(const json& v, std::string_view expected) {
  throw Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

std::string read_text(const json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> read_opt_text(const json& v) {
  if (v.is_null()) return std::nullopt;
  return read_text(v);
}

std::vector<std::string> read_list(const json& v) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read_text(e));
  return out;
}

bool read_flag(const json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

uint32_t read_u32(const json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > std::numeric_limits<uint32_t>::max()) {
      throw Error(fmt::format("invalid value: integer `{}`, expected u32", n));
    }
    return static_cast<uint32_t>(n);
  }
  if (v.is_number_integer()) {
    throw Error(fmt::format("invalid value: integer `{}`, expected u32", v.get<int64_t>()));
  }
  invalid_type(v, "u32");
}

template <class Record>
struct Field {
  std::string_view key;
  bool required;
  std::function<void(Record&, const json&)> read;
};

// Reads a record in object or array form. nlohmann keeps the last of repeated
// keys, so repeats of known keys are caught while parsing.
template <class Record, size_t N>
Record read_record(std::string_view text, const std::array<Field<Record>, N>& fields,
                   std::string_view expecting, std::string_view expecting_array) {
  std::vector<bool> is_object;  // open containers
  std::set<std::string> seen;
  std::string duplicate;
  auto track = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        is_object.push_back(true);
        break;
      case json::parse_event_t::array_start:
        is_object.push_back(false);
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!is_object.empty()) is_object.pop_back();
        break;
      case json::parse_event_t::key:
        if (is_object.size() == 1 && is_object.front() && duplicate.empty()) {
          const auto& key = parsed.get_ref<const std::string&>();
          for (const auto& f : fields) {
            if (f.key == key && !seen.insert(key).second) duplicate = key;
          }
        }
        break;
      default:
        break;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), track);
  } catch (const json::exception& e) {
    throw Error(e.what());
  }
  if (!duplicate.empty()) throw Error("duplicate field `" + duplicate + "`");

  Record record;
  if (doc.is_object()) {
    for (const auto& f : fields) {
      auto it = doc.find(std::string(f.key));
      if (it != doc.end()) {
        f.read(record, *it);
      } else if (f.required) {
        throw Error("missing field `" + std::string(f.key) + "`");
      }
    }
    return record;
  }
  if (doc.is_array()) {
    if (doc.size() > N) throw Error("trailing characters");
    for (size_t i = 0; i < N; ++i) {
      if (i < doc.size()) {
        fields[i].read(record, doc[i]);
      } else if (fields[i].required) {
        throw Error(fmt::format("invalid length {}, expected {}", i, expecting_array));
      }
    }
    return record;
  }
  invalid_type(doc, expecting);
}

const std::array<Field<Announcement>, 17>& announcement_fields() {
  using A = Announcement;
  static const std::array<Field<A>, 17> fields = {{
      {"id", true, [](A& a, const json& v) { a.id = read_text(v); }},
      {"time", false, [](A& a, const json& v) { a.time = read_text(v); }},
      {"title", true, [](A& a, const json& v) { a.title = read_text(v); }},
      {"content", false, [](A& a, const json& v) { a.content = read_text(v); }},
      {"link", false, [](A& a, const json& v) { a.link = read_opt_text(v); }},
      {"languages", false, [](A& a, const json& v) { a.languages = read_list(v); }},
      {"status", false, [](A& a, const json& v) { a.status = read_text(v); }},
      {"priority", false, [](A& a, const json& v) { a.priority = read_text(v); }},
      {"category", false, [](A& a, const json& v) { a.category = read_text(v); }},
      {"platforms", false, [](A& a, const json& v) { a.platforms = read_list(v); }},
      {"maxVersion", false, [](A& a, const json& v) { a.max_version = read_opt_text(v); }},
      {"startsAt", false, [](A& a, const json& v) { a.starts_at = read_opt_text(v); }},
      {"expiresAt", false, [](A& a, const json& v) { a.expires_at = read_opt_text(v); }},
      {"actionText", false, [](A& a, const json& v) { a.action_text = read_opt_text(v); }},
      {"dismissible", false, [](A& a, const json& v) { a.dismissible = read_flag(v); }},
      {"createdAt", false, [](A& a, const json& v) { a.created_at = read_opt_text(v); }},
      {"updatedAt", false, [](A& a, const json& v) { a.updated_at = read_opt_text(v); }},
  }};
  return fields;
}

const std::array<Field<AnnouncementPollerState>, 3>& state_fields() {
  using S = AnnouncementPollerState;
  static const std::array<Field<S>, 3> fields = {{
      {"version", false, [](S& s, const json& v) { s.version = read_u32(v); }},
      {"since", false, [](S& s, const json& v) { s.since = read_opt_text(v); }},
      {"seen_ids", false, [](S& s, const json& v) { s.seen_ids = read_list(v); }},
  }};
  return fields;
}

// None when the file cannot be opened or read (a folder, say).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

OrderedJson opt(const std::optional<std::string>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

}  // namespace

std::string serialize_announcement(const Announcement& a) {
  OrderedJson j;
  j["id"] = a.id;
  j["time"] = a.time;
  j["title"] = a.title;
  j["content"] = a.content;
  j["link"] = opt(a.link);
  j["languages"] = a.languages;
  j["status"] = a.status;
  j["priority"] = a.priority;
  j["category"] = a.category;
  j["platforms"] = a.platforms;
  j["maxVersion"] = opt(a.max_version);
  j["startsAt"] = opt(a.starts_at);
  j["expiresAt"] = opt(a.expires_at);
  j["actionText"] = opt(a.action_text);
  j["dismissible"] = a.dismissible;
  j["createdAt"] = opt(a.created_at);
  j["updatedAt"] = opt(a.updated_at);
  return dump_compact(j);
}

Announcement deserialize_announcement(std::string_view json_text) {
  return read_record(json_text, announcement_fields(), "struct Announcement",
                     "struct Announcement with 17 elements");
}

AnnouncementPollerState parse_announcement_state(std::string_view json_text) {
  return read_record(json_text, state_fields(), "struct AnnouncementPollerState",
                     "struct AnnouncementPollerState with 3 elements");
}

AnnouncementPollerState load_announcement_state(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return {};
  AnnouncementPollerState parsed;
  try {
    parsed = parse_announcement_state(*text);
  } catch (const std::exception&) {
    emit_output_line("announcement state file is invalid; starting with an empty state");
    return {};
  }
  if (parsed.version != 1) {
    emit_output_line(
        fmt::format("announcement state version {} is unsupported; starting with an empty state",
                    parsed.version));
    return {};
  }

  AnnouncementPollerState state;
  std::set<std::string> kept;
  for (const auto& raw : parsed.seen_ids) {
    std::string id(trim_unicode_whitespace(raw));
    if (id.empty() || id.size() > kMaxIdBytes) continue;
    if (!kept.insert(id).second) continue;
    state.seen_ids.push_back(std::move(id));
  }
  if (state.seen_ids.size() > kMaxSeenIds) {
    state.seen_ids.erase(state.seen_ids.begin(),
                         state.seen_ids.end() - static_cast<std::ptrdiff_t>(kMaxSeenIds));
  }
  if (parsed.since) {
    if (auto t = parse_rfc3339_offset(*parsed.since)) state.since = format_rfc3339_offset(*t);
  }
  return state;
}

}  // namespace korva::engine::announce
