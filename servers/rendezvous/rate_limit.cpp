/*
 * Limits how often each client may act, with buckets that refill by elapsed time when they are
 * looked at, not by a timer. take(), wait(), used() and sweep() all read the level through
 * tokens_at(), and only take() stores it. A client without a bucket counts as full, which is why
 * sweep() can drop the full ones.
 */
#include "rate_limit.hpp"

#include <algorithm>
#include <cmath>

namespace korva::rendezvous {

namespace {
// Beyond this many clients the full buckets are swept at once, and if that is
// not enough the oldest state is given up rather than memory.
constexpr size_t kMaxClients = 100000;
}  // namespace

RateLimit::RateLimit(unsigned count, std::chrono::seconds window)
    : capacity_(count),
      per_ms_(window.count() > 0 ? static_cast<double>(count) / (1000.0 * window.count()) : 0) {}

// A clock that steps back counts as no time passed, never as a loss of tokens.
double RateLimit::tokens_at(const Bucket& b, int64_t now_ms) const {
  const double elapsed = static_cast<double>(std::max<int64_t>(0, now_ms - b.at_ms));
  return std::min(capacity_ * b.share, b.tokens + elapsed * per_ms_ * b.share);
}

// Rounded up, so that a whole token is there after the wait. At 30 per 60 s and share 1, per_ms_
// is 0.0005; a bucket at 0.25 tokens is 1500 ms short, reported as 2 s.
uint64_t RateLimit::secs_until_one(const Bucket& b, double tokens) const {
  if (per_ms_ <= 0) return 3600;
  const double ms = (1.0 - tokens) / (per_ms_ * b.share);
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(ms / 1000.0)));
}

std::optional<uint64_t> RateLimit::wait(const std::string& client, int64_t now_ms,
                                        unsigned share) const {
  if (capacity_ <= 0) return std::nullopt;
  auto it = buckets_.find(client);
  if (it == buckets_.end()) return std::nullopt;
  Bucket b = it->second;
  b.share = std::max(1u, share);
  const double tokens = tokens_at(b, now_ms);
  if (tokens >= 1.0) return std::nullopt;
  return secs_until_one(b, tokens);
}

bool RateLimit::used(const std::string& client, int64_t now_ms) const {
  if (capacity_ <= 0) return false;
  auto it = buckets_.find(client);
  return it != buckets_.end() && tokens_at(it->second, now_ms) < capacity_ * it->second.share;
}

std::optional<uint64_t> RateLimit::take(const std::string& client, int64_t now_ms, unsigned share) {
  if (capacity_ <= 0) return std::nullopt;
  share = std::max(1u, share);
  auto it = buckets_.find(client);
  if (it == buckets_.end()) {
    if (buckets_.size() >= kMaxClients) sweep(now_ms);
    if (buckets_.size() >= kMaxClients) buckets_.clear();
    it = buckets_.emplace(client, Bucket{capacity_ * share, now_ms, share}).first;
  }
  Bucket& b = it->second;
  b.share = share;
  b.tokens = tokens_at(b, now_ms);
  b.at_ms = std::max(b.at_ms, now_ms);
  // A refused call takes nothing, so retrying early does not lengthen the wait.
  if (b.tokens < 1.0) return secs_until_one(b, b.tokens);
  b.tokens -= 1.0;
  return std::nullopt;
}

void RateLimit::sweep(int64_t now_ms) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    const Bucket& b = it->second;
    it = tokens_at(b, now_ms) >= capacity_ * b.share ? buckets_.erase(it) : std::next(it);
  }
}

}  // namespace korva::rendezvous
