/*
 * Runs the announcement poller as a coroutine, keeps its progress in a state file, and gathers its
 * settings from arguments and environment. Start-up prepares the folder, creates the client, loads
 * the state and saves it back, then waits out the start delay; after that the loop polls, saves
 * and sleeps until cancelled. A folder or client that cannot be made ends the task, while a failed
 * poll or save is reported and the loop goes on. The coroutine owns the window of seen ids and
 * `since`: the poll extends the window itself, but `since` advances only after a successful save.
 */
#include "engine/announce/poller.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <memory>
#include <mutex>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/output.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "engine/announce/feed.hpp"
#include "http/client.hpp"

namespace korva::engine::announce {

namespace {

constexpr std::string_view kObsoleteFiles[] = {"announcement-seen.json", "announcement-since.txt"};

Error os_error(std::string context, int err) {
  const std::error_code code(err, std::system_category());
  return Error(std::vector<std::string>{std::move(context), code.message()}, code);
}

// The temporary file sits beside the target because rename replaces a file atomically only within
// one file system. Process id and clock keep the names of different writers and saves apart; a
// clock before the epoch counts as 0.
std::filesystem::path temporary_state_path(const std::filesystem::path& path) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return path.parent_path() / fmt::format(".announcement-state-{}-{}.tmp",
                                          static_cast<long long>(::getpid()),
                                          nanos < 0 ? 0LL : static_cast<long long>(nanos));
}

// The next query's "since": the answer's time when it reads as RFC 3339.
std::optional<std::string> next_since(const std::optional<std::string>& server_time,
                                      const std::optional<std::string>& current) {
  // A missing or unreadable server time keeps the current value, so one odd answer does not reset
  // the query to the beginning.
  if (server_time) {
    if (auto t = parse_rfc3339_offset(*server_time)) return format_rfc3339_offset(*t);
  }
  return current;
}

Task<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

void save_announcement_state(const std::filesystem::path& path,
                             const AnnouncementPollerState& state) {
  const std::string text = serialize_poller_state(state, "  ");
  const auto tmp = temporary_state_path(path);
  // O_EXCL makes the open fail if the name already exists, instead of writing into another
  // writer's file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw os_error("create temporary announcement state file", errno);
  // Takes the error number as an argument because close and unlink may overwrite errno.
  auto fail = [&](std::string context, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return os_error(std::move(context), err);
  };
  // write may accept only part of the text: if 4 of 10 bytes are taken, the next round writes the
  // remaining 6 from offset 4. A call interrupted by a signal is simply repeated.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw fail("write temporary announcement state file", errno);
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(fd) != 0) throw fail("sync temporary announcement state file", errno);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved before unlink can change errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    throw os_error("replace announcement state file", err);
  }
  // Make the rename itself durable; a failure here changes nothing visible.
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
}

void remove_obsolete_announcement_files(const std::filesystem::path& app_data_dir) {
  for (auto name : kObsoleteFiles) {
    const auto path = app_data_dir / name;
    // A file that is already gone counts as removed, so calling this after each successful save
    // stays silent.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    const std::error_code code(errno, std::system_category());
    emit_output_line(fmt::format("announcement poller could not remove obsolete state file {}: {}",
                                 escaped_path(path.native()), code.message()));
  }
}

Task<void> poll_announcements(AnnouncementPollerConfig config) {
  const auto state_path = config.app_data_dir / kStateFileName;

  std::error_code dir_error;
  // File work goes through run_blocking. The lambdas may capture locals by reference because the
  // coroutine waits for them to finish.
  co_await run_blocking([&] {
    // An empty name is refused rather than read as the working folder.
    if (config.app_data_dir.empty()) {
      dir_error = std::make_error_code(std::errc::no_such_file_or_directory);
    } else if (!std::filesystem::create_directories(config.app_data_dir, dir_error) && !dir_error &&
               !std::filesystem::is_directory(config.app_data_dir)) {
      // create_directories also returns false for a folder that already exists; only an existing
      // path that is not a folder gets here.
      dir_error = std::make_error_code(std::errc::not_a_directory);
    }
  });
  if (dir_error) {
    emit_output_line(fmt::format("announcement poller could not prepare its state directory: {}",
                                 dir_error.message()));
    co_return;
  }

  std::unique_ptr<http::Client> client;
  try {
    auto options = announcement_client_options(config.extra_ca_pem);
    // The configured limit replaces the default set by announcement_client_options.
    options.total_deadline = config.request_time_limit;
    client = std::make_unique<http::Client>(std::move(options));
  } catch (const std::exception& e) {
    emit_output_line(fmt::format("announcement poller could not create an HTTPS client: {}",
                                 Error::from(e).full_text()));
    co_return;
  }

  const std::string lang = normalize_announcement_lang(config.language);
  const auto state = co_await run_blocking([&] { return load_announcement_state(state_path); });
  SeenIdWindow window;
  // Replayed in stored order, oldest first, so the window goes on evicting in the same order after
  // a restart.
  for (const auto& id : state.seen_ids) window.remember(id);
  std::optional<std::string> since = state.since;

  std::optional<Error> startup_error;
  // Writing the loaded state back before the first poll makes sure the unified file exists. The
  // older files are removed only if that worked; if not, polling still starts.
  co_await run_blocking([&] {
    try {
      save_announcement_state(state_path, {1, since, window.to_vector()});
    } catch (const std::exception& e) {
      startup_error = Error::from(e);
    }
  });
  if (startup_error) {
    emit_output_line(
        fmt::format("announcement poller could not initialize its unified state file: {}",
                    startup_error->full_text()));
  } else {
    co_await run_blocking([&] { remove_obsolete_announcement_files(config.app_data_dir); });
  }

  if (config.startup_delay_secs > 0) {
    emit_output_line(
        fmt::format("first announcement poll delayed by {} seconds", config.startup_delay_secs));
    // delay_second is the length of one counted second: a delay of 20 waits 20 s by default, and
    // less when the unit is shortened, with the count in the message unchanged.
    co_await sleep_for(config.delay_second * static_cast<int64_t>(config.startup_delay_secs));
  }

  for (;;) {
    std::optional<std::string> server_time;
    std::optional<Error> poll_error;
    try {
      // `since` is passed as a copy and survives a failed poll, while the window goes by reference
      // and keeps the ids of the records already printed.
      server_time =
          co_await run_announcement_poll(*client, config.feed_base_url, lang, since, window);
    } catch (const std::exception& e) {
      poll_error = Error::from(e);
    }
    // An abort in the middle of a poll is no failure of the feed.
    if (co_await cancelled()) co_return;

    if (poll_error) {
      emit_output_line(
          fmt::format("announcement poll failed; next poll remains scheduled in 30 minutes: {}",
                      poll_error->full_text()));
    } else {
      const auto next = next_since(server_time, since);
      std::optional<Error> save_error;
      co_await run_blocking([&] {
        try {
          save_announcement_state(state_path, {1, next, window.to_vector()});
        } catch (const std::exception& e) {
          save_error = Error::from(e);
        }
      });
      if (save_error) {
        emit_output_line(fmt::format("announcement poller could not save unified state: {}",
                                     save_error->full_text()));
      } else {
        // After a failed save `since` stays as it was, so the next query covers the same span
        // again; the window then drops the records already announced.
        since = next;
        co_await run_blocking([&] { remove_obsolete_announcement_files(config.app_data_dir); });
      }
    }
    // The wait starts when the poll and save are done, so polls do not overlap, and their starts
    // lie slightly more than one interval apart.
    co_await sleep_for(config.poll_interval);
  }
}

