/*
 * Answers the HTTP-style requests of a rendezvous service in which short codes stand for rooms and
 * identities kept in a Store. handle() first spends rate-limit tokens, then has route() pick a
 * handler by path and method, and afterwards charges a 404 for a well-formed code as a miss. The
 * handlers parse JSON, look rows up through live_room() or live_identity(), which delete stale
 * ones on the way, and write changed rows back. Creating a row hands out an edit token whose hash
 * alone goes into the row, and later changes are checked against that hash. The limits, the poll
 * records and the expiry rules share one millisecond clock, and sweep() trims them along with the
 * store.
 */
#include "api.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "p2p/ticket.hpp"

namespace korva::rendezvous {

using Json = nlohmann::ordered_json;

namespace {

// The limits on text fields are in bytes, not characters, since string_field() compares them with
// std::string::size().
constexpr size_t kMaxTicket = 8192;
constexpr size_t kMaxName = 256;
constexpr size_t kMaxVersion = 64;
constexpr size_t kMaxPollRecords = 20000;
// How long a client that asked for a code that does not exist counts as one
// that has missed, for the global budget.
constexpr std::chrono::minutes kMissMemory{10};
// What a client is told to wait when a store is full.
constexpr uint64_t kFullRetrySecs = 60;

ApiReply error_reply(unsigned status, const std::string& text) {
  return {status, Json{{"error", text}}.dump(), std::nullopt, std::nullopt};
}

ApiReply json_reply(unsigned status, const Json& body) {
  return {status, body.dump(), std::nullopt, std::nullopt};
}

// Upper-case ASCII letters and digits only, with both length bounds included, so "abc123" fails
// while "ABC123" passes for 6 to 8. Nothing here folds case, so a caller has to send the code in
// upper case.
bool is_code(const std::string& s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

using Prefixes = std::vector<servers::ClientPrefix>;

// The longest wait of any of the client's blocks, nothing taken.
std::optional<uint64_t> wait_nested(const RateLimit& limit, const Prefixes& blocks, int64_t now) {
  std::optional<uint64_t> wait;
  for (const auto& b : blocks) {
    // wait() yields a value only for a block that is out of tokens, so the result stays empty when
    // each block can pay. With waits of 5 and 12 seconds the answer is 12, because a retry after 5
    // would still be refused by the other block.
    if (auto w = limit.wait(b.key, now, b.share)) wait = std::max(wait.value_or(0), *w);
  }
  return wait;
}

// One token from every block of the client, or none when any is out.
std::optional<uint64_t> take_nested(RateLimit& limit, const Prefixes& blocks, int64_t now) {
  if (auto wait = wait_nested(limit, blocks, now)) return wait;
  // Reached only when no block has to wait, so a refused request costs nothing in any block.
  // Taking inside the checking loop would charge the earlier blocks for a request that a later one
  // turns down.
  for (const auto& b : blocks) limit.take(b.key, now, b.share);
  return std::nullopt;
}

// The client's blocks, its own first.
Prefixes blocks_of(const ApiRequest& req) {
  // Never returns an empty list, which the callers rely on when they use front() as the client's
  // own key. A request without prefixes counts as one block with a share of 1.
  return req.prefixes.empty() ? Prefixes{{req.client, 1}} : req.prefixes;
}

// The blocks with the larger shares they get while the server has room.
Prefixes roomy(Prefixes blocks, bool has_room) {
  if (has_room) {
    // A share of 0 is raised to 1 first, as multiplying it would leave it at 0. The list is a
    // by-value copy, so the caller's blocks keep their plain shares for the next limit.
    for (auto& b : blocks) b.share = std::max(1u, b.share) * servers::kRoomyFactor;
  }
  return blocks;
}

// Integer form of count / max < 3/4, which avoids rounding: with max 10000, a count of 7499 gives
// 29996 < 30000 and passes, while 7500 does not.
bool below_three_quarters(size_t count, size_t max) { return count * 4 < max * 3; }

// Drops the records of whoever holds the most until a full store has room
// for a newcomer from `newcomer`; the 503 to answer when nobody holds enough
// more than the newcomer.
template <class Count, class ToDrop, class Drop>
std::optional<ApiReply> make_room(size_t max, Count count, ToDrop to_drop, Drop drop,
                                  const Prefixes& newcomer, const std::string& full_text) {
  // The count is read again on each pass, so `drop` must really lower it or the loop does not end.
  // A store exactly at max loses one row, which leaves the slot the caller is about to fill.
  while (count() >= max) {
    auto victim = to_drop(newcomer);
    if (!victim) {
      ApiReply full = error_reply(503, full_text);
      full.retry_after_secs = kFullRetrySecs;
      return full;
    }
    drop(*victim);
  }
  return std::nullopt;
}

// Upper-case digits are refused so that a value has a single spelling: endpoint ids and machine
// hashes are later compared as plain strings.
bool is_lower_hex(const std::string& s, size_t len) {
  if (s.size() != len) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The request body as a JSON object, or the 400 answer.
std::optional<Json> parse_object(const std::string& body, ApiReply& bad) {
  // The false turns off parse exceptions; bad input comes back as a discarded value instead. `bad`
  // is written only on failure, so callers read it only when the result is empty.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) {
    bad = error_reply(400, "invalid JSON");
    return std::nullopt;
  }
  if (!j.is_object()) {
    bad = error_reply(400, "request body must be a JSON object");
    return std::nullopt;
  }
  return j;
}

// A string field no longer than `max`; nullopt when absent. Throws the 400 text.
std::optional<std::string> string_field(const Json& j, const char* key, size_t max) {
  auto it = j.find(key);
  // An explicit JSON null counts as absent, so a client may send null for an optional field. A
  // value of the wrong type is an error rather than absent; route() turns the exception into a
  // 400.
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
  auto s = it->get<std::string>();
  if (s.size() > max) throw std::invalid_argument(std::string(key) + " is too long");
  return s;
}

}  // namespace

// Draws 24 bytes (192 bits) from OpenSSL's generator and throws if that fails, rather than
// returning a token made of the zeroed buffer.
std::string new_edit_token() {
  std::array<unsigned char, 24> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw Error("secure random source failed");
  }
  return to_hex(bytes);
}

// SHA-256 as hex text. The buffer has room for the largest digest OpenSSL knows, so only the `len`
// bytes actually written (32) are encoded.
std::string token_hash(const std::string& token) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_Digest(token.data(), token.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) {
    throw Error("hash edit token");
  }
  return to_hex(std::span<const uint8_t>(md.data(), len));
}

