#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/events/ui_events.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/state/app_state.hpp"
#include "room/client.hpp"

namespace korva::desktop {

// Looks the code up at the identity service (the rendezvous text as typed;
// blank means the default service) and posts one IdentityCodeChecked.
void check_identity_code(std::string rendezvous, std::string code, UiEventQueueHandle queue,
                         room::RequestPolicy policy = {});

// Looks every code up in turn, posting one FavoriteStatus each (no identity
// when the lookup failed), then FavoriteCheckFinished.
void favorite_status_worker(std::string rendezvous, std::vector<std::string> codes,
                            UiEventQueueHandle queue, room::RequestPolicy policy = {});

// The two workers on their detached threads; throw korva::Error when the
// thread cannot be started.
void start_identity_code_check(std::string rendezvous, std::string code, UiEventQueueHandle queue);
void start_favorite_status_check(std::string rendezvous, std::vector<std::string> codes,
                                 UiEventQueueHandle queue);

inline constexpr auto kFavoriteCheckEvery = std::chrono::seconds(30);

// Starts a round (rendezvous text, codes) or throws when it cannot.
using FavoriteCheckStarter = std::function<void(std::string, std::vector<std::string>)>;

// Starts a favourite-status round when none runs and 30 s have passed since
// the last try; with no favourites it only moves the next try on. Without a
// starter the round runs on its thread and reports to `queue`.
void check_favorite_status_due(FavoriteCheckSchedule& check, const FavoriteMap& favorites,
                               Clock::TimePoint now, std::string rendezvous,
                               const UiEventQueueHandle& queue,
                               const FavoriteCheckStarter& start = nullptr);

// The start-up hooks of the local-network threads, the first favourite check
// and the firewall rule check, around the given services.
StartupHooks background_startup_hooks(StartupServices services);

}  // namespace korva::desktop
