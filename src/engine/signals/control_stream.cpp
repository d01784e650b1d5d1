#include "engine/signals/control_stream.hpp"

#include <array>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/output.hpp"
#include "core/quoted.hpp"
#include "engine/common/outcome.hpp"

namespace korva::engine::signals {

namespace {

constexpr const char* kLogTarget = "korva::engine::signals";
constexpr std::string_view kUnexpectedHeaderLine = "unexpected peer control stream header: ";
constexpr std::string_view kSignalTimedOutLine = "timed out while receiving peer signal";
constexpr std::string_view kInvalidSignalLine = "invalid peer signal: ";

Task<void> read_header(p2p::RecvStream& recv, std::array<uint8_t, 4>& header) {
  co_await recv.read_exact(header);
}

// Until a signal has come; none when the watcher ended without.
Task<std::optional<PeerSignal>> next_signal(HeardReceiver heard) {
  for (;;) {
    auto signal = heard.borrow();
    if (signal) co_return signal;
    // Named first: g++ 12 miscompiles a co_await inside a condition.
    const bool changed = co_await heard.changed();
    if (!changed) co_return heard.borrow();
  }
}

}  // namespace

Task<std::optional<PeerSignal>> serve_control_stream(p2p::BiStream stream,
                                                     std::set<uint64_t>& reported,
                                                     PeerSignalTiming timing) {
  std::array<uint8_t, 4> header{};
  try {
    auto got = co_await race(read_header(stream.recv, header), sleep_for(timing.attempt_limit));
    if (got.index() != 0) co_return std::nullopt;
  } catch (const std::exception& e) {
    // Ended or reset before four bytes: not ours to report.
    KORVA_LOG(debug, kLogTarget, "control stream ended before its header: {}", e.what());
    co_return std::nullopt;
  }
  if (header != kSignalMagic) {
    emit_output_line(
        std::string(kUnexpectedHeaderLine) +
        korva::quoted(std::string_view(reinterpret_cast<const char*>(header.data()), 4)));
    co_return std::nullopt;
  }
  std::optional<PeerSignal> signal;
  try {
    auto got =
        co_await race(read_peer_signal(stream.send, stream.recv), sleep_for(timing.attempt_limit));
    if (got.index() == 0) {
      signal = std::move(std::get<0>(got));
    } else {
      emit_output_line(kSignalTimedOutLine);
    }
  } catch (const std::exception& e) {
    emit_output_line(std::string(kInvalidSignalLine) + Error::from(e).full_text());
  }
  if (!signal || !reported.insert(signal->id).second) co_return std::nullopt;
  common::print_peer_outcome(signal->kind, signal->reason);
  co_return signal;
}

Task<void> receive_control_stream(p2p::Connection connection, PeerSignalTiming timing,
                                  std::optional<HeardSignal> heard) {
  std::set<uint64_t> reported;
  for (;;) {
    p2p::BiStream stream;
    // accept_bi itself fails once the connection closes. Racing it against
    // closed() would cancel an accept that may not have started yet, and a
    // connection call cancelled before its start never completes.
    try {
      stream = co_await connection.accept_bi();
    } catch (const std::exception&) {
      co_return;
    }
    auto signal = co_await serve_control_stream(std::move(stream), reported, timing);
    if (signal && heard) heard->send_replace(std::move(signal));
  }
}

Task<std::optional<PeerSignal>> signal_heard_soon(p2p::Connection connection, HeardReceiver heard,
                                                  std::chrono::milliseconds limit) {
  std::optional<PeerSignal> signal = heard.borrow();
  if (signal) co_return signal;
  try {
    auto first = co_await with_timeout(limit, race(next_signal(heard), connection.closed()));
    if (first.index() == 0) signal = std::get<0>(std::move(first));
  } catch (const std::exception&) {
  }
  // The close follows the signal's last step: it may have overtaken it.
  if (!signal) signal = heard.borrow();
  co_return signal;
}

}  // namespace korva::engine::signals