// The lengths are compared first because CRYPTO_memcmp reads a.size() bytes from both strings. Its
// running time does not depend on where the contents differ, so timing does not tell how much of a
// hash matched.
bool same_hash(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Api::Api(Store& store, ApiConfig config, Clock clock)
    : store_(store),
      config_(config),
      clock_(std::move(clock)),
      requests_(config.requests_per_min, std::chrono::minutes(1)),
      misses_(config.misses_per_min, std::chrono::minutes(1)),
      global_misses_(config.global_misses_per_min, std::chrono::minutes(1)),
      missed_lately_(1, kMissMemory),
      rooms_(config.rooms_per_hour, std::chrono::hours(1)),
      identities_(config.identities_per_hour, std::chrono::hours(1)) {
  // An empty clock is replaced by the system clock in milliseconds since the epoch, the same unit
  // as expires_ms and last_seen_ms. A clock passed in must use milliseconds too, as its values are
  // compared with those fields directly.
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
}

// Removes what time alone has made useless: expired rooms, identities not seen for identity_ttl,
// old poll records and stale limiter entries. Lookups check expiry themselves, so a late sweep
// costs space but does not bring an expired row back. get_room() also calls this when its poll map
// is full.
void Api::sweep() {
  const int64_t now = clock_();
  store_.delete_expired_rooms(now);
  store_.delete_identities_seen_before(
      now - std::chrono::duration_cast<std::chrono::milliseconds>(config_.identity_ttl).count());
  // A poll record matters only for min_poll_interval, so keeping it for that long, and for at
  // least 60 seconds, cannot let a client poll early.
  const int64_t keep =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max<std::chrono::milliseconds>(config_.min_poll_interval, std::chrono::seconds(60)))
          .count();
  for (auto it = last_poll_.begin(); it != last_poll_.end();) {
    it = now - it->second > keep ? last_poll_.erase(it) : std::next(it);
  }
  for (RateLimit* limit :
       {&requests_, &misses_, &global_misses_, &missed_lately_, &rooms_, &identities_}) {
    limit->sweep(now);
  }
}

