/*
 * Calls to the identity service's /identity paths: register a code, refresh it, change its status
 * and look it up. Each request uses the normalised 10-character code, and an answer that does not
 * fit becomes an Error naming the operation. Registration yields the edit token that later updates
 * carry in the X-Edit-Token header. Arguments are taken by value because a coroutine may outlive
 * its caller's strings. run_identity_host searches these error texts for phrases such as "already
 * exists" and "404 Not Found", so rewording them changes its behaviour.
 */
#include "room/identity.hpp"

// g++ 12 misreads asio's recycling frame allocator in some coroutines as a
// new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/quoted.hpp"
#include "core/utf8.hpp"
#include "room/code.hpp"

namespace korva::room {

namespace {

// A JSON parse failure as an Error: `context` over the parser's reason.
Json parse_or_throw(const std::string& body, const char* context) {
  try {
    return Json::parse(body);
  } catch (const std::exception& e) {
    throw Error(std::vector<std::string>{context, e.what()}, {});
  }
}

}  // namespace

Task<std::string> register_identity(RoomClient client, std::string given, std::string name,
                                    std::string endpoint_id, std::string ticket,
                                    std::optional<std::string> machine_id_hash,
                                    std::string client_version) {
  // Throws before anything is sent if the code is malformed. The same form goes into the body and
  // into the comparison with the answer.
  const std::string code = normalize_identity_code(given);
  Json body{{"code", code}, {"name", name}, {"endpointId", endpoint_id}, {"ticket", ticket}};
  add_identity_common_fields(body, machine_id_hash, client_version);
  http::Response r;
  try {
    // Sent once, unlike the other calls here; run_identity_host repeats the whole registration
    // after its own wait. The temporary request lives until this full expression ends, which
    // send_once needs because it takes a reference.
    r = co_await send_once(client, make_request(client, http::Method::post, "/identity", body));
  } catch (const std::exception& e) {
    throw Error::wrap("identity service unreachable (POST /identity)", e);
  }
  const std::string token = answer_edit_token(r);
  std::string text;
  try {
    text = r.body();
  } catch (const std::exception& e) {
    throw Error::wrap("read identity registration response", e);
  }
  // Tested ahead of the general failure branch so the text says "already exists", which
  // run_identity_host treats as final.
  if (r.status == 409) throw Error("identity code " + code + " already exists");
  if (!is_success(r.status)) {
    throw Error("register identity failed: " +
                response_error_text(static_cast<uint16_t>(r.status), text));
  }
  // A missing header was turned into an empty token, so it fails here too. Coming after the status
  // check, this does not hide the service's own refusal.
  if (!is_secret_hex(token)) {
    throw Error("register identity failed: server returned an invalid X-Edit-Token");
  }
  Json j = parse_or_throw(text, "identity registration response is not valid JSON");
  // contains must come before operator[], which on a non-const object would insert a null for a
  // missing key.
  if (!j.is_object() || !j.contains("code") || !j["code"].is_string()) {
    throw Error("identity registration response has no code");
  }
  // Compared in normalised form, so a different spelling of the same code is accepted.
  if (normalize_code(j["code"].get<std::string>()) != code) {
    throw Error("identity service registered a different code than requested");
  }
  co_return token;
}

Task<void> put_identity(RoomClient client, std::string given, std::string edit_token,
                        std::string name, std::string ticket,
                        std::optional<std::string> machine_id_hash, std::string client_version) {
  const std::string code = normalize_identity_code(given);
  // Looser than the 48-digit test in set_identity_status: a token of another shape is still sent
  // and the service decides on it.
  if (!is_sendable_token(edit_token)) {
    throw Error("identity heartbeat failed: edit token contains control characters");
  }
  Json body{{"name", name}, {"ticket", ticket}, {"status", "online"}};
  add_identity_common_fields(body, machine_id_hash, client_version);
  auto req = make_request(client, http::Method::put, "/identity/" + code, body);
  req.headers.emplace_back("X-Edit-Token", edit_token);
  // Repeating this after a lost answer sends the same name, ticket and status again.
  auto r = co_await send_retried(client, "PUT /identity",
                                 "identity service unreachable (PUT /identity)", req);
  if (is_success(r.status)) co_return;
  // The status text stays intact behind the prefix, because run_identity_host looks for "404 Not
  // Found" and "403 Forbidden machine_mismatch" in it. An unreadable body still leaves the status
  // in the message.
  throw Error("identity heartbeat failed: " +
              response_error_text(static_cast<uint16_t>(r.status), body_or_empty(r)));
}

Task<void> set_identity_status(RoomClient client, std::string given, std::string edit_token,
                               std::string status, std::optional<std::string> machine_id_hash,
                               std::string client_version) {
  const std::string code = normalize_identity_code(given);
  if (!is_secret_hex(edit_token)) {
    throw Error("identity status update requires a valid X-Edit-Token");
  }
  // An exact comparison: "Offline" with a capital is refused before any request is built.
  if (status != "online" && status != "offline") {
    throw Error("invalid identity status " + korva::quoted(status));
  }
  // Same method and path as put_identity, but without name and ticket in the body.
  Json body{{"status", status}};
  add_identity_common_fields(body, machine_id_hash, client_version);
  auto req = make_request(client, http::Method::put, "/identity/" + code, body);
  req.headers.emplace_back("X-Edit-Token", edit_token);
  auto r = co_await send_retried(client, "PUT /identity status",
                                 "identity service unreachable (PUT /identity status)", req);
  if (is_success(r.status)) co_return;
  throw Error("identity status update failed: " +
              response_error_text(static_cast<uint16_t>(r.status), body_or_empty(r)));
}

Task<void> set_identity_offline(std::optional<std::string> base_url, std::string code,
                                std::string edit_token, RequestPolicy policy) {
  const auto hash = machine_id_hash();
  // Throws on an unusable base URL, so a caller that is shutting down has to expect errors from
  // here as well as from the request.
  RoomClient client = new_room_client(base_url, policy);
  co_await set_identity_status(client, code, edit_token, "offline", hash, kClientVersion);
}

Task<IdentityRecord> get_identity(RoomClient client, std::string given) {
  const std::string code = normalize_identity_code(given);
  auto r =
      co_await send_retried(client, "GET /identity", "identity service unreachable (GET /identity)",
                            make_request(client, http::Method::get, "/identity/" + code));
  std::string text;
  try {
    // Cleaned up before parsing, since the JSON parser rejects ill-formed UTF-8 and one bad byte
    // in a name would fail the lookup.
    text = utf8_lossy(r.body());
  } catch (const std::exception& e) {
    throw Error::wrap("read identity response", e);
  }
  if (r.status == 404) throw Error("identity code " + code + " not found");
  if (!is_success(r.status)) {
    throw Error("get identity failed: " +
                response_error_text(static_cast<uint16_t>(r.status), text));
  }
  Json j = parse_or_throw(text, "identity response is not valid JSON");
  // An absent key, a value of another type and a body that is not an object all give the field's
  // own message. Once the first call has passed, j is known to be an object.
  auto text_field = [&](const char* key, const char* missing) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) throw Error(missing);
    return j[key].get<std::string>();
  };
  IdentityRecord rec;
  rec.state = text_field("state", "identity response has no state");
  rec.code = text_field("code", "identity response has no code");
  rec.name = text_field("name", "identity response has no name");
  rec.endpoint_id = text_field("endpointId", "identity response has no endpointId");
  // The one optional field: a missing or non-string ticket leaves rec.ticket empty, and
  // resolve_room_or_identity rejects such a record.
  if (j.contains("ticket") && j["ticket"].is_string()) rec.ticket = j["ticket"].get<std::string>();
  if (!j.contains("online") || !j["online"].is_boolean()) {
    throw Error("identity response has no online status");
  }
  rec.online = j["online"].get<bool>();
  const auto seen = j.find("last_seen_secs");
  // The parser stores 42 as unsigned, which this branch takes; the next one covers a non-negative
  // value held as signed. -1, 4.5 and "42" all end in the error.
  if (seen != j.end() && seen->is_number_unsigned()) {
    rec.last_seen_secs = seen->get<uint64_t>();
  } else if (seen != j.end() && seen->is_number_integer() && seen->get<int64_t>() >= 0) {
    rec.last_seen_secs = static_cast<uint64_t>(seen->get<int64_t>());
  } else {
    throw Error("identity response has no last_seen_secs");
  }
  // Checked after the fields are read, so a record lacking a field is reported for that first.
  if (rec.state != "registered") {
    throw Error("identity service returned unexpected state " + korva::quoted(rec.state));
  }
  // rec.code keeps the service's spelling; normalisation serves the comparison alone.
  if (normalize_code(rec.code) != code) {
    throw Error("identity service returned a different code than requested");
  }
  co_return rec;
}

}  // namespace korva::room
