#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/client_limits.hpp"
#include "rate_limit.hpp"
#include "store.hpp"

namespace korva::rendezvous {

struct ApiConfig {
  std::chrono::seconds room_ttl{600};
  // Reads of one room by one client closer together than this get 429.
  std::chrono::milliseconds min_poll_interval{1000};
  // An identity counts as online this long after its last "online" update.
  std::chrono::seconds online_window{180};
  // Identities not heard of for this long are forgotten.
  std::chrono::seconds identity_ttl{30 * 24 * 3600};
  // Per client (0: no limit): requests of any kind; lookups of codes that do
  // not exist, which is what guessing a pairing code costs; rooms and
  // identity records created. While the server has room (not busy, and for
  // records a store below three quarters full) a client that has not missed
  // lately gets servers::kRoomyFactor times its requests and records.
  unsigned requests_per_min = 600;
  unsigned misses_per_min = 30;
  unsigned rooms_per_hour = 120;
  unsigned identities_per_hour = 10;
  // Misses of all clients together (0: no limit). Past it, clients that
  // have missed lately may name no code until the next one is due; clients
  // that have not are never held back by it.
  unsigned global_misses_per_min = 600;
  // Records held in all; past them a newcomer takes the place of the oldest
  // record of the client or block holding the most, or is refused when
  // nobody holds much more than it does.
  size_t max_rooms = 10000;
  size_t max_identities = 100000;
};

struct ApiRequest {
  std::string method;
  std::string target;
  std::optional<std::string> edit_token;
  std::string body;
  // Who asked (address text; the /64 for IPv6), for rate limiting.
  std::string client;
  // The address blocks the client belongs to, its own first; empty: only
  // `client` counts.
  std::vector<servers::ClientPrefix> prefixes;
  // The server is under pressure: every client gets only its share of
  // requests and records, never the more it may have while there is room.
  bool busy = false;
};

struct ApiReply {
  unsigned status = 200;
  std::string body;  // JSON or empty
  std::optional<std::string> edit_token;
  std::optional<uint64_t> retry_after_secs;
};

// The /room and /identity API over a Store. Not thread-safe: one thread.
class Api {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds since the Unix epoch

  Api(Store& store, ApiConfig config, Clock clock = {});
  ApiReply handle(const ApiRequest& request);
  // Drops expired rooms and stale identities and rate-limit records.
  void sweep();

 private:
  ApiReply create_room(const std::string& body, const std::vector<servers::ClientPrefix>& blocks);
  ApiReply put_room(const std::string& code, const ApiRequest& req);
  ApiReply get_room(const std::string& code, const ApiRequest& req);
  ApiReply delete_room(const std::string& code, const ApiRequest& req);
  ApiReply route(const ApiRequest& req);
  ApiReply register_identity(const std::string& body,
                             const std::vector<servers::ClientPrefix>& blocks);
  ApiReply put_identity(const std::string& code, const ApiRequest& req);
  ApiReply get_identity(const std::string& code);
  std::optional<RoomRow> live_room(const std::string& code);
  std::optional<IdentityRow> live_identity(const std::string& code);

  Store& store_;
  ApiConfig config_;
  Clock clock_;
  std::map<std::pair<std::string, std::string>, int64_t> last_poll_;
  RateLimit requests_;
  RateLimit misses_;
  RateLimit global_misses_;
  RateLimit missed_lately_;
  RateLimit rooms_;
  RateLimit identities_;
};

// 48 lower-case hexadecimal digits from the system's secure random source.
std::string new_edit_token();
// SHA-256 of the token, as hex: what is stored.
std::string token_hash(const std::string& token);
// Constant-time comparison of two stored hashes.
bool same_hash(const std::string& a, const std::string& b);

}  // namespace korva::rendezvous
