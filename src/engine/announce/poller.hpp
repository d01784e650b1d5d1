#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/build_config.hpp"
#include "core/runtime.hpp"
#include "engine/announce/state.hpp"

namespace korva::engine::announce {

inline constexpr std::string_view kStateFileName = "announcement-state.json";
inline constexpr uint64_t kDefaultStartupDelaySecs = 20;
inline constexpr uint64_t kMaxStartupDelaySecs = 120;

struct AnnouncementPollerConfig {
  std::filesystem::path app_data_dir;
  std::string language = "en";
  uint64_t startup_delay_secs = kDefaultStartupDelaySecs;

  // Fixed by the build; tests point these at a feed of their own and shorten
  // the waits.
  std::string feed_base_url = build::announcement_url;
  std::string extra_ca_pem;
  std::chrono::steady_clock::duration delay_second = std::chrono::seconds(1);
  std::chrono::steady_clock::duration poll_interval = std::chrono::minutes(30);
  std::chrono::steady_clock::duration request_time_limit = std::chrono::seconds(15);
};

// Writes the state file whole through a uniquely named temporary file in the
// same folder (synced, then renamed over it). Throws korva::Error.
void save_announcement_state(const std::filesystem::path& path,
                             const AnnouncementPollerState& state);

// Removes the files of the older two-file layout; reports its own failures.
void remove_obsolete_announcement_files(const std::filesystem::path& app_data_dir);

// The poller task: start-up, then one poll per interval until aborted.
Task<void> poll_announcements(AnnouncementPollerConfig config);

// Points every poller the receive mode starts at another feed and trusts one
// more certificate. Process-wide; only test variants of the executable call
// it, before the runtime starts.
struct FeedOverride {
  std::string base_url;
  std::string extra_ca_pem;
};
void set_feed_override(FeedOverride feed);

// Starts the poller on `ex` when the application data folder is known and the
// build names a feed; the handle aborts it.
std::optional<JoinHandle<void>> spawn_announcement_poller(
    const asio::any_io_executor& ex, std::optional<std::filesystem::path> app_data_dir,
    std::string language, uint64_t startup_delay_secs);
std::optional<JoinHandle<void>> spawn_announcement_poller(const asio::any_io_executor& ex,
                                                          AnnouncementPollerConfig config);

// The receive mode's inputs, from KORVA_ANNOUNCEMENT_LANG, KORVA_APP_DATA_DIR
// and KORVA_ANNOUNCEMENT_STARTUP_DELAY_SECONDS.
std::optional<std::string> announcement_lang_from_env(std::optional<std::string> language);
std::string default_announcement_lang(std::optional<std::string> language);
std::optional<std::filesystem::path> fallback_from_config_text(
    std::optional<std::filesystem::path> app_data_dir);
// A decimal integer with an optional sign, clamped to 0..120; 20 when absent
// or unreadable.
uint64_t parse_announcement_startup_delay(const std::optional<std::string>& text);
uint64_t announcement_startup_delay_from_env();

}  // namespace korva::engine::announce
