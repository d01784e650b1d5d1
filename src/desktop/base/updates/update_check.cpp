/*
 * Asks the download site for its latest release and decides whether to offer it.
 * start_update_check puts update_check_worker on a thread of its own; the worker runs the
 * coroutine check_for_update to its end on a private io_context and turns the result or the
 * exception into one UI event. An offer comes out only after the signature, the versions, the URL,
 * the size and the digest have all passed. An event with neither an update nor an error means
 * there is nothing newer.
 */
#include "desktop/base/updates/update_check.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "core/attempt.hpp"
#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/json.hpp"
#include "core/semver.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/base/util/named_thread.hpp"
#include "http/client.hpp"
#include "p2p/key.hpp"

namespace korva::desktop {

namespace asio = boost::asio;

// Chosen at compile time; a target that is neither Windows nor Apple counts as Linux.
uint8_t running_update_platform() {
#if defined(_WIN32)
  return 0;
#elif defined(__APPLE__)
  return 1;
#else
  return 2;
#endif
}

// The result is also the key looked up under `downloads` in the manifest, so these names must
// match the ones published there.
std::string_view update_platform_key(uint8_t platform) {
  switch (platform) {
    case 0:
      return "windows";
    case 1:
      return "macos";
    default:
      return "linux";
  }
}

UpdateCheckConfig UpdateCheckConfig::from_build() {
  UpdateCheckConfig config;
  config.site_url = build::update_site_url;
  config.signing_key = build::update_signing_key;
  config.current_version = build::version;
  return config;
}

bool update_check_configured() { return !std::string_view(build::update_site_url).empty(); }

std::string download_site_host() {
  const auto url = Url::try_parse(build::update_site_url);
  return url ? std::string(url->host()) : std::string();
}

// Built from the host alone, so a path in the site's address is not carried over.
std::string download_page_address() {
  const std::string host = download_site_host();
  return host.empty() ? std::string() : "https://" + host + "/korvaline";
}

namespace {

// Reduces a three-way comparison result to -1, 0 or 1, so callers can compare it with 0 as a plain
// int.
int sign(auto ordering) { return ordering < 0 ? -1 : ordering > 0 ? 1 : 0; }

SemVer parse_release(std::string_view text) {
  // Written exactly: no "v" in front, which the general parser would allow.
  if (text.starts_with('v') || text.starts_with('V')) {
    throw Error("version \"" + std::string(text) + "\" starts with a letter");
  }
  return SemVer::parse(text);
}

[[noreturn]] void fail(std::string message) { throw Error(std::move(message)); }

// Both ends count: 400 and 599 are errors, 399 is not and goes on to the content checks.
bool is_error_status(unsigned status) { return status >= 400 && status <= 599; }

// The manifest's bytes must carry the pinned key's signature: the download
// site alone is not trusted with what this program runs next.
void verify_manifest_signature(const p2p::EndpointId& key, std::string_view manifest,
                               std::string_view signature_file) {
  // Trimmed before the length test, so a file of 128 digits and a newline, 129 bytes, still
  // passes. The 128 digits decode to the 64 bytes of an Ed25519 signature; a wrong length and a
  // non-hex digit end in the same error.
  const std::string_view hex = trim_ascii_whitespace(signature_file);
  const auto signature = hex.size() == 128 ? from_hex(hex) : std::nullopt;
  if (!signature) fail("update manifest signature is malformed");
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(manifest.data()),
                                       manifest.size());
  if (!key.verify(bytes, *signature)) fail("update manifest signature does not verify");
}

}  // namespace

// Shared by the check and the download, so both refuse a plain http site before they send a
// request.
void require_https_update_site(std::string_view site_url) {
  const auto url = Url::try_parse(site_url);
  if (!url || url->scheme() != "https" || url->host().empty()) {
    fail("update site is not an https address");
  }
}

// Compares numbers, not text: "1.0.10" against "1.0.9" gives 1, and "1.0.0-rc.1" against "1.0.0"
// gives -1.
int compare_release_versions(std::string_view a, std::string_view b) {
  // Build metadata takes no part: a release signed as "1.0.4+anything" is
  // the same release as 1.0.4, never a newer one.
  return sign(parse_release(a) <=> parse_release(b));
}

