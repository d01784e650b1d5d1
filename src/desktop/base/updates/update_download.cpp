/*
 * Fetches an offered package and stages it on disk under its final name. start_update_download
 * runs update_download_worker on a thread of its own, and the worker drives the coroutine
 * download_update on a private io_context and posts one event with the staged path or an error.
 * The body is held in memory, written to a ".part" file and renamed only after its size and digest
 * match the offer. On failure the worker, not the coroutine, removes the partial file.
 */
#include "desktop/base/updates/update_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>

#include "core/attempt.hpp"
#include "core/error.hpp"
#include "core/sha256.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/base/util/named_thread.hpp"
#include "http/client.hpp"

namespace korva::desktop {

namespace asio = boost::asio;
namespace fs = std::filesystem;

fs::path staged_update_path(const AvailableUpdate& update, const fs::path& staging_dir) {
  return staging_dir / update_package_file_name(update.platform, update.version);
}

// Sits in the same folder as the staged file, so the last step is a rename within one directory.
fs::path partial_update_path(const AvailableUpdate& update, const fs::path& staging_dir) {
  return staging_dir / (update_package_file_name(update.platform, update.version) + ".part");
}

namespace {

[[noreturn]] void fail_download(std::string message) { throw Error(std::move(message)); }

// Reads errno, so it has to be called straight after the failing call, before another library call
// can overwrite it.
[[noreturn]] void fail_errno(std::string message) {
  throw Error::wrap(std::move(message),
                    std::system_error(errno, std::generic_category()));
}

// Takes the header only when the whole text is one number: "12a" stops early, "-5" does not parse
// and a value beyond 64 bits overflows, and each gives nullopt.
std::optional<uint64_t> exact_length(const http::Response& response) {
  const auto text = response.header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Writes, flushes and syncs the whole body; the file is closed either way.
void write_synced(std::FILE* file, const std::string& body) {
  // Closes the file on the throwing paths too. The caller hands over ownership and must not close
  // it again.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  if (!body.empty() && std::fwrite(body.data(), 1, body.size(), file) != body.size()) {
    fail_errno("write update file");
  }
  // The order matters: fflush moves the bytes from the stdio buffer to the kernel, and fsync then
  // moves them to the disk. Syncing first would miss what is still buffered.
  if (std::fflush(file) != 0) fail_errno("flush update file");
  if (::fsync(::fileno(file)) != 0) fail_errno("sync update file");
}

}  // namespace

asio::awaitable<fs::path> download_update(AvailableUpdate update, fs::path staging_dir,
                                          UpdateCheckConfig config) {
  require_https_update_site(config.site_url);
  // Checks the offer again against this config before any network use, so an offer for another
  // platform or from another site is refused without a request.
  if (update.platform != config.platform ||
      update.url != update_download_url(config.site_url, update.platform, update.version) ||
      update.size < 1 || update.size > kMaxUpdatePackageBytes) {
    fail_download("update metadata failed validation before download");
  }

  std::unique_ptr<http::Client> client;
  try {
    http::ClientOptions options;
    options.total_deadline = config.download_deadline;
    options.max_body_bytes = kMaxUpdatePackageBytes;
    options.extra_ca_pem = config.extra_ca_pem;
    client = std::make_unique<http::Client>(options);
  } catch (const std::exception& e) {
    throw Error::wrap("create update download client", e);
  }

  http::Request request;
  request.url = update.url;
  request.headers = {{"User-Agent", "KorvaLine/" + config.current_version}};
  const std::optional<http::Response> response =
      co_await with_context("download update package", client->send(std::move(request)));
  if (response->status >= 400 && response->status <= 599) {
    fail_download("update download returned an error");
  }
  // An empty optional is unequal to any size, so a response without a usable Content-Length is
  // refused as well.
  if (exact_length(*response) != update.size) {
    fail_download("update content length does not match the manifest");
  }

  std::error_code ec;
  fs::create_directories(staging_dir, ec);
  if (ec) throw Error::wrap("create update staging directory", std::system_error(ec));
  const fs::path partial = partial_update_path(update, staging_dir);
  // "w" empties a partial file left from an earlier attempt, "b" keeps the bytes as they are, and
  // "e" closes the descriptor on exec, so a program started meanwhile does not inherit it.
  std::FILE* file = std::fopen(partial.c_str(), "wbe");
  if (file == nullptr) {
    fail_errno("create partial update file");
  }

  // Until write_synced takes the file over, each early exit has to close it by hand.
  const std::string* body = nullptr;
  try {
    body = &response->body();
  } catch (const std::exception& e) {
    std::fclose(file);
    throw Error::wrap("read update response", e);
  }
  // Too long a body is refused before anything is written; one that is too short is caught after
  // the write, by the exact size test.
  if (body->size() > kMaxUpdatePackageBytes || body->size() > update.size) {
    std::fclose(file);
    fail_download("update download exceeded the manifest size");
  }
  // Hashes the bytes in memory rather than reading the file back; the installer is given the same
  // digest for its own check.
  const std::string digest = sha256_hex(*body);
  write_synced(file, *body);
  if (body->size() != update.size) fail_download("update size does not match the manifest");
  if (digest != update.sha256) fail_download("update SHA-256 does not match the manifest");

  const fs::path staged = staged_update_path(update, staging_dir);
  // Makes room when the same version was staged before. An old file that cannot be removed stops
  // the download here.
  if (fs::exists(staged, ec)) {
    fs::remove(staged, ec);
    if (ec) throw Error::wrap("remove old staged update", std::system_error(ec));
  }
  // Last on purpose: a file gets the final name only once it is complete, synced and matched
  // against the offer.
  fs::rename(partial, staged, ec);
  if (ec) throw Error::wrap("finalize verified update file", std::system_error(ec));
  co_return staged;
}

void update_download_worker(const UiEventQueueHandle& queue, AvailableUpdate update,
                            fs::path staging_dir, const UpdateCheckConfig& config) {
  UpdateDownloadFinished event;
  try {
    std::optional<asio::io_context> runtime;
    try {
      runtime.emplace(1);
    } catch (const std::exception& e) {
      throw Error("could not start update download runtime: " + Error::from(e).full_text());
    }
    std::optional<fs::path> staged;
    std::exception_ptr failure;
    // Passes copies of the offer and the folder, because the catch block below still needs both to
    // name the partial file.
    asio::co_spawn(*runtime, download_update(update, staging_dir, config),
                   [&](std::exception_ptr e, fs::path result) {
                     failure = e;
                     // On failure `result` is only a default-made path, so it is not taken.
                     if (!e) staged = std::move(result);
                   });
    runtime->run();
    if (failure) std::rethrow_exception(failure);
    if (staged) event.staged = StagedUpdate{std::move(*staged)};
  } catch (const std::exception& e) {
    std::error_code ignored;
    // Removed before the event is posted, so a retry started by that event cannot lose its own new
    // partial file to this cleanup. A failed removal is ignored, which leaves the download's own
    // error as the one reported.
    fs::remove(partial_update_path(update, staging_dir), ignored);
    event.error = Error::from(e).full_text();
  }
  push_ui_event(queue, std::move(event));
}

void start_update_download(const UiEventQueueHandle& queue, AvailableUpdate update,
                           fs::path staging_dir, UpdateCheckConfig config) {
  // The lambda owns its copies of everything it uses, since the detached thread outlives this
  // call.
  start_named_thread("korva-line-update-download",
                     [queue, update = std::move(update), staging_dir = std::move(staging_dir),
                      config = std::move(config)] {
                       update_download_worker(queue, update, staging_dir, config);
                     });
}

}  // namespace korva::desktop
