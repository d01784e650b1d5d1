#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva::engine::announce {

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
// korva::Error with the reader's message ("missing field `id`", ...).
Announcement deserialize_announcement(std::string_view json_text);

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
AnnouncementPollerState parse_announcement_state(std::string_view json_text);

}  // namespace korva::engine::announce