// The order matters. Request tokens are spent first, so refused work also counts; creation tokens
// are spent before the body is read, so a malformed creation costs one too. Only after route() has
// answered is it known whether a code was missed.
ApiReply Api::handle(const ApiRequest& req) {
  const int64_t now = clock_();
  auto limited = [](uint64_t wait_secs, const char* text) {
    ApiReply reply = error_reply(429, text);
    reply.retry_after_secs = wait_secs;
    return reply;
  };
  // The first block's key identifies the client for missed_lately_. The poll records in get_room()
  // are keyed by req.client instead.
  const Prefixes blocks = blocks_of(req);
  const std::string& client = blocks.front().key;
  // A client that has missed lately never gets more than its share.
  const bool has_room = !req.busy && !missed_lately_.used(client, now);
  if (auto wait = take_nested(requests_, roomy(blocks, has_room), now))
    return limited(*wait, "too many requests");
  const std::string path = req.target.substr(0, req.target.find('?'));
  if (req.method == "POST" && path == "/room") {
    // The larger share for creation needs both a client in good standing and a store below three
    // quarters of its maximum. As the store fills, the limit falls back to the plain share before
    // rows have to be dropped.
    const bool room = has_room && below_three_quarters(store_.room_count(), config_.max_rooms);
    if (auto wait = take_nested(rooms_, roomy(blocks, room), now))
      return limited(*wait, "too many rooms created");
  }
  if (req.method == "POST" && path == "/identity") {
    const bool room =
        has_room && below_three_quarters(store_.identity_count(), config_.max_identities);
    if (auto wait = take_nested(identities_, roomy(blocks, room), now))
      return limited(*wait, "too many identity codes registered");
  }
  // Must accept the same code shapes as route(). A malformed code also gets a 404 there, but
  // names_code is false for it, so it is not charged as a miss: it could not name a row.
  const bool names_code = (path.rfind("/room/", 0) == 0 && is_code(path.substr(6), 6, 8)) ||
                          (path.rfind("/identity/", 0) == 0 && is_code(path.substr(10), 10, 10));
  // Guessing spread over many blocks: past the global budget those who have
  // missed lately may name no code until the next miss is due, while others
  // (with a right code) still get through.
  if (names_code && missed_lately_.used(client, now)) {
    // Only asks for the wait and takes nothing. The global budget has a single bucket under the
    // empty key, shared by all clients.
    if (auto wait = global_misses_.wait("", now)) return limited(*wait, "too many unknown codes");
  }
  ApiReply reply = route(req);
  // Anything but a 404 is returned as it is, so a wrong edit token (403), a wrong method (405) or
  // a bad body (400) spends no miss.
  if (!names_code || reply.status != 404) return reply;
  // Asking for codes that do not exist is what guessing looks like: a
  // client that has used up its misses is told to wait instead of learning
  // that the code is free. A code that exists is answered whoever asks, so
  // one guesser does not shut out the others behind its address; its
  // further misses still spend the global budget.
  global_misses_.take("", now);
  missed_lately_.take(client, now);
  // The wait is checked before taking. A client with one miss left still sees the 404 and spends
  // it; the next unknown code gets a 429 in its place.
  if (auto wait = wait_nested(misses_, blocks, now)) return limited(*wait, "too many unknown codes");
  for (const auto& b : blocks) misses_.take(b.key, now, b.share);
  return reply;
}

