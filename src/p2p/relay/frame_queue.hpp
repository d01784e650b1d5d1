#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "p2p/relay/protocol.hpp"

namespace korva::p2p::relay {

// Outgoing frames packed into WebSocket messages of at most kMaxMessageSize,
// with a bound on the bytes held: a frame that does not fit is dropped (and
// counted), so a slow reader costs datagrams, never memory.
class FrameQueue {
 public:
  explicit FrameQueue(size_t max_bytes) : max_bytes_(max_bytes) {}

  // Appends a frame of `frame_size` bytes written by `write(std::vector<uint8_t>&)`.
  // Returns false (and writes nothing) when the bound would be exceeded.
  template <class Write>
  bool push(size_t frame_size, Write&& write) {
    if (bytes_ + frame_size > max_bytes_) {
      ++dropped_;
      return false;
    }
    if (messages_.empty() || messages_.back().size() + frame_size > kMaxMessageSize) {
      messages_.push_back(take_spare());
    }
    write(messages_.back());
    bytes_ += frame_size;
    return true;
  }

  bool empty() const noexcept { return messages_.empty(); }
  // True while only one message is queued and it holds fewer than `bytes`.
  bool filling(size_t bytes) const noexcept {
    return messages_.size() == 1 && messages_.front().size() < bytes;
  }
  size_t bytes() const noexcept { return bytes_; }
  // Memory taken by the queued messages: a message's whole buffer is taken
  // from its first frame on, which bytes() does not count.
  size_t memory() const noexcept {
    size_t n = 0;
    for (const auto& m : messages_) n += m.capacity();
    return n;
  }
  uint64_t dropped() const noexcept { return dropped_; }

  // The next message to write; give it back through recycle() when written.
  std::vector<uint8_t> pop() {
    std::vector<uint8_t> m = std::move(messages_.front());
    messages_.pop_front();
    bytes_ -= m.size();
    return m;
  }

  void recycle(std::vector<uint8_t>&& m) {
    if (spare_.size() < 4) {
      m.clear();
      spare_.push_back(std::move(m));
    }
  }

  void clear() {
    messages_.clear();
    bytes_ = 0;
  }

 private:
  std::vector<uint8_t> take_spare() {
    if (spare_.empty()) {
      std::vector<uint8_t> m;
      m.reserve(kMaxMessageSize);
      return m;
    }
    std::vector<uint8_t> m = std::move(spare_.back());
    spare_.pop_back();
    return m;
  }

  size_t max_bytes_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  std::deque<std::vector<uint8_t>> messages_;
  std::vector<std::vector<uint8_t>> spare_;
};

}  // namespace korva::p2p::relay
