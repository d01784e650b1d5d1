#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::engine::announce {

// Bounds of the remembered ids, in the state file and while polling.
inline constexpr size_t kMaxSeenIds = 5000;
inline constexpr size_t kMaxIdBytes = 128;

// One notice from the announcement feed, carried as the feed sent it.
struct Announcement {
  std::string id;
  std::string time;
  std::string title;
  std::string content;
  std::optional<std::string> link;
  std::vector<std::string> languages;
  std::string status;
  std::string priority;
  std::string category;
  std::vector<std::string> platforms;
  std::optional<std::string> max_version;
  std::optional<std::string> starts_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> action_text;
  bool dismissible = true;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  bool operator==(const Announcement&) const = default;
};

// One line of compact JSON with all 17 keys in field order, absent values as null.
std::string serialize_announcement(const Announcement& a);

// Reads the object form (keys in any order, unknown keys skipped, a repeated
// known key fails) or the array form. "id" and "title" are required. Throws
// korva::Error with the reader's message and position ("missing field `id` at
// line 1 column 2", ...).
Announcement deserialize_announcement(std::string_view json_text);

// The field number (0..16, in field order) of an exact, case-sensitive key;
// nullopt for keys the reader skips.
std::optional<unsigned> announcement_field_id(std::string_view key);

// The body of the announcement feed's answer.
struct AnnouncementResponse {
  std::vector<Announcement> announcements;
  std::optional<std::string> server_time;

  bool operator==(const AnnouncementResponse&) const = default;
};

// Same reading rules as deserialize_announcement; one bad announcement fails
// the whole answer.
AnnouncementResponse deserialize_announcement_response(std::string_view json_text);
// A JSON array of announcements (nothing may follow it).
std::vector<Announcement> deserialize_announcement_list(std::string_view json_text);

// The announcement poller's state file.
struct AnnouncementPollerState {
  uint32_t version = 1;
  std::optional<std::string> since;  // RFC 3339
  std::vector<std::string> seen_ids;

  bool operator==(const AnnouncementPollerState&) const = default;
};

// Reads the state file; the empty state when it is missing or unreadable
// (silently), invalid or of another version (with one output line). Ids are
// trimmed, deduplicated and capped; a bad "since" is dropped. Never fails.
AnnouncementPollerState load_announcement_state(const std::filesystem::path& path);

// The parse step alone: throws korva::Error when the text is no valid state.
AnnouncementPollerState deserialize_poller_state(std::string_view json_text);
inline AnnouncementPollerState parse_announcement_state(std::string_view json_text) {
  return deserialize_poller_state(json_text);
}

// The state file's text: one member per line indented by `indent`, each seen
// id on its own line indented twice, no line break after the closing brace.
std::string serialize_poller_state(const AnnouncementPollerState& state,
                                   std::string_view indent = "  ");

}  // namespace korva::engine::announce