// Exact paths take POST only, while paths with a code after the slash choose by method. The
// handlers may throw std::invalid_argument from string_field(), and the catch here makes its text
// the 400 body, so they should be called through this method.
ApiReply Api::route(const ApiRequest& req) {
  const std::string path = req.target.substr(0, req.target.find('?'));
  try {
    if (path == "/room") {
      if (req.method != "POST") return error_reply(405, "method not allowed");
      return create_room(req.body, blocks_of(req));
    }
    if (path.rfind("/room/", 0) == 0) {
      std::string code = path.substr(6);
      if (!is_code(code, 6, 8)) return error_reply(404, "room not found or expired");
      if (req.method == "GET") return get_room(code, req);
      if (req.method == "PUT") return put_room(code, req);
      if (req.method == "DELETE") return delete_room(code, req);
      return error_reply(405, "method not allowed");
    }
    if (path == "/identity") {
      if (req.method != "POST") return error_reply(405, "method not allowed");
      return register_identity(req.body, blocks_of(req));
    }
    if (path.rfind("/identity/", 0) == 0) {
      std::string code = path.substr(10);
      if (!is_code(code, 10, 10)) return error_reply(404, "identity not found");
      if (req.method == "GET") return get_identity(code);
      if (req.method == "PUT") return put_identity(code, req);
      return error_reply(405, "method not allowed");
    }
    return error_reply(404, "not found");
  } catch (const std::invalid_argument& e) {
    return error_reply(400, e.what());
  }
}

// Returns a copy of the row, or nothing when it is absent or expired. A room is gone at the very
// millisecond of expires_ms (<=). Deleting it on lookup frees its code at once, which lets
// create_room() use it again without a sweep.
std::optional<RoomRow> Api::live_room(const std::string& code) {
  auto row = store_.room(code);
  if (row && row->expires_ms <= clock_()) {
    store_.delete_room(code);
    return std::nullopt;
  }
  return row;
}

// The lifetime runs from last_seen_ms, which put_identity() renews, so a device that keeps
// reporting keeps its code. An identity exactly identity_ttl old still counts; one millisecond
// more deletes it.
std::optional<IdentityRow> Api::live_identity(const std::string& code) {
  auto row = store_.identity(code);
  const int64_t ttl =
      std::chrono::duration_cast<std::chrono::milliseconds>(config_.identity_ttl).count();
  if (row && clock_() - row->last_seen_ms > ttl) {
    store_.delete_identity(code);
    return std::nullopt;
  }
  return row;
}

// Makes two kinds of room. With a code, the room starts without a ticket and waits for someone to
// fill it; with a ticket, it is filled from the start under a generated code. Rows are dropped to
// make room only once the input has passed its checks, so a bad request cannot push out another
// room.
ApiReply Api::create_room(const std::string& body, const Prefixes& blocks) {
  ApiReply bad;
  auto j = parse_object(body, bad);
  if (!j) return bad;
  auto code = string_field(*j, "code", 64);
  auto ticket = string_field(*j, "ticket", kMaxTicket);
  // Equal has_value() results mean both fields or neither were given; exactly one is required.
  // Past this point, no code implies that `ticket` can be dereferenced.
  if (code.has_value() == ticket.has_value()) {
    return error_reply(400, "give either a code or a ticket");
  }
  const int64_t now = clock_();
  const uint64_t ttl = static_cast<uint64_t>(config_.room_ttl.count());
  RoomRow row;
  // room_ttl is counted in seconds and expires_ms in milliseconds: a lifetime of 600 adds 600000.
  row.expires_ms = now + static_cast<int64_t>(ttl) * 1000;
  if (code) {
    if (!is_code(*code, 6, 8))
      return error_reply(400, "room code must be 6 to 8 letters or digits");
    if (live_room(*code)) return error_reply(409, "room already exists");
    row.code = *code;
  } else {
    if (ticket->empty()) return error_reply(400, "ticket must not be empty");
    // 32 characters, without I, O, 0 and 1, which are easily confused. As 256 is a multiple of 32,
    // `b % 32` favours no character; byte 200 gives index 8, the letter J. Changing the alphabet's
    // length would need a new modulus and could bring in bias.
    static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (int attempt = 0; attempt < 20 && row.code.empty(); ++attempt) {
      std::array<unsigned char, 6> r{};
      if (RAND_bytes(r.data(), static_cast<int>(r.size())) != 1) {
        return error_reply(500, "random source failed");
      }
      std::string candidate;
      for (unsigned char b : r) candidate += alphabet[b % 32];
      // A taken candidate leaves row.code empty, so the loop draws again, up to 20 times. Six
      // characters give 32^6, about a billion codes, so running out of attempts is unlikely unless
      // the code space is crowded.
      if (!live_room(candidate)) row.code = candidate;
    }
    if (row.code.empty()) return error_reply(503, "no free room code");
    row.ticket = *ticket;
  }
  // Expired rooms go first, so a live room is dropped only if the store is still full without
  // them.
  if (store_.room_count() >= config_.max_rooms) {
    store_.delete_expired_rooms(now);
    // A full store makes room in the block holding the most rather than
    // refusing everyone.
    if (auto full = make_room(
            config_.max_rooms, [&] { return store_.room_count(); },
            [&](const Prefixes& newcomer) { return store_.room_to_drop(newcomer); },
            [&](const std::string& code) { store_.delete_room(code); }, blocks,
            "too many rooms; try again later")) {
      return *full;
    }
  }
  // The plain token goes only into the reply and the row keeps its hash, so a client that loses
  // the token cannot be given it again.
  const std::string token = new_edit_token();
  row.owner_hash = token_hash(token);
  row.origin = blocks.front().key;
  store_.put_room(row);
  ApiReply reply = json_reply(201, Json{{"code", row.code}, {"ttl_secs", ttl}});
  reply.edit_token = token;
  return reply;
}

