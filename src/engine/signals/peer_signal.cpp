/*
 * Carries one control signal over a bidirectional stream as a four-step exchange in which each
 * side checks the id the other echoes. The sending side takes a single id, then races each write
 * attempt against a time limit and tries again on a new stream. The reading side is entered once
 * the magic has been consumed and returns a signal only after the sender's commit. Both ends must
 * handle the same fields in the same order, since a field is known only by its position. The id
 * counter is the only state calls share.
 */
#include "engine/signals/peer_signal.hpp"

#include <fmt/format.h>

#include <atomic>
#include <span>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/escaped_path.hpp"
#include "core/output.hpp"
#include "engine/common/outcome.hpp"

namespace korva::engine::signals {

namespace {

// Starts at 1, so an id taken from here differs at first from the 0 of a default PeerSignal.
std::atomic<uint64_t> next_peer_signal_id{1};

constexpr std::string_view kAcknowledgedLine = "peer signal acknowledged: {} (id={}, attempt={})";
constexpr std::string_view kAttemptFailedLine = "peer signal attempt {}/{} failed: {}";
constexpr std::string_view kAttemptTimedOutLine = "peer signal attempt {}/{} timed out";
constexpr std::string_view kNotAcknowledgedLine =
    "WARNING: peer signal was not acknowledged: {} (id={})";

// Appends the high byte first whatever the host's byte order: 258 becomes six zero bytes, then 01
// 02.
void put_u64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

uint64_t get_u64(std::span<const uint8_t, 8> b) {
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Task<void> write_step(p2p::SendStream& s, std::span<const uint8_t> bytes, const char* context) {
  try {
    co_await s.write_all(bytes);
  } catch (const std::exception& e) {
    // The context names the step, so a failure tells how far the exchange had got.
    throw Error::wrap(context, e);
  }
}

Task<void> read_step(p2p::RecvStream& r, std::span<uint8_t> buf, const char* context) {
  try {
    co_await r.read_exact(buf);
  } catch (const std::exception& e) {
    throw Error::wrap(context, e);
  }
}

bool tag_is(const std::array<uint8_t, 4>& got, const std::array<uint8_t, 4>& want) {
  return got == want;
}

}  // namespace

uint64_t take_peer_signal_id() noexcept {
  // Relaxed order is enough: the atomic add alone keeps ids distinct, and no other data is
  // published through the counter.
  return next_peer_signal_id.fetch_add(1, std::memory_order_relaxed);
}

std::string encode_peer_signal(PeerSignalKind kind, uint64_t id, std::string_view reason) {
  std::string out(kSignalMagic.begin(), kSignalMagic.end());
  out.push_back(static_cast<char>(kind));
  put_u64(out, id);
  // Two bytes hold the length, so the reason must not exceed 65535 bytes; a length of 300 goes out
  // as 01 2c.
  out.push_back(static_cast<char>(reason.size() >> 8));
  out.push_back(static_cast<char>(reason.size() & 0xff));
  out.append(reason);
  return out;
}

Task<void> write_peer_signal(p2p::Connection connection, PeerSignalKind kind, uint64_t id,
                             std::string reason) {
  p2p::BiStream stream;
  try {
    stream = co_await connection.open_bi();
  } catch (const std::exception& e) {
    throw Error::wrap("open peer signal stream", e);
  }
  const uint8_t kind_byte = static_cast<uint8_t>(kind);
  std::string id_bytes;
  put_u64(id_bytes, id);
  const std::array<uint8_t, 2> len = {static_cast<uint8_t>(reason.size() >> 8),
                                      static_cast<uint8_t>(reason.size() & 0xff)};
  co_await write_step(stream.send, kSignalMagic, "write peer signal header");
  co_await write_step(stream.send, {&kind_byte, 1}, "write peer signal kind");
  co_await write_step(stream.send, bytes_of(id_bytes), "write peer signal id");
  co_await write_step(stream.send, len, "write peer signal reason length");
  co_await write_step(stream.send, bytes_of(reason), "write peer signal reason");

  std::array<uint8_t, 4> tag{};
  std::array<uint8_t, 8> got{};
  co_await read_step(stream.recv, tag, "read peer signal acknowledgement");
  co_await read_step(stream.recv, got, "read peer signal acknowledgement id");
  // The id is compared as well as the tag, so an answer about another signal does not count as an
  // acknowledgement.
  if (!tag_is(tag, kAckTag) || get_u64(got) != id) {
    throw Error("peer signal acknowledgement did not match request " + std::to_string(id));
  }
  // Tells the reader that its acknowledgement arrived. The reader returns no signal before this,
  // so an attempt abandoned earlier leaves nothing reported there.
  co_await write_step(stream.send, kCommitTag, "commit peer signal");
  co_await write_step(stream.send, bytes_of(id_bytes), "write peer signal commit id");
  co_await read_step(stream.recv, tag, "read peer signal receipt");
  co_await read_step(stream.recv, got, "read peer signal receipt id");
  if (!tag_is(tag, kReceiptTag) || get_u64(got) != id) {
    throw Error("peer did not confirm receipt of signal " + std::to_string(id));
  }
}

Task<PeerSignal> read_peer_signal(p2p::SendStream& send, p2p::RecvStream& recv) {
  PeerSignal signal;
  std::array<uint8_t, 1> kind{};
  co_await read_step(recv, kind, "read peer signal kind");
  signal.kind = common::map_peer_signal_kind(kind[0]);
  std::array<uint8_t, 8> id{};
  co_await read_step(recv, id, "read peer signal id");
  signal.id = get_u64(id);
  std::array<uint8_t, 2> len_bytes{};
  co_await read_step(recv, len_bytes, "read peer signal reason length");
  const size_t len = (size_t{len_bytes[0]} << 8) | len_bytes[1];
  // Checked before the buffer is allocated, so the peer's number cannot ask for more than the
  // limit.
  if (len > common::kMaxReasonBytes) {
    throw Error("peer signal reason is too long (" + std::to_string(len) + " bytes)");
  }
  std::vector<uint8_t> reason(len);
  co_await read_step(recv, reason, "read peer signal reason");
  // The reason reaches output lines, the log and the desktop: shown escaped,
  // it cannot break a line nor act on a terminal.
  signal.reason =
      escaped_path(std::string_view(reinterpret_cast<const char*>(reason.data()), reason.size()));

  std::string id_bytes;
  put_u64(id_bytes, signal.id);
  co_await write_step(send, kAckTag, "acknowledge peer signal");
  co_await write_step(send, bytes_of(id_bytes), "write peer signal acknowledgement id");

  std::array<uint8_t, 4> tag{};
  std::array<uint8_t, 8> got{};
  co_await read_step(recv, tag, "read peer signal commit");
  co_await read_step(recv, got, "read peer signal commit id");
  if (!tag_is(tag, kCommitTag) || get_u64(got) != signal.id) {
    throw Error("peer signal commit did not match request " + std::to_string(signal.id));
  }
  // If this write fails, the signal is not returned although it was committed; the sender, lacking
  // a receipt, counts the attempt as failed.
  co_await write_step(send, kReceiptTag, "confirm peer signal receipt");
  co_await write_step(send, bytes_of(id_bytes), "write peer signal receipt id");
  co_return signal;
}

Task<void> send_peer_signal(p2p::Connection connection, PeerSignalKind kind, std::string reason,
                            PeerSignalTiming timing) {
  // One id serves all attempts: when only the receipt was lost, the retry repeats an id the peer
  // may have reported already, and can be recognised by it.
  const uint64_t id = take_peer_signal_id();
  const std::string cut = common::truncate_reason(reason);
  const char* name = common::peer_signal_kind_name(kind);
  for (int attempt = 1; attempt <= kSignalAttempts; ++attempt) {
    try {
      // Index 0 means the exchange finished before the sleep. An exception from it goes to the
      // handler below and uses up the attempt just as a timeout does.
      auto outcome = co_await race(write_peer_signal(connection, kind, id, cut),
                                   sleep_for(timing.attempt_limit));
      if (outcome.index() == 0) {
        emit_output_line(fmt::format(kAcknowledgedLine, name, id, attempt));
        co_return;
      }
      // The abandoned attempt's stream was dropped with its task.
      emit_output_line(fmt::format(kAttemptTimedOutLine, attempt, kSignalAttempts));
    } catch (const std::exception& e) {
      emit_output_line(
          fmt::format(kAttemptFailedLine, attempt, kSignalAttempts, Error::from(e).full_text()));
    }
    // Placed after the handler because a handler cannot co_await. It runs after the last attempt
    // too: with the default timing the pauses are 150, 300 and 450 ms, so three timeouts take
    // about 6.9 seconds before the warning.
    co_await sleep_for(timing.backoff_step * attempt);
  }
  emit_output_line(fmt::format(kNotAcknowledgedLine, name, id));
}

}  // namespace korva::engine::signals
