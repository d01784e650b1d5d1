#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>

#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/updates/update_check.hpp"

namespace korva::desktop {

// Where a release's package is staged, and its partial file while it arrives.
std::filesystem::path staged_update_path(const AvailableUpdate& update,
                                         const std::filesystem::path& staging_dir);
std::filesystem::path partial_update_path(const AvailableUpdate& update,
                                          const std::filesystem::path& staging_dir);

// Fetches the package, checks its length and SHA-256 against the offer and
// stages it under its final name. Throws korva::Error with one context
// message; the partial file may be left behind.
boost::asio::awaitable<std::filesystem::path> download_update(AvailableUpdate update,
                                                              std::filesystem::path staging_dir,
                                                              UpdateCheckConfig config);

// Runs the download on a runtime of its own, removes the partial file on
// failure and posts one UpdateDownloadFinished.
void update_download_worker(const UiEventQueueHandle& queue, AvailableUpdate update,
                            std::filesystem::path staging_dir, const UpdateCheckConfig& config);

// Starts the worker on the detached thread "korva-line-update-download".
// Throws korva::Error when the thread cannot be started.
void start_update_download(const UiEventQueueHandle& queue, AvailableUpdate update,
                           std::filesystem::path staging_dir,
                           UpdateCheckConfig config = UpdateCheckConfig::from_build());

}  // namespace korva::desktop
