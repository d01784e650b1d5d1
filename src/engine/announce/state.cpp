/*
 * Converts announcements, feed answers and the poller's state between JSON text and structs.
 * Reading is driven by static field tables: read_record looks a key up in the table and runs that
 * row's reader, which fills one member. Each deserialize function then calls finish, so text after
 * the value is a fault. Loading the state file puts a lenient layer over this: a parse fault
 * becomes an empty state, and ids and time are normalized. Writing does not consult the tables, so
 * a new field has to be added to both its table and its serializer.
 */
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
#include "engine/announce/record_reader.hpp"

namespace korva::engine::announce {

namespace {

using Reader = RecordReader;

// Row order is part of the format: the array form assigns values by position, and
// announcement_field_id returns the row index ("id" is 0, "updatedAt" is 16), so moving a row
// changes both. An optional key that is absent leaves the member's default, so `dismissible` stays
// true.
const std::array<RecordField<Announcement>, 17>& announcement_fields() {
  using A = Announcement;
  static const std::array<RecordField<A>, 17> fields = {{
      {"id", true, [](A& a, Reader& r) { a.id = r.read_text(); }},
      {"time", false, [](A& a, Reader& r) { a.time = r.read_text(); }},
      {"title", true, [](A& a, Reader& r) { a.title = r.read_text(); }},
      {"content", false, [](A& a, Reader& r) { a.content = r.read_text(); }},
      {"link", false, [](A& a, Reader& r) { a.link = r.read_opt_text(); }},
      {"languages", false, [](A& a, Reader& r) { a.languages = r.read_text_list(); }},
      {"status", false, [](A& a, Reader& r) { a.status = r.read_text(); }},
      {"priority", false, [](A& a, Reader& r) { a.priority = r.read_text(); }},
      {"category", false, [](A& a, Reader& r) { a.category = r.read_text(); }},
      {"platforms", false, [](A& a, Reader& r) { a.platforms = r.read_text_list(); }},
      {"maxVersion", false, [](A& a, Reader& r) { a.max_version = r.read_opt_text(); }},
      {"startsAt", false, [](A& a, Reader& r) { a.starts_at = r.read_opt_text(); }},
      {"expiresAt", false, [](A& a, Reader& r) { a.expires_at = r.read_opt_text(); }},
      {"actionText", false, [](A& a, Reader& r) { a.action_text = r.read_opt_text(); }},
      {"dismissible", false, [](A& a, Reader& r) { a.dismissible = r.read_flag(); }},
      {"createdAt", false, [](A& a, Reader& r) { a.created_at = r.read_opt_text(); }},
      {"updatedAt", false, [](A& a, Reader& r) { a.updated_at = r.read_opt_text(); }},
  }};
  return fields;
}

Announcement read_announcement(Reader& r) {
  // The count in the text is not derived from the table and has to be changed with it. It shows up
  // when an array is too short: `["a"]` fills "id", passes over the optional "time" and fails at
  // "title" with "invalid length 2, expected struct Announcement with 17 elements".
  return read_record(r, announcement_fields(), "struct Announcement",
                     "struct Announcement with 17 elements");
}

std::vector<Announcement> read_announcement_list(Reader& r) {
  std::vector<Announcement> out;
  r.read_list([&](Reader& inner) { out.push_back(read_announcement(inner)); });
  return out;
}

// Neither key is required, so `{}` reads as an empty list without a server time.
const std::array<RecordField<AnnouncementResponse>, 2>& response_fields() {
  using R = AnnouncementResponse;
  static const std::array<RecordField<R>, 2> fields = {{
      {"announcements", false,
       [](R& resp, Reader& r) { resp.announcements = read_announcement_list(r); }},
      {"server_time", false, [](R& resp, Reader& r) { resp.server_time = r.read_opt_text(); }},
  }};
  return fields;
}

// No key is required: `{}` keeps the default version 1 and so passes the version check in
// load_announcement_state.
const std::array<RecordField<AnnouncementPollerState>, 3>& state_fields() {
  using S = AnnouncementPollerState;
  static const std::array<RecordField<S>, 3> fields = {{
      {"version", false, [](S& s, Reader& r) { s.version = r.read_u32(); }},
      {"since", false, [](S& s, Reader& r) { s.since = r.read_opt_text(); }},
      {"seen_ids", false, [](S& s, Reader& r) { s.seen_ids = r.read_text_list(); }},
  }};
  return fields;
}

// Adds the quotes and escapes that serialize_poller_state needs, since it assembles its JSON as
// plain text.
std::string json_string(const std::string& s) { return dump_compact(OrderedJson(s)); }

// None when the file cannot be opened or read (a folder, say).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    // A signal can interrupt the read before any byte arrives; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      // The part already read is discarded, so a half-read file is never parsed as a state.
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
  // The order of these assignments sets the order of the keys in the output, so it has to follow
  // the field table.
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
  Reader r(json_text);
  auto a = read_announcement(r);
  r.finish();
  return a;
}

std::optional<unsigned> announcement_field_id(std::string_view key) {
  const auto& fields = announcement_fields();
  for (unsigned i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return std::nullopt;
}

AnnouncementResponse deserialize_announcement_response(std::string_view json_text) {
  Reader r(json_text);
  auto resp = read_record(r, response_fields(), "struct AnnouncementResponse",
                          "struct AnnouncementResponse with 2 elements");
  r.finish();
  return resp;
}

std::vector<Announcement> deserialize_announcement_list(std::string_view json_text) {
  Reader r(json_text);
  auto list = read_announcement_list(r);
  r.finish();
  return list;
}

AnnouncementPollerState deserialize_poller_state(std::string_view json_text) {
  Reader r(json_text);
  auto state = read_record(r, state_fields(), "struct AnnouncementPollerState",
                           "struct AnnouncementPollerState with 3 elements");
  r.finish();
  return state;
}

std::string serialize_poller_state(const AnnouncementPollerState& state, std::string_view indent) {
  const std::string one(indent);
  const std::string two = one + one;
  std::string out = "{\n";
  out += one + "\"version\": " + std::to_string(state.version) + ",\n";
  out += one + "\"since\": " + (state.since ? json_string(*state.since) : "null") + ",\n";
  out += one + "\"seen_ids\": ";
  if (state.seen_ids.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < state.seen_ids.size(); ++i) {
      out += two + json_string(state.seen_ids[i]);
      // A comma goes only between ids: with two of them, i = 0 gives 1 < 2 and a comma, i = 1
      // gives 2 < 2 and a bare line break.
      out += i + 1 < state.seen_ids.size() ? ",\n" : "\n";
    }
    out += one + "]";
  }
  out += "\n}";
  return out;
}

AnnouncementPollerState load_announcement_state(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return {};
  AnnouncementPollerState parsed;
  try {
    parsed = deserialize_poller_state(*text);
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

  // Built afresh instead of editing `parsed`, so only values that pass the checks below are
  // carried over; the version is the default 1, just confirmed.
  AnnouncementPollerState state;
  std::set<std::string> kept;
  for (const auto& raw : parsed.seen_ids) {
    std::string id(trim_unicode_whitespace(raw));
    // The limit counts bytes after trimming. A longer id is dropped whole, as a shortened one
    // would no longer equal the id it came from.
    if (id.empty() || id.size() > kMaxIdBytes) continue;
    // The set takes its own copy, which leaves `id` free to be moved below. The first occurrence
    // wins and keeps its place in the order.
    if (!kept.insert(id).second) continue;
    state.seen_ids.push_back(std::move(id));
  }
  // Drops from the front, so the ids latest in the file survive: of 5003, the first three go.
  // Running after the loop means duplicates and rejected ids use up no places.
  if (state.seen_ids.size() > kMaxSeenIds) {
    state.seen_ids.erase(state.seen_ids.begin(),
                         state.seen_ids.end() - static_cast<std::ptrdiff_t>(kMaxSeenIds));
  }
  if (parsed.since) {
    // Parsing and formatting again gives the time one uniform spelling. If it does not parse,
    // `since` stays empty while the ids are still kept.
    if (auto t = parse_rfc3339_offset(*parsed.since)) state.since = format_rfc3339_offset(*t);
  }
  return state;
}

}  // namespace korva::engine::announce
