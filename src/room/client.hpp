#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "http/client.hpp"

namespace korva::room {

// Client version sent with every identity request.
inline const std::string kClientVersion = build::version;

// How often a request is tried and how long it may take. Tests shorten these.
struct RequestPolicy {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(15);
  int attempts = 3;
  // Sleep after failed attempt i (0-based); the last entry repeats.
  std::vector<std::chrono::steady_clock::duration> retry_sleeps = {std::chrono::seconds(2),
                                                                   std::chrono::seconds(4)};
  // A 429 whose "Retry-After" asks for no longer than this is waited out once
  // and the request sent again: another client behind the same address may
  // have used up the budget. Zero: a 429 goes back to the caller at once.
  std::chrono::seconds max_rate_limit_wait{20};
  // Extra trusted certificate (PEM) for the HTTP client; tests only.
  std::string extra_ca_pem;
};

// The rendezvous and identity service's client: base URL plus HTTP client.
// Cheap to copy; copies share the HTTP client.
struct RoomClient {
  // Never ends in "/", always begins with "http://" or "https://".
  std::string base_url;
  std::shared_ptr<const http::Client> http;
  RequestPolicy policy;
};

// The base URL given, else KORVA_RENDEZVOUS_URL, else the built-in default;
// trailing slashes stripped. Throws Error.
RoomClient new_room_client(const std::optional<std::string>& base_url,
                           const RequestPolicy& policy = {});

std::string rendezvous_url(const RoomClient& client, std::string_view path);

// normalize_code form of exactly 10 characters, else throws
// "identity code must be exactly 10 letters or digits".
std::string normalize_identity_code(std::string_view code);

// Exactly 48 bytes, each 0-9, a-f or A-F.
bool is_secret_hex(std::string_view text);

// "404 Not Found" + " " + the body's JSON "error" string, else its first 120
// characters.
std::string response_error_text(uint16_t status, std::string_view body);

void add_identity_common_fields(Json& body, const std::optional<std::string>& machine_id_hash,
                                std::string_view client_version);

// SHA-256 hex of this machine's trimmed identifier; none when unreadable or blank.
std::optional<std::string> machine_id_hash();
// The same rule over a given identifier text (what machine_id_hash applies).
std::optional<std::string> machine_id_hash_of(const std::optional<std::string>& machine_id);

// Seconds from a "Retry-After" value made only of digits (one leading "+").
std::optional<uint64_t> retry_after_secs(const http::Response& response);

// Up to policy.attempts tries; only a missing answer is tried again, and a
// 429 once after the wait it announces (within policy.max_rate_limit_wait).
// Throws "<label> failed after N attempts" over the last transport error.
Task<http::Response> send_with_retries(const RoomClient& client, std::string_view label,
                                       const http::Request& request);

// send_with_retries taking its own copies (a caller's temporaries may end
// before the coroutine does); every failure is wrapped under `unreachable`.
Task<http::Response> send_retried(RoomClient client, const char* label, const char* unreachable,
                                  http::Request request);

inline bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// Sends the request once; a missing answer throws its transport error.
Task<http::Response> send_once(const RoomClient& client, const http::Request& request);

// A request for `path` with an optional JSON body.
http::Request make_request(const RoomClient& client, http::Method method, std::string_view path,
                           const std::optional<Json>& body = std::nullopt);

// The answer's "X-Edit-Token" value; a missing one or one that is not plain
// visible ASCII counts as empty.
std::string answer_edit_token(const http::Response& response);

// Whether a caller-supplied token can go into a header: a CR or LF would split
// the request, so control characters are refused before anything is sent.
bool is_sendable_token(std::string_view token);

// The answer body, or the empty text when it cannot be read.
std::string body_or_empty(const http::Response& response);

}  // namespace korva::room
