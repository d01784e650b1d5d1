/*
 * Asks the identity service about one code or about a list of favourites and posts the answers to
 * the UI queue. Each worker drives its own io_context on the thread it runs on, so a lookup blocks
 * that thread and not the UI. The start functions put the workers on named threads, and the
 * schedule check decides when the next favourite round is due. Failures that derive from
 * std::exception become an error text, a status without identity or an early end of the round. The
 * start-up hooks at the end tie these pieces to the application state.
 */
#include "desktop/base/workers/identity_workers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "desktop/base/lan/lan_service.hpp"
#include "desktop/base/settings/settings.hpp"
#include "desktop/base/util/named_thread.hpp"
#include "desktop/base/workers/firewall_request.hpp"
#include "room/identity.hpp"

namespace korva::desktop {

namespace asio = boost::asio;

namespace {

// Runs one lookup to its end on `io`; the record or the error's chained text.
struct Lookup {
  std::optional<IdentityInfo> identity;
  std::string error;
};

Lookup look_up(asio::io_context& io, const room::RoomClient& client, const std::string& code) {
  // The completion handler writes to these locals by reference, which holds because run() below
  // returns only after the lookup has ended.
  Lookup lookup;
  std::exception_ptr failure;
  asio::co_spawn(io, room::get_identity(client, code),
                 [&](std::exception_ptr e, room::IdentityRecord r) {
                   failure = e;
                   if (!e) {
                     lookup.identity = IdentityInfo{std::move(r.state),       std::move(r.code),
                                                    std::move(r.name),        std::move(r.endpoint_id),
                                                    std::move(r.ticket),      r.last_seen_secs,
                                                    r.online};
                   }
                 });
  // run() leaves the context stopped once it is out of work; without the restart the second lookup
  // on the same context would not run.
  io.restart();
  io.run();
  if (failure) lookup.error = Error::from(failure).full_text();
  return lookup;
}

}  // namespace

void check_identity_code(std::string rendezvous, std::string code, UiEventQueueHandle queue,
                         room::RequestPolicy policy) {
  IdentityCodeChecked event;
  // Copied before anything can fail, so each answer, also an error, names the code it belongs to.
  event.code = code;
  // Kept in an optional so that a failing construction can be caught here and reported as an
  // event.
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& e) {
    event.error = "could not start verification runtime: " + Error::from(e).full_text();
    push_ui_event(queue, std::move(event));
    return;
  }
  try {
    // Building the client happens inside the try, so an unusable rendezvous text ends as the
    // event's error.
    const room::RoomClient client = room::new_room_client(rendezvous_address(rendezvous), policy);
    Lookup lookup = look_up(*io, client, code);
    if (lookup.identity) {
      event.info = std::move(lookup.identity);
    } else {
      event.error = std::move(lookup.error);
    }
  } catch (const std::exception& e) {
    event.error = Error::from(e).full_text();
  }
  push_ui_event(queue, std::move(event));
}

void favorite_status_worker(std::string rendezvous, std::vector<std::string> codes,
                            UiEventQueueHandle queue, room::RequestPolicy policy) {
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception&) {
    // The closing event is posted even though no code was looked up, so the round still has an
    // end.
    push_ui_event(queue, FavoriteCheckFinished{});
    return;
  }
  // Left empty when the client cannot be built; the loop then posts a status without identity for
  // each code.
  std::optional<room::RoomClient> client;
  try {
    client = room::new_room_client(rendezvous_address(rendezvous), policy);
  } catch (const std::exception&) {
  }
  for (std::string& code : codes) {
    FavoriteStatus status;
    if (client) status.info = look_up(*io, *client, code).identity;
    // Moved only after look_up has read the code.
    status.code = std::move(code);
    push_ui_event(queue, std::move(status));
  }
  push_ui_event(queue, FavoriteCheckFinished{});
}

void start_identity_code_check(std::string rendezvous, std::string code,
                               UiEventQueueHandle queue) {
  // The lambda is mutable so that it can move its captured strings on into the worker instead of
  // copying them.
  start_named_thread("korva-line-identity-code-check",
                     [rendezvous = std::move(rendezvous), code = std::move(code),
                      queue = std::move(queue)]() mutable {
                       check_identity_code(std::move(rendezvous), std::move(code),
                                           std::move(queue));
                     });
}

void start_favorite_status_check(std::string rendezvous, std::vector<std::string> codes,
                                 UiEventQueueHandle queue) {
  start_named_thread("korva-line-favorite-status",
                     [rendezvous = std::move(rendezvous), codes = std::move(codes),
                      queue = std::move(queue)]() mutable {
                       favorite_status_worker(std::move(rendezvous), std::move(codes),
                                              std::move(queue));
                     });
}

void check_favorite_status_due(FavoriteCheckSchedule& check, const FavoriteMap& favorites,
                               Clock::TimePoint now, std::string rendezvous,
                               const UiEventQueueHandle& queue, const FavoriteCheckStarter& start) {
  // After a try at second 100 the next is 130: a call at 129 returns here, one at 130 goes on if
  // no round is running.
  if (check.running || now < check.next) return;
  // Moved on before the start, so a start that fails also waits the full interval instead of being
  // tried at each call.
  check.next = now + kFavoriteCheckEvery;
  if (favorites.empty()) return;
  // Stays set after a successful start; here it is taken back only when the start throws.
  check.running = true;
  std::vector<std::string> codes;
  for (const auto& [key, favorite] : favorites) {
    (void)key;
    codes.push_back(favorite.code);
  }
  try {
    if (start) {
      start(std::move(rendezvous), std::move(codes));
    } else {
      start_favorite_status_check(std::move(rendezvous), std::move(codes), queue);
    }
  } catch (const std::exception&) {
    check.running = false;
  }
}

StartupHooks background_startup_hooks(StartupServices services) {
  StartupHooks hooks;
  // Replaces the firewall check in the given services; each call makes a fresh backend and reads
  // the rule through it.
  services.firewall_rule_exists = [] {
    return lan_firewall_rule_exists(*platform::make_firewall_backend());
  };
  hooks.services = std::move(services);
  hooks.start_lan_threads = [](AppState& state) {
    start_lan_threads(state.lan, state.ui_event_queue);
  };
  hooks.spawn_lan_refresh_thread = [](AppState& state) {
    return spawn_lan_refresh_thread(state.lan, state.ui_event_queue);
  };
  // No starter is passed, so the round runs on its own thread and reports to the state's queue.
  hooks.check_favorite_status_due = [](AppState& state) {
    check_favorite_status_due(state.favorite_check, state.favorites, state.clock->now(),
                              state.settings.send_rendezvous.get(), state.ui_event_queue);
  };
  return hooks;
}

}  // namespace korva::desktop
