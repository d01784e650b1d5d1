#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/base/events/ui_events.hpp"

namespace korva::desktop {

inline constexpr std::string_view kUpdateManifestPath = "/downloads/korvaline/latest.json";
// The manifest's detached signature: the Ed25519 signature of the manifest's
// exact bytes, as 128 hex digits (white space around them ignored).
inline constexpr std::string_view kUpdateSignaturePath = "/downloads/korvaline/latest.json.sig";
inline constexpr uint64_t kMaxUpdatePackageBytes = 134217728;

// 0 Windows, 1 macOS, 2 Linux: the platform this build updates itself as.
uint8_t running_update_platform();
// "windows", "macos", "linux".
std::string_view update_platform_key(uint8_t platform);

struct UpdateCheckConfig {
  // The download site, "https://host" (a port only in tests); empty: no check.
  // Any other scheme is refused.
  std::string site_url;
  // The Ed25519 public key (64 hex digits) that must have signed the manifest;
  // without a valid one every manifest is refused.
  std::string signing_key;
  uint8_t platform = running_update_platform();
  std::string current_version;
  // Extra trusted certificate (PEM), for tests.
  std::string extra_ca_pem;
  // From connecting until the package's last byte.
  std::chrono::steady_clock::duration download_deadline = std::chrono::seconds(300);

  // The build's download site, its signing key and the version.
  static UpdateCheckConfig from_build();
};

// Whether this build names a download site to check.
bool update_check_configured();
// The download site's host (the update check's site) and the product page on
// it, "https://<host>/korvaline"; both empty when the build names no site.
std::string download_site_host();
std::string download_page_address();

// Throws korva::Error "update site is not an https address" unless the site
// is an https URL with a host.
void require_https_update_site(std::string_view site_url);

// Fetches the manifest and its signature, checks the signature against the
// pinned key and returns the newer release the manifest offers, or none when
// this version is current. Throws korva::Error with one context message.
boost::asio::awaitable<std::optional<AvailableUpdate>> check_for_update(UpdateCheckConfig config);

// Release order: major, minor, patch and pre-release as semantic versioning
// orders them; build metadata is ignored. Throws on a text that is not a
// semantic version (no leading "v", no spaces).
int compare_release_versions(std::string_view a, std::string_view b);

// Runs the check on a runtime of its own and posts one UpdateCheckFinished.
void update_check_worker(const UiEventQueueHandle& queue, const UpdateCheckConfig& config);

// Starts the worker on its own detached thread. Throws korva::Error when the
// thread cannot be started or this build has no download site.
void start_update_check(const UiEventQueueHandle& queue,
                        UpdateCheckConfig config = UpdateCheckConfig::from_build());

}  // namespace korva::desktop
