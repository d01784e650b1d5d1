#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/runtime.hpp"
#include "engine/announce/state.hpp"
#include "http/client.hpp"

namespace korva::engine::announce {

inline constexpr std::string_view kAnnouncementEventToken = "ANNOUNCEMENT_RECEIVED";
inline constexpr size_t kMaxFeedBodyBytes = 2 * 1024 * 1024;
inline constexpr size_t kMaxLinkBytes = 2048;

// The feed language sent as "lang": "zh-Hans" / "zh-Hant" for Chinese, else
// the primary subtag as given, "en" when there is none.
std::string normalize_announcement_lang(std::string_view text);

// The ids already passed on, oldest first, bounded: remembering one more than
// the capacity forgets the oldest.
class SeenIdWindow {
 public:
  explicit SeenIdWindow(size_t capacity = kMaxSeenIds) : capacity_(capacity) {}

  bool contains(const std::string& id) const { return set_.contains(id); }
  void remember(std::string id);
  const std::deque<std::string>& ids() const { return order_; }
  std::vector<std::string> to_vector() const { return {order_.begin(), order_.end()}; }

 private:
  size_t capacity_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> set_;
};

// The normalised text of a plain HTTPS link (no credentials, at most 2048
// bytes). Throws korva::Error otherwise.
std::string validate_announcement_link(std::string_view text);

// The record rewritten for the desktop and its id remembered, or nullopt when
// it is to be passed over (inactive, bad lengths, already seen).
std::optional<Announcement> select_announcement(const Announcement& record, SeenIdWindow& window);

// "ANNOUNCEMENT_RECEIVED", a tab and the record's JSON in base64url.
std::string announcement_event_line(const Announcement& a);

// application/x-www-form-urlencoded value encoding.
std::string form_urlencode(std::string_view text);

// base "/announcements" with lang, platform, version and since, in that order.
std::string announcement_feed_url(std::string_view base_url, std::string_view lang,
                                  const std::optional<std::string>& since);

// The HTTPS client's settings for the feed: 15 s per request, 2 MiB bodies.
http::ClientOptions announcement_client_options(std::string extra_ca_pem = {});

// One request of the feed and the checks of its answer. Throws korva::Error
// whose chain names the failing step.
Task<AnnouncementResponse> fetch_announcement_feed(const http::Client& client, std::string base_url,
                                                   std::string lang,
                                                   std::optional<std::string> since);

// One poll: fetch, select, print an event line per new announcement. Returns
// the answer's server_time.
Task<std::optional<std::string>> run_announcement_poll(const http::Client& client,
                                                       std::string base_url, std::string lang,
                                                       std::optional<std::string> since,
                                                       SeenIdWindow& window);

}  // namespace korva::engine::announce
