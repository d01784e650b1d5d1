#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korva::p2p {

namespace quic {
struct SendHalf;
struct RecvHalf;
}  // namespace quic

// Bytes handed to a stream without a copy: `owner` keeps `bytes` alive and
// unchanged until the stream lets go of it (once the peer has acknowledged
// them, or the stream or its connection has ended).
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::span<const uint8_t> bytes;
};

// The sending half of a bidirectional stream. Copies share the half; when the
// last copy goes away unfinished, the stream is finished.
class SendStream {
 public:
  SendStream() = default;
  explicit SendStream(std::shared_ptr<quic::SendHalf> half) : half_(std::move(half)) {}

  // Queues all bytes, waiting while too much is unacknowledged. Fails with
  // errc::stream_stopped, errc::connection_lost or errc::connection_closed_locally.
  boost::asio::awaitable<void> write_all(std::span<const uint8_t> bytes);
  // As write_all, but the stream sends from the caller's buffer itself and
  // holds its owner meanwhile. A cancelled write keeps what it had queued.
  // Pass a named value: g++ 12 destroys a temporary in a co_await twice.
  boost::asio::awaitable<void> write_shared(SharedBytes data);
  // Queues a few bytes (control frames) from any thread without waiting for
  // room, after what was written or posted before; they go after a write
  // that waits for room. Dropped when the stream can take no more.
  void post(std::vector<uint8_t> bytes);
  // End of stream after what was written; delivered before a later close().
  boost::asio::awaitable<void> finish();
  // Abandons the stream; the peer's reads fail with errc::stream_reset.
  void reset(uint64_t code);
  int64_t id() const noexcept;
  explicit operator bool() const noexcept { return half_ != nullptr; }

 private:
  std::shared_ptr<quic::SendHalf> half_;
};

// The receiving half. Reading is what hands flow-control credit back to the
// peer, so a slow reader slows the sender. When the last copy goes away before
// the end, the peer is told to stop sending.
class RecvStream {
 public:
  RecvStream() = default;
  explicit RecvStream(std::shared_ptr<quic::RecvHalf> half) : half_(std::move(half)) {}

  // Up to buf.size() bytes; none at the end of the stream. Fails with
  // errc::stream_reset, errc::connection_lost or errc::connection_closed_locally.
  // A cancelled read consumes nothing.
  boost::asio::awaitable<std::optional<size_t>> read(std::span<uint8_t> buf);
  // Exactly buf.size() bytes, or errc::stream_finished_early when the stream
  // ends first; the other failures as read().
  boost::asio::awaitable<void> read_exact(std::span<uint8_t> buf);
  // Reads until `buf` is full or the stream ends, in one trip to the
  // endpoint; the count is short only at the end. `on_bytes` runs on the
  // endpoint's strand whenever bytes were taken. Failures as read(); a
  // cancelled fill may have consumed bytes.
  boost::asio::awaitable<size_t> fill(std::span<uint8_t> buf,
                                      std::function<void(size_t)> on_bytes = {});
  // Tells the peer we read no more.
  void stop(uint64_t code);
  int64_t id() const noexcept;
  explicit operator bool() const noexcept { return half_ != nullptr; }

 private:
  std::shared_ptr<quic::RecvHalf> half_;
};

struct BiStream {
  SendStream send;
  RecvStream recv;
};

}  // namespace korva::p2p