// Fills a room in one of two ways. A request with an edit token must match the owner or the
// claimer and may replace the ticket; a wrong token is refused and is not treated as a first
// claim. A request without one may claim a room that has no ticket yet, and gets a token of its
// own for later changes.
ApiReply Api::put_room(const std::string& code, const ApiRequest& req) {
  ApiReply bad;
  auto j = parse_object(req.body, bad);
  if (!j) return bad;
  auto ticket = string_field(*j, "ticket", kMaxTicket);
  if (!ticket || ticket->empty()) return error_reply(400, "ticket must be a non-empty string");
  auto row = live_room(code);
  if (!row) return error_reply(404, "room not found or expired");
  if (req.edit_token) {
    const std::string h = token_hash(*req.edit_token);
    bool owner = same_hash(h, row->owner_hash);
    bool claimer = row->claimer_hash && same_hash(h, *row->claimer_hash);
    if (!owner && !claimer) return error_reply(403, "invalid edit token");
    row->ticket = *ticket;
    store_.put_room(*row);
    return json_reply(200, Json{{"code", code}, {"state", "claimed"}});
  }
  // The first ticket wins. This also covers rooms created with a ticket or filled by their owner,
  // which therefore take changes by token only.
  if (row->ticket) return error_reply(403, "room already claimed");
  const std::string token = new_edit_token();
  row->ticket = *ticket;
  row->claimer_hash = token_hash(token);
  store_.put_room(*row);
  ApiReply reply = json_reply(200, Json{{"code", code}, {"state", "claimed"}});
  reply.edit_token = token;
  return reply;
}

ApiReply Api::get_room(const std::string& code, const ApiRequest& req) {
  auto row = live_room(code);
  if (!row) return error_reply(404, "room not found or expired");
  const int64_t now = clock_();
  // count() is compared with millisecond times without conversion, so min_poll_interval has to be
  // held in milliseconds.
  const int64_t min_gap = config_.min_poll_interval.count();
  auto key = std::make_pair(code, req.client);
  auto it = last_poll_.find(key);
  // Only waiting rooms are polled; a read of a filled room (a sender fetching
  // a receiver's ticket) is never held back.
  if (!row->ticket && it != last_poll_.end() && now - it->second < min_gap) {
    ApiReply reply = error_reply(429, "polling too fast");
    const int64_t wait_ms = min_gap - (now - it->second);
    // Rounds up to whole seconds so that the client does not return too early: with a gap of 2000
    // ms and a last poll 500 ms ago, 1500 ms are left and the answer is 2. The refused poll is not
    // recorded, so asking early does not push the next permitted poll back.
    reply.retry_after_secs = static_cast<uint64_t>((wait_ms + 999) / 1000);
    return reply;
  }
  // Bounds the map's memory. If sweeping old records is not enough, all are cleared, and the price
  // is that waiting clients may each poll once early. Both steps can invalidate `it`, so it must
  // not be used below.
  if (last_poll_.size() >= kMaxPollRecords) sweep();
  if (last_poll_.size() >= kMaxPollRecords) last_poll_.clear();
  last_poll_[key] = now;
  const uint64_t left = static_cast<uint64_t>((row->expires_ms - now) / 1000);
  if (!row->ticket) {
    return json_reply(200, Json{{"code", code}, {"state", "waiting"}, {"ttl_secs", left}});
  }
  return json_reply(
      200,
      Json{{"code", code}, {"state", "claimed"}, {"ticket", *row->ticket}, {"ttl_secs", left}});
}

