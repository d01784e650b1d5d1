#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace korva::rendezvous {

// A token bucket per client: `count` requests per `window`, at most `count`
// of them at once. A count of 0 means no limit. A client with a `share` of n
// (a block of addresses) gets n times the count, at n times the rate.
class RateLimit {
 public:
  RateLimit(unsigned count, std::chrono::seconds window);

  // Takes one token. None left: the whole seconds until one is back.
  std::optional<uint64_t> take(const std::string& client, int64_t now_ms, unsigned share = 1);
  // Like take() but takes nothing.
  std::optional<uint64_t> wait(const std::string& client, int64_t now_ms, unsigned share = 1) const;
  // Whether the client has taken a token that has not come back yet.
  bool used(const std::string& client, int64_t now_ms) const;
  // Forgets the clients whose bucket has filled up again.
  void sweep(int64_t now_ms);
  size_t clients() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens = 0;
    int64_t at_ms = 0;
    unsigned share = 1;
  };
  double tokens_at(const Bucket& b, int64_t now_ms) const;
  uint64_t secs_until_one(const Bucket& b, double tokens) const;

  double capacity_;
  double per_ms_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace korva::rendezvous