// Takes the config by value, so the coroutine owns it across its suspensions and does not depend
// on the caller's copy.
asio::awaitable<std::optional<AvailableUpdate>> check_for_update(UpdateCheckConfig config) {
  require_https_update_site(config.site_url);
  // Parsed before any request goes out, because without a usable key no manifest could be accepted
  // anyway.
  const auto signing_key = p2p::EndpointId::try_parse(config.signing_key);
  if (!signing_key) fail("this build has no valid update signing key");

  std::unique_ptr<http::Client> client;
  try {
    http::ClientOptions options;
    options.total_deadline = std::chrono::seconds(15);
    options.extra_ca_pem = config.extra_ca_pem;
    client = std::make_unique<http::Client>(options);
  } catch (const std::exception& e) {
    throw Error::wrap("create update check client", e);
  }

  http::Request request;
  request.url = config.site_url + std::string(kUpdateManifestPath);
  request.headers = {{"User-Agent", "KorvaLine/" + config.current_version}};
  // Copied before `request` is moved into the first send, so both requests carry the same headers
  // and differ only in the URL.
  http::Request signature_request = request;
  signature_request.url = config.site_url + std::string(kUpdateSignaturePath);
  const std::optional<http::Response> response =
      co_await with_context("request latest update manifest", client->send(std::move(request)));
  if (is_error_status(response->status)) fail("latest update manifest returned an error");

  Json manifest;
  try {
    manifest = Json::parse(response->body());
  } catch (const std::exception& e) {
    throw Error::wrap("parse latest update manifest", e);
  }

  // Nothing the manifest says is used before its signature is checked.
  const std::optional<http::Response> signature = co_await with_context(
      "request update manifest signature", client->send(std::move(signature_request)));
  if (is_error_status(signature->status)) fail("update manifest signature returned an error");
  try {
    // Verifies the body as it was received, not the parsed JSON: the signature covers exact bytes,
    // and writing the JSON out again could change its spacing.
    verify_manifest_signature(*signing_key, response->body(), signature->body());
  } catch (const std::exception& e) {
    throw Error::wrap("update manifest is not signed by this build's key", e);
  }

  // Gives null for a missing key and also when the parent is not an object, so a manifest with
  // `"downloads": 5` ends in the "no entry" error. The pointer leads into `manifest` and is valid
  // only while that lives.
  const auto member = [](const Json& object, const char* key) -> const Json* {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };

  const Json* version = member(manifest, "version");
  if (version == nullptr || !version->is_string()) fail("latest update manifest has no version");
  const std::string offered = version->get<std::string>();
  // The parsed values are dropped. Parsing both versions here gives each its own error text, and
  // the comparison at the end then works on texts known to parse.
  try {
    parse_release(offered);
  } catch (const std::exception& e) {
    throw Error::wrap("latest update manifest has an invalid semantic version", e);
  }
  try {
    parse_release(config.current_version);
  } catch (const std::exception& e) {
    throw Error::wrap("current application version is not semantic versioning", e);
  }

  const std::string_view platform_key = update_platform_key(config.platform);
  const Json* downloads = member(manifest, "downloads");
  const Json* entry =
      downloads == nullptr ? nullptr : member(*downloads, std::string(platform_key).c_str());
  if (entry == nullptr) fail("latest update manifest has no entry for this platform");

  const Json* url = member(*entry, "url");
  if (url == nullptr || !url->is_string()) fail("update entry has no URL");
  // The expected address is rebuilt from the site, platform and version, and the manifest has to
  // match it character for character. It can therefore not send the download to another host or
  // path.
  const std::string official = update_download_url(config.site_url, config.platform, offered);
  if (url->get<std::string>() != official) {
    fail("update URL is not the expected official URL for " + std::string(platform_key));
  }

  // Only a JSON integer: nlohmann keeps 1.5 and 1e6 as floating-point numbers.
  const Json* size = member(*entry, "size");
  if (size == nullptr || !size->is_number_unsigned()) fail("update entry has an invalid size");
  const uint64_t bytes = size->get<uint64_t>();
  // The upper limit itself is allowed: 134217728 passes, 134217729 and 0 do not.
  if (bytes < 1 || bytes > kMaxUpdatePackageBytes) {
    fail("update size is outside the supported range");
  }

  const Json* sha = member(*entry, "sha256");
  if (sha == nullptr || !sha->is_string()) fail("update entry has no SHA-256 digest");
  std::string digest = sha->get<std::string>();
  // Folded to lower case because the download later compares digests as plain strings, where "AB"
  // and "ab" would differ.
  for (char& c : digest) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
    fail("update entry has an invalid SHA-256 digest");
  }

  // Comes after every check, so a malformed manifest is reported even when this version is
  // current. Running 1.0.4, an offered "1.0.4+b2" compares as 0 and gives no update, while
  // "1.0.5-rc.1" gives 1 and is offered.
  if (compare_release_versions(offered, config.current_version) <= 0) co_return std::nullopt;
  co_return AvailableUpdate{offered, official, digest, bytes, config.platform};
}

void update_check_worker(const UiEventQueueHandle& queue, const UpdateCheckConfig& config) {
  UpdateCheckFinished event;
  std::optional<asio::io_context> runtime;
  try {
    // Creating the io_context can throw, and an exception leaving the thread would end the
    // program, so it becomes an event instead.
    runtime.emplace(1);
  } catch (const std::exception& e) {
    event.error = "could not start update check runtime: " + Error::from(e).full_text();
    push_ui_event(queue, std::move(event));
    return;
  }
  try {
    std::optional<AvailableUpdate> found;
    std::exception_ptr failure;
    // The handler writes to locals by reference. That holds because run() blocks below until the
    // coroutine has finished, and the exception is carried out by hand to be rethrown in this try
    // block.
    asio::co_spawn(*runtime, check_for_update(config),
                   [&](std::exception_ptr e, std::optional<AvailableUpdate> result) {
                     failure = e;
                     found = std::move(result);
                   });
    runtime->run();
    if (failure) std::rethrow_exception(failure);
    event.update = std::move(found);
  } catch (const std::exception& e) {
    event.error = Error::from(e).full_text();
  }
  push_ui_event(queue, std::move(event));
}

void start_update_check(const UiEventQueueHandle& queue, UpdateCheckConfig config) {
  // Thrown on the caller's thread, before a worker exists, so no event follows this error.
  if (config.site_url.empty()) throw Error("this build has no update site");
  start_named_thread("korva-line-update-check",
                     [queue, config = std::move(config)] { update_check_worker(queue, config); });
}

}  // namespace korva::desktop