// Owner and claimer may both delete the room. An unknown code is answered before the token is
// looked at, so it remains a 404 that handle() counts as a miss.
ApiReply Api::delete_room(const std::string& code, const ApiRequest& req) {
  auto row = live_room(code);
  if (!row) return error_reply(404, "room not found or expired");
  if (!req.edit_token) return error_reply(403, "invalid edit token");
  const std::string h = token_hash(*req.edit_token);
  bool owner = same_hash(h, row->owner_hash);
  bool claimer = row->claimer_hash && same_hash(h, *row->claimer_hash);
  if (!owner && !claimer) return error_reply(403, "invalid edit token");
  store_.delete_room(code);
  return {204, "", std::nullopt, std::nullopt};
}

// Checks all fields before touching the store, then makes room if needed and stores the identity
// as online, seen now. An existing live code is refused with a 409 rather than replaced; its
// holder has to use put_identity() with the edit token.
ApiReply Api::register_identity(const std::string& body, const Prefixes& blocks) {
  ApiReply bad;
  auto j = parse_object(body, bad);
  if (!j) return bad;
  auto code = string_field(*j, "code", 64);
  auto name = string_field(*j, "name", kMaxName);
  auto endpoint_id = string_field(*j, "endpointId", 64);
  auto ticket = string_field(*j, "ticket", kMaxTicket);
  auto machine = string_field(*j, "machineIdHash", 64);
  auto version = string_field(*j, "clientVersion", kMaxVersion);
  auto device = string_field(*j, "deviceType", kMaxVersion);
  if (!code || !is_code(*code, 10, 10)) {
    return error_reply(400, "identity code must be exactly 10 letters or digits");
  }
  if (!name) return error_reply(400, "name must be a string");
  if (!endpoint_id || !is_lower_hex(*endpoint_id, 64)) {
    return error_reply(400, "endpointId must be 64 lower-case hexadecimal digits");
  }
  if (!ticket || ticket->empty()) return error_reply(400, "ticket must be a non-empty string");
  if (machine && !is_lower_hex(*machine, 64)) {
    return error_reply(400, "machineIdHash must be 64 lower-case hexadecimal digits");
  }
  if (live_identity(*code)) return error_reply(409, "identity code already exists");
  // Identities past their lifetime go first, and only then does make_room() choose live ones to
  // drop. A maximum of 0 leaves this condition true even for an empty store.
  if (store_.identity_count() >= config_.max_identities) {
    const int64_t ttl =
        std::chrono::duration_cast<std::chrono::milliseconds>(config_.identity_ttl).count();
    store_.delete_identities_seen_before(clock_() - ttl);
    if (auto full = make_room(
            config_.max_identities, [&] { return store_.identity_count(); },
            [&](const Prefixes& newcomer) { return store_.identity_to_drop(newcomer); },
            [&](const std::string& code) { store_.delete_identity(code); }, blocks,
            "identity store is full; try again later")) {
      return *full;
    }
  }
  const std::string token = new_edit_token();
  IdentityRow row{*code,
                  *name,
                  *endpoint_id,
                  *ticket,
                  token_hash(token),
                  machine,
                  "online",
                  clock_(),
                  version.value_or(""),
                  device.value_or(""),
                  blocks.front().key};
  store_.put_identity(row);
  ApiReply reply = json_reply(201, Json{{"code", *code}, {"state", "registered"}});
  reply.edit_token = token;
  return reply;
}