namespace {

// Guards feed_override, which is written by set_feed_override and read when a poller is started.
std::mutex feed_override_mutex;
std::optional<FeedOverride> feed_override;

}  // namespace

void set_feed_override(FeedOverride feed) {
  std::lock_guard lock(feed_override_mutex);
  feed_override = std::move(feed);
}

std::optional<JoinHandle<void>> spawn_announcement_poller(const asio::any_io_executor& ex,
                                                          AnnouncementPollerConfig config) {
  // An empty feed address means there is no poller to run, and the caller gets no handle.
  if (config.feed_base_url.empty()) return std::nullopt;
  return spawn_with_context(ex, poll_announcements(std::move(config)));
}

std::optional<JoinHandle<void>> spawn_announcement_poller(
    const asio::any_io_executor& ex, std::optional<std::filesystem::path> app_data_dir,
    std::string language, uint64_t startup_delay_secs) {
  if (!app_data_dir) return std::nullopt;
  AnnouncementPollerConfig config;
  config.app_data_dir = *app_data_dir;
  config.language = std::move(language);
  config.startup_delay_secs = std::min(startup_delay_secs, kMaxStartupDelaySecs);
  {
    std::lock_guard lock(feed_override_mutex);
    // Address and certificate are copied together under the lock, so they belong to the same
    // override, and a later override does not affect a poller already started.
    if (feed_override) {
      config.feed_base_url = feed_override->base_url;
      config.extra_ca_pem = feed_override->extra_ca_pem;
    }
  }
  return spawn_announcement_poller(ex, std::move(config));
}

std::optional<std::string> announcement_lang_from_env(std::optional<std::string> language) {
  if (language) return language;
  return env_var("KORVA_ANNOUNCEMENT_LANG");
}

std::string default_announcement_lang(std::optional<std::string> language) {
  // Only an absent language falls back here; an empty one is kept, and normalize_announcement_lang
  // turns it into "en" later.
  return language ? std::move(*language) : std::string("en");
}

std::optional<std::filesystem::path> fallback_from_config_text(
    std::optional<std::filesystem::path> app_data_dir) {
  // The argument wins over the environment. When neither names a folder the result is empty, and
  // no poller starts from it.
  if (app_data_dir) return app_data_dir;
  if (auto v = env_var("KORVA_APP_DATA_DIR")) return std::filesystem::path(*v);
  return std::nullopt;
}

// "300" gives 120, "-5" gives 0, and "12s" or a lone "+" gives the default of 20. Blanks are not
// skipped, so " 5" gives 20 too.
uint64_t parse_announcement_startup_delay(const std::optional<std::string>& text) {
  if (!text || text->empty()) return kDefaultStartupDelaySecs;
  std::string_view digits = *text;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  // Nineteen digits, leading zeros included, cannot overflow the sum below: the largest is just
  // under 10^19, and uint64_t reaches about 1.8 * 10^19.
  if (digits.empty() || digits.size() > 19) return kDefaultStartupDelaySecs;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultStartupDelaySecs;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Beyond a signed 64-bit value the text does not read as a number.
  if (value > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) {
    // A negative number may reach 2^63, one more than a positive one, because that is the
    // magnitude of INT64_MIN.
    return kDefaultStartupDelaySecs;
  }
  if (negative) return 0;
  return std::min(value, kMaxStartupDelaySecs);
}

uint64_t announcement_startup_delay_from_env() {
  return parse_announcement_startup_delay(env_var("KORVA_ANNOUNCEMENT_STARTUP_DELAY_SECONDS"));
}

}  // namespace korva::engine::announce
