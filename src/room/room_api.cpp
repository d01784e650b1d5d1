/*
 * Calls to the rendezvous service's /room paths, plus the lookup that turns a typed code into a
 * ticket. A room is either created empty under a chosen code and filled by put_room, or created
 * with a ticket and then polled until it is claimed. Creating and claiming return an edit token,
 * which updates and deletes send back in X-Edit-Token. Answers are generally judged by status
 * first, then token, then JSON content, so a refusal is reported as such and not as a missing
 * field. Most failures are thrown; try_delete_room returns its request's failure as text, and a
 * rate-limited poll is an ordinary result.
 */
#include "room/room_api.hpp"

// g++ 12 misreads asio's recycling frame allocator in some coroutines as a
// new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/output.hpp"
#include "p2p/ticket.hpp"
#include "room/code.hpp"
#include "room/identity.hpp"

namespace korva::room {

namespace {

// Used when the answer has no usable ttl_secs; it agrees with the 10 minutes named in not_found.
constexpr uint64_t kDefaultTtl = 600;
// Serves both as the floor for an announced wait and as the wait when none is announced.
constexpr uint64_t kMinRateLimitWait = 15;

std::string not_found(const std::string& code) {
  return "room " + code + " not found or expired (rooms live 10 minutes)";
}

// The answer body, or `context` over the read failure.
std::string read_body(const http::Response& r, const char* context) {
  try {
    return r.body();
  } catch (const std::exception& e) {
    throw Error::wrap(context, e);
  }
}

// The false argument makes the parser return a discarded value instead of throwing, so each caller
// can name the answer that was bad.
std::optional<Json> parse_body(const std::string& body) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Not an object, key absent and value not a string all give the same empty result; callers do not
// tell them apart.
std::optional<std::string> string_at(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Sends one request; a missing answer becomes `unreachable` over the cause.
template <class F>
Task<http::Response> with_unreachable(const char* unreachable, F send) {
  // A transport error is turned into an Error, while one that is already an Error gets the context
  // added. Other exception types pass through unchanged.
  try {
    co_return co_await send();
  } catch (const http::TransportError& e) {
    throw Error::wrap(unreachable, e);
  } catch (const Error& e) {
    throw e.context(unreachable);
  }
}

}  // namespace

std::string check_room_code(std::string_view given) {
  std::string code = normalize_code(given);
  // Measured after normalisation. The range keeps room codes apart from 10-character identity
  // codes, on which resolve_room_or_identity relies. The message shows the text as the user gave
  // it.
  if (code.size() < 6 || code.size() > 8) {
    throw Error("bad room code " + std::string(given) + ": expected 6\u20138 characters");
  }
  return code;
}

Task<CreatedRoom> create_empty_room(RoomClient client, std::string requested) {
  const std::string code = check_room_code(requested);
  // Requests are built before co_await: brace lists inside it trip g++ 12.
  auto req = make_request(client, http::Method::post, "/room", Json{{"code", code}});
  auto r = co_await send_retried(client, "POST /room empty room",
                                 "rendezvous unreachable (POST /room)", std::move(req));
  const std::string token = answer_edit_token(r);
  // Read before the status is examined because the error text may quote it; an unreadable body is
  // therefore reported as such even on a 409.
  const std::string body = read_body(r, "read empty-room response");
  if (r.status == 409) throw Error("room " + code + " already exists");
  if (!is_success(r.status)) {
    throw Error("create room failed: " +
                response_error_text(static_cast<uint16_t>(r.status), body));
  }
  if (!is_secret_hex(token))
    throw Error("create room failed: server returned an invalid X-Edit-Token");
  // The token has been validated by now, so the mismatch branch below can use it to delete the
  // room.
  auto j = parse_body(body);
  if (!j) throw Error("empty-room response is not JSON");
  auto returned = string_at(*j, "code");
  if (!returned) throw Error("create response has no code");
  if (normalize_code(*returned) != code) {
    // Deletes under the code the service returned, since that is where the room was opened.
    // Without this it would linger until it expired.
    co_await delete_room(client, *returned, token);
    throw Error("room service returned unexpected code " + *returned + " for requested code " +
                code);
  }
  // Lenient, unlike last_seen_secs in get_identity: 300 is taken as 300, while -5, "300" or an
  // absent key leaves 600.
  uint64_t ttl = kDefaultTtl;
  auto it = j->find("ttl_secs");
  if (it != j->end()) {
    if (it->is_number_unsigned()) {
      ttl = it->get<uint64_t>();
    } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
      ttl = static_cast<uint64_t>(it->get<int64_t>());
    }
  }
  // Returns the normalised code that was asked for, not the service's spelling.
  co_return CreatedRoom{code, ttl, token};
}

Task<ReceiverRoom> create_receiver_room(RoomClient client, std::string ticket) {
  // No code is sent: the service picks one.
  auto req = make_request(client, http::Method::post, "/room", Json{{"ticket", ticket}});
  auto r = co_await send_retried(client, "POST /room", "rendezvous unreachable (POST /room)",
                                 std::move(req));
  const std::string token = answer_edit_token(r);
  const std::string body = read_body(r, "read create response");
  if (!is_success(r.status)) {
    throw Error("create room failed: " +
                response_error_text(static_cast<uint16_t>(r.status), body));
  }
  if (!is_secret_hex(token))
    throw Error("create room failed: server returned an invalid X-Edit-Token");
  auto j = parse_body(body);
  if (!j) throw Error("create response is not JSON");
  auto code = string_at(*j, "code");
  if (!code) throw Error("create response has no code");
  // The code is handed on exactly as the service wrote it, without normalising or a length check.
  co_return ReceiverRoom{*code, token};
}

Task<std::string> claim_room(RoomClient client, std::string given, std::string ticket) {
  const std::string code = check_room_code(given);
  // Same method and path as put_room but without X-Edit-Token; here the answer brings a token
  // instead.
  auto req = make_request(client, http::Method::put, "/room/" + code, Json{{"ticket", ticket}});
  auto r = co_await send_retried(client, "PUT /room claim",
                                 "rendezvous unreachable (PUT /room claim)", std::move(req));
  const std::string token = answer_edit_token(r);
  const std::string body = read_body(r, "read claim response");
  // Without a token in the request, a 403 is read as the room being taken. This and the 404
  // precede the general branch to give the user a plain message.
  if (r.status == 403) throw Error("room " + code + " already claimed");
  if (r.status == 404) throw Error(not_found(code));
  if (!is_success(r.status)) {
    throw Error("claim room failed: " + response_error_text(static_cast<uint16_t>(r.status), body));
  }
  if (!is_secret_hex(token))
    throw Error("claim room failed: server returned an invalid X-Edit-Token");
  co_return token;
}

Task<void> put_room(RoomClient client, std::string code, std::string edit_token,
                    std::string ticket) {
  if (!is_sendable_token(edit_token)) {
    throw Error("update room failed: edit token contains control characters");
  }
  // The code goes into the path as given, so the caller must pass the normalised form;
  // fetch_room_ticket, poll_room and try_delete_room expect the same.
  auto req = make_request(client, http::Method::put, "/room/" + code, Json{{"ticket", ticket}});
  req.headers.emplace_back("X-Edit-Token", edit_token);
  // Sent once, as persistent_receive_room answers a failure by recreating the room. The lambda may
  // capture by reference because the call is awaited within this statement.
  auto r = co_await with_unreachable("rendezvous unreachable (PUT /room)",
                                     [&] { return send_once(client, req); });
  if (is_success(r.status)) co_return;
  throw Error("update room failed: " +
              response_error_text(static_cast<uint16_t>(r.status), body_or_empty(r)));
}

Task<std::string> fetch_room_ticket(RoomClient client, std::string code) {
  auto r = co_await send_retried(client, "GET /room", "rendezvous unreachable (GET /room)",
                                 make_request(client, http::Method::get, "/room/" + code));
  const std::string body = read_body(r, "read fetch response");
  if (r.status == 404) throw Error(not_found(code));
  if (!is_success(r.status)) {
    throw Error("fetch room failed: " + response_error_text(static_cast<uint16_t>(r.status), body));
  }
  auto j = parse_body(body);
  if (!j) throw Error("fetch response is not JSON");
  // A room that holds no ticket is an error here, whereas poll_room can report it as waiting.
  auto ticket = string_at(*j, "ticket");
  if (!ticket) throw Error("fetch response has no ticket");
  co_return *ticket;
}

Task<PollResult> poll_room(RoomClient client, std::string code) {
  // The claim wait paces itself by the answer's "Retry-After".
  client.policy.max_rate_limit_wait = std::chrono::seconds(0);
  // With the wait set to zero, a 429 comes back here instead of being slept through. client is
  // this coroutine's own copy, so the caller's policy is unchanged.
  auto r =
      co_await send_retried(client, "GET /room poll", "rendezvous unreachable (GET /room poll)",
                            make_request(client, http::Method::get, "/room/" + code));
  const auto retry_after = retry_after_secs(r);
  const std::string body = read_body(r, "read poll response");
  if (r.status == 404) throw Error(not_found(code));
  if (r.status == 429) {
    // No header gives 15, "5" is raised to 15 and "40" stays 40.
    const uint64_t wait = std::max(retry_after.value_or(kMinRateLimitWait), kMinRateLimitWait);
    emit_output_line("room " + code +
                     " poll rate limited; keeping the room alive and retrying in " +
                     std::to_string(wait) + "s");
    // A result and not an exception, so the caller can keep its room and poll again after the
    // wait.
    co_return PollResult{PollResult::State::rate_limited, {}, wait};
  }
  if (!is_success(r.status)) {
    throw Error("poll room failed: " + response_error_text(static_cast<uint16_t>(r.status), body));
  }
  auto j = parse_body(body);
  if (!j) throw Error("poll response is not JSON");
  // A string "state" decides alone: an unknown one throws even if a ticket is present. The checks
  // further down serve answers without it.
  if (auto state = string_at(*j, "state")) {
    if (*state == "waiting") co_return PollResult{};
    if (*state == "claimed") {
      auto ticket = string_at(*j, "ticket");
      if (!ticket) throw Error("claimed room response has no ticket");
      co_return PollResult{PollResult::State::claimed, *ticket, 0};
    }
    throw Error("room " + code + " returned unknown state " + *state);
  }
  if (j->is_object()) {
    auto waiting = j->find("waiting");
    // A "waiting" of false, or of another type, falls through to the ticket check.
    if (waiting != j->end() && waiting->is_boolean() && waiting->get<bool>())
      co_return PollResult{};
  }
  // Without a state, the presence of a ticket is what marks the room as claimed.
  if (auto ticket = string_at(*j, "ticket")) {
    co_return PollResult{PollResult::State::claimed, *ticket, 0};
  }
  throw Error("room response has no state or ticket");
}

Task<std::optional<std::string>> try_delete_room(RoomClient client, std::string code,
                                                 std::string edit_token) {
  // Returned as text like the failures below; an empty optional means the room is gone.
  if (!is_sendable_token(edit_token)) {
    co_return std::string("edit token contains control characters");
  }
  auto req = make_request(client, http::Method::del, "/room/" + code);
  req.headers.emplace_back("X-Edit-Token", edit_token);
  try {
    // One try, without the waits between attempts that send_retried would add to a cleanup.
    auto r = co_await send_once(client, req);
    // A room that is no longer there (expired, deleted before) is gone all the same.
    if (is_success(r.status) || r.status == 404) co_return std::nullopt;
    co_return response_error_text(static_cast<uint16_t>(r.status), body_or_empty(r));
  } catch (const std::exception& e) {
    // Turns a missing answer into text, which lets close_room print a warning without a handler of
    // its own.
    co_return Error::from(e).full_text();
  }
}

Task<void> delete_room(RoomClient client, std::string code, std::string edit_token) {
  (void)co_await try_delete_room(client, code, edit_token);
}

// An empty optional means there is no room to close, and nothing is printed.
Task<void> close_room(std::optional<OwnedRoom> room) {
  if (!room) co_return;
  auto problem = co_await try_delete_room(room->client, room->code, room->edit_token);
  if (!problem) {
    emit_output_line("room " + room->code + " closed");
  } else {
    emit_output_line("WARNING: could not close room " + room->code + ": " + *problem);
  }
}

Task<std::string> resolve_room_or_identity(std::optional<std::string> base_url, std::string typed,
                                           RequestPolicy policy) {
  const std::string code = normalize_code(typed);
  RoomClient client = new_room_client(base_url, policy);
  // Length alone picks the service: 10 characters mean an identity, 6 to 8 a room. A 9-character
  // entry is refused by check_room_code before any request.
  if (code.size() != 10) {
    const std::string room_code = check_room_code(code);
    co_return co_await fetch_room_ticket(client, room_code);
  }
  IdentityRecord record = co_await get_identity(client, code);
  // An offline record is refused even if it still carries a ticket, since that ticket may no
  // longer lead to the device.
  if (!record.online) {
    throw Error("identity code " + code + " is offline (last seen " +
                std::to_string(record.last_seen_secs) + " seconds ago)");
  }
  if (!record.ticket) throw Error("identity response has no current ticket");
  auto addr = p2p::decode_ticket(*record.ticket);
  // The ticket and the record each name an endpoint. They must agree, or the caller would connect
  // to a device other than the one registered under the code.
  if (addr.id.to_hex() != record.endpoint_id) {
    throw Error("identity service returned a ticket for a different endpoint ID");
  }
  co_return *record.ticket;
}

}  // namespace korva::room