// Serves as both heartbeat and update: status is required, while the other fields change the row
// only when present. The body is checked before the lookup and the token before any field is
// changed, and the row is written once at the end, so a refused request leaves the stored fields
// and last_seen_ms as they were.
ApiReply Api::put_identity(const std::string& code, const ApiRequest& req) {
  ApiReply bad;
  auto j = parse_object(req.body, bad);
  if (!j) return bad;
  auto status = string_field(*j, "status", 16);
  auto name = string_field(*j, "name", kMaxName);
  auto ticket = string_field(*j, "ticket", kMaxTicket);
  auto machine = string_field(*j, "machineIdHash", 64);
  auto version = string_field(*j, "clientVersion", kMaxVersion);
  auto endpoint_id = string_field(*j, "endpointId", 64);
  if (!status || (*status != "online" && *status != "offline")) {
    return error_reply(400, "status must be \"online\" or \"offline\"");
  }
  if (machine && !is_lower_hex(*machine, 64)) {
    return error_reply(400, "machineIdHash must be 64 lower-case hexadecimal digits");
  }
  if (ticket && ticket->empty()) return error_reply(400, "ticket must not be empty");
  if (endpoint_id && !is_lower_hex(*endpoint_id, 64)) {
    return error_reply(400, "endpointId must be 64 lower-case hexadecimal digits");
  }
  // The ticket names the endpoint the owner runs now; after a restart with a
  // new key that is another endpoint id, and the two change together.
  const auto ticket_id = ticket ? p2p::endpoint_id_of_ticket(*ticket) : std::nullopt;
  if (endpoint_id && ticket_id && *endpoint_id != *ticket_id) {
    return error_reply(400, "endpointId does not match the ticket");
  }
  auto row = live_identity(code);
  if (!row) return error_reply(404, "identity not found");
  if (!req.edit_token || !same_hash(token_hash(*req.edit_token), row->token_hash)) {
    return error_reply(403, "invalid edit token");
  }
  // Once a machine hash is stored, a different one is refused even with the right token. A request
  // without the field passes, and a row that has none yet takes the first one sent.
  if (machine && row->machine_hash && *machine != *row->machine_hash) {
    return error_reply(403, "machine_mismatch");
  }
  if (machine && !row->machine_hash) row->machine_hash = machine;
  if (name) row->name = *name;
  if (ticket) row->ticket = *ticket;
  // An explicit id and the ticket's id were found equal above when both exist. With only a ticket,
  // the id read from it is used, so the two stay in step; if no id can be read, the old one
  // remains.
  if (endpoint_id) {
    row->endpoint_id = *endpoint_id;
  } else if (ticket_id) {
    row->endpoint_id = *ticket_id;
  }
  if (version) row->client_version = *version;
  row->status = *status;
  // Renewed for "offline" as well, so a device that signs off politely still extends the life of
  // its code.
  row->last_seen_ms = clock_();
  store_.put_identity(*row);
  return json_reply(200, Json{{"code", code}, {"status", *status}});
}

ApiReply Api::get_identity(const std::string& code) {
  auto row = live_identity(code);
  if (!row) return error_reply(404, "identity not found");
  // Clamped at 0 because the clock may have been set back since the last report; a negative age
  // would become a huge number in the unsigned last_seen_secs.
  const int64_t age_ms = std::max<int64_t>(0, clock_() - row->last_seen_ms);
  // The stored status is only the device's last word. Without a report inside online_window it
  // counts as offline, which covers devices that vanished without saying so.
  const bool online =
      row->status == "online" &&
      age_ms <=
          std::chrono::duration_cast<std::chrono::milliseconds>(config_.online_window).count();
  // The ticket key is present from the start as null, so clients find the same keys whether the
  // device is online or not, and ordered_json keeps its place when the value is filled in below.
  Json body{{"state", "registered"},
            {"code", row->code},
            {"name", row->name},
            {"endpointId", row->endpoint_id},
            {"ticket", nullptr},
            {"online", online},
            {"last_seen_secs", static_cast<uint64_t>(age_ms / 1000)}};
  // Addresses are handed out only while the device says it is reachable.
  if (online && row->ticket) body["ticket"] = *row->ticket;
  return json_reply(200, body);
}

}  // namespace korva::rendezvous
