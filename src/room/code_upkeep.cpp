/*
 * Two long-running coroutines keep a code reachable while the device's address may change: one
 * cycles a short-lived room, the other keeps an identity registered by heartbeat. Each builds its
 * client first and ends with a warning if that fails. It then loops: turn the current address into
 * a ticket, send it, report through output and event lines, and wait through the configured sleep.
 * The edit token obtained on creation is carried along for later updates and deletes. The identity
 * loop tells failures apart by searching the error text, so wording in identity.cpp and
 * response_error_text steers control flow here.
 */
#include "room/code_upkeep.hpp"

// g++ 12 misreads asio's recycling frame allocator in these long coroutines as
// a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/attempt.hpp"
#include "core/env.hpp"
#include "core/output.hpp"
#include "lines/lines.hpp"
#include "p2p/ticket.hpp"
#include "room/identity.hpp"
#include "room/ticket_for_peers.hpp"
#include "room/room_api.hpp"

namespace korva::room {

namespace {

// Thirty seconds short of the 600-second room life that room_api.cpp assumes, so a room is
// replaced before it would expire. The ttl_secs the service reports is not consulted.
constexpr uint64_t kRoomHoldSecs = 570;
constexpr uint64_t kRoomRetrySecs = 15;
// Also the ceiling of the heartbeat backoff, and the value by which the loop recognises that the
// previous beat succeeded.
constexpr uint64_t kHeartbeatSecs = 60;
constexpr uint64_t kStartupRetrySecs = 15;
constexpr uint64_t kBackoffStartSecs = 5;

std::string text_of(const std::exception_ptr& e) { return Error::from(e).full_text(); }

bool contains(const std::string& text, const char* needle) {
  return text.find(needle) != std::string::npos;
}

}  // namespace

SleepSeconds real_sleep() {
  return [](uint64_t seconds) -> Task<void> { co_await sleep_for(std::chrono::seconds(seconds)); };
}

Task<void> persistent_receive_room(PersistentRoomConfig cfg) {
  RoomClient client;
  try {
    client = new_room_client(cfg.base_url, cfg.policy);
  } catch (const std::exception& e) {
    emit_output_line("WARNING: persistent receive room is unavailable: " +
                     Error::from(e).full_text());
    co_return;
  }
  // Refers into cfg, which the coroutine holds by value, so it stays valid across the waits.
  const std::string& code = cfg.code;
  std::optional<std::string> saved = cfg.saved_token;
  for (;;) {
    // Read once per cycle: an address that changes during the 570-second hold is published by the
    // next cycle.
    const std::string ticket = ticket_for_peers(cfg.address.borrow());

    if (saved) {
      const std::string token = *saved;
      // Cleared before the attempt, so the saved token is used at most once. Later cycles create a
      // room and use the token that comes with it.
      saved.reset();
      bool published = true;
      try {
        co_await put_room(client, code, token, ticket);
      } catch (...) {
        // A network error lands here as well as a refused token; both lead on to recreating the
        // room with the same ticket.
        published = false;
      }
      if (published) {
        emit_event_line(lines::format_room_token(token));
        co_await cfg.sleep(kRoomHoldSecs);
        // Frees the code, since create_empty_room treats a 409 as failure. A failed delete is
        // ignored; if the next create then fails, it is retried after 15 seconds.
        co_await delete_room(client, code, token);
        continue;
      }
      emit_output_line("persistent receive room token expired; recreating room " + code);
    }

    auto created = co_await attempt(create_empty_room(client, code));
    if (!created) {
      emit_output_line("WARNING: could not create persistent receive room " + code + ": " +
                       text_of(created.error()));
      co_await cfg.sleep(kRoomRetrySecs);
      continue;
    }
    const std::string edit_token = created.value().edit_token;

    const auto published = co_await attempt(put_room(client, code, edit_token, ticket));
    if (published) {
      emit_event_line(lines::format_room_token(edit_token));
      emit_output_line("persistent receive room " + code + " is online");
      co_await cfg.sleep(kRoomHoldSecs);
      co_await delete_room(client, code, edit_token);
      continue;
    }
    // The room exists but could not be given its ticket. It is removed before the wait so the next
    // cycle can create the code again.
    co_await delete_room(client, code, edit_token);
    emit_output_line("WARNING: could not publish persistent receive room " + code + ": " +
                     text_of(published.error()));
    co_await cfg.sleep(kRoomRetrySecs);
  }
}

Task<void> run_identity_host(IdentityHostConfig cfg) {
  RoomClient client;
  try {
    client = new_room_client(cfg.base_url, cfg.policy);
  } catch (const std::exception& e) {
    const std::string t = Error::from(e).full_text();
    emit_output_line("WARNING: identity service is unavailable: " + t);
    emit_event_line(lines::format_identity_line({lines::IdentityLineKind::Failed, t}));
    co_return;
  }
  const std::string& code = cfg.code;
  const std::string endpoint_id = cfg.address.borrow().id.to_hex();
  // Computed once and reused for all requests of this run; an empty function means no hash is sent
  // along.
  const std::optional<std::string> hash = cfg.machine_hash ? cfg.machine_hash() : std::nullopt;
  std::optional<std::string> token = cfg.edit_token;
  // An empty token would otherwise choose the refresh path below instead of registration.
  if (token && token->empty()) token.reset();

  // Called anew before each request round, so an address change reaches the service with the next
  // heartbeat.
  auto ticket_now = [&] {
    p2p::EndpointAddr addr = cfg.address.borrow();
    p2p::same_port_forward_candidates(addr, cfg.bind_port);
    return ticket_for_peers(addr);
  };
  // The token goes only to a parent that asked for it, and never into the log file.
  auto token_line = [&] {
    // Called after a successful start-up or re-registration, when token is known to hold a value.
    if (env_var("KORVA_IDENTITY_TOKEN_IPC"))
      emit_event_line(lines::format_identity_line({lines::IdentityLineKind::Token, *token}));
  };
  auto register_now = [&](const std::string& ticket) {
    return register_identity(client, code, cfg.device_name, endpoint_id, ticket, hash,
                             kClientVersion);
  };

  // Start-up: register, or refresh with the known token.
  for (;;) {
    const std::string ticket = ticket_now();
    const bool refreshing = token.has_value();
    std::exception_ptr failure;
    try {
      if (refreshing) {
        co_await put_identity(client, code, *token, cfg.device_name, ticket, hash, kClientVersion);
      } else {
        token = co_await register_now(ticket);
      }
    } catch (...) {
      // Kept for after the handler, because C++ does not allow co_await inside a catch block and
      // the retry has to sleep.
      failure = std::current_exception();
    }
    if (!failure) break;
    const std::string t = text_of(failure);
    if (refreshing) {
      // Matches a 403 whose JSON "error" is "machine_mismatch", as response_error_text joins them.
      // Retrying cannot change the machine, so the task ends.
      if (contains(t, "403 Forbidden machine_mismatch")) {
        emit_event_line(lines::kRemoteIdentityMachineMismatch);
        co_return;
      }
      if (contains(t, "404 Not Found")) {
        emit_output_line("identity code " + code + " was removed; registering it again");
        // With no token the next pass registers instead of refreshing, and it does so without a
        // wait.
        token.reset();
        continue;
      }
    }
    emit_output_line("WARNING: identity startup request failed for " + code + ": " + t);
    // register_identity words a 409 as "already exists"; the raw status text can come from a
    // refresh. Both are final.
    if (contains(t, "already exists") || contains(t, "409 Conflict")) {
      emit_event_line(lines::format_identity_line({lines::IdentityLineKind::Failed, t}));
      co_return;
    }
    emit_event_line(lines::kRemoteIdentityOffline);
    co_await cfg.sleep(kStartupRetrySecs);
  }

  emit_output_line("identity code " + code + " is online");
  token_line();
  emit_event_line(lines::kRemoteIdentityOnline);
  uint64_t delay = kHeartbeatSecs;

  for (;;) {
    co_await cfg.sleep(delay);
    const std::string ticket = ticket_now();
    const auto beat = co_await attempt(
        put_identity(client, code, *token, cfg.device_name, ticket, hash, kClientVersion));
    if (beat) {
      delay = kHeartbeatSecs;
      emit_output_line("identity heartbeat refreshed for " + code);
      emit_event_line(lines::kRemoteIdentityOnline);
      continue;
    }
    const std::string t = text_of(beat.error());
    if (contains(t, "403 Forbidden machine_mismatch")) {
      emit_event_line(lines::kRemoteIdentityMachineMismatch);
      co_return;
    }
    emit_output_line("WARNING: identity heartbeat failed for " + code + ": " + t);
    if (contains(t, "404 Not Found")) {
      emit_output_line("identity code " + code + " was removed; registering it again");
      // Tried at once with the ticket of this beat. If it fails for a reason other than a
      // conflict, the old token stays, so the next beat meets the 404 again and comes back here.
      auto fresh = co_await attempt(register_now(ticket));
      if (fresh) {
        token = std::move(fresh).value();
        emit_output_line("identity code " + code + " was registered again");
        token_line();
        delay = kHeartbeatSecs;
        emit_event_line(lines::kRemoteIdentityOnline);
        continue;
      }
      const std::string t2 = text_of(fresh.error());
      emit_output_line("WARNING: identity re-registration failed for " + code + ": " + t2);
      if (contains(t2, "already exists") || contains(t2, "409 Conflict")) {
        emit_event_line("REMOTE_IDENTITY_FAILED\t" + t2);
        co_return;
      }
    }
    emit_event_line(lines::kRemoteIdentityOffline);
    // The first failure after a good beat finds delay at 60 and drops it to 5; further failures
    // give 10, 20, 40 and 60. One more failure at 60 starts again at 5, so the waits cycle rather
    // than stay at the ceiling.
    delay = delay < kHeartbeatSecs ? std::min(delay * 2, kHeartbeatSecs) : kBackoffStartSecs;
  }
}

}  // namespace korva::room
