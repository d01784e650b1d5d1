#pragma once

// What the receiver listens to besides the network: the standard-input control
// lines ("ACCEPT", "DECLINE", "CANCEL"), the waits that race them against the
// connection, and the watch for "CANCEL" while a transfer runs. A wait that
// loses consumes nothing.

#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "p2p/connection.hpp"
#include "p2p/stream.hpp"

namespace korva::engine::recv {

// The control-line channel: unbounded, first in first out; one sending side
// (the line reader), read by one receive at a time.
using ControlLines = Channel<std::string>;
ControlLines make_control_lines(const asio::any_io_executor& ex);

inline constexpr std::string_view kApprovalInputClosed = "receive approval input closed";
inline constexpr std::string_view kApprovalInputMissing = "manual approval input is not available";
inline constexpr std::string_view kCancelInputClosed =
    "receiver cancellation input closed during transfer";
inline constexpr std::string_view kCancelInputMissing =
    "receiver cancellation input is not available";

// Forwards each line of the descriptor (standard input by default) into the
// channel in order; stops at end of input or on a read error, then closes it.
Task<void> stdin_line_reader(ControlLines lines, int fd = 0);

// Drops the lines queued so far: an answer typed for an earlier request must
// never answer the next one. Returns how many were dropped.
size_t drop_queued_lines(ControlLines& lines);

// The connection's close, as a wait's result.
struct ConnectionClosed {
  p2p::CloseReason reason;
};

// The sender's stream, or the connection's close.
using StreamOrClose = std::variant<p2p::BiStream, ConnectionClosed>;
// Accepting failing for another reason than the close throws.
Task<StreamOrClose> accept_stream_or_close(p2p::Connection connection);

struct KeepaliveTick {};
// An answer line (trimmed), or the input error.
struct ApprovalAnswer {
  std::optional<std::string> text;
  std::optional<Error> error;
};
using ApprovalEvent = std::variant<ApprovalAnswer, KeepaliveTick, ConnectionClosed>;
// `keepalive` takes part only when `with_keepalive`; the caller arms it.
Task<ApprovalEvent> wait_approval_event(std::optional<ControlLines> lines,
                                        asio::steady_timer& keepalive, bool with_keepalive,
                                        p2p::Connection connection);

// A control line while the transfer runs (as read), or the input error.
struct CancelLine {
  std::optional<std::string> line;
  std::optional<Error> error;
};
// The next control line, or the input error: "receiver cancellation input
// closed during transfer" once the input ended, "receiver cancellation input
// is not available" without one.
Task<CancelLine> next_cancel_line(std::optional<ControlLines> lines);

// What ended the wait: the other wait's result, a control line, or both when
// they finished together: a line taken from the input must never be dropped,
// nor what the other wait took (bytes from a stream, say).
template <class T>
struct LineOr {
  std::optional<T> value;
  std::optional<CancelLine> line;
};
// The other wait's failure is rethrown unless a line came.
template <class T>
Task<LineOr<T>> line_or(Task<T> other, std::optional<ControlLines> lines) {
  // A race keeps only the winner's result; here the loser's counts too.
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<detail::PairState<T, CancelLine>>(detail::serialised(ex));
  co_await detail::run_pair(st, std::move(other), next_cancel_line(std::move(lines)),
                            detail::coin_flip());
  LineOr<T> out;
  if (st->b()) out.line = std::move(*st->b());
  if (st->a()) {
    out.value = std::move(*st->a());
  } else if (!out.line) {
    std::rethrow_exception(st->a_error());
  }
  co_return out;
}

// Watches the control lines for as long as a transfer runs, whatever the
// receiver is waiting on: disk, the sender or its own outbox. Lines other
// than "CANCEL" are dropped; a line left unread when the watch stops stays
// queued for the next request.
class CancelWatch {
 public:
  // What the watch took from the input.
  struct Taken {
    bool cancel = false;
    std::optional<Error> input_error;
  };
  // `react` runs once, on "CANCEL" or the input's failure, and may take its
  // time (telling the sender): stop() waits for it.
  using React = std::function<Task<void>(const Taken&)>;

  CancelWatch(const asio::any_io_executor& ex, std::optional<ControlLines> lines, React react);
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;
  // Dropping it stops the watch: one left behind would take the next
  // request's lines.
  ~CancelWatch();

  // Ends the watch (at once unless it is reacting) and tells what it took.
  Task<Taken> stop();

 private:
  static Task<Taken> watch(std::optional<ControlLines> lines, Channel<bool> stop, React react);

  Channel<bool> stop_;
  JoinHandle<Taken> task_;
  std::optional<Taken> stopped_;
};

}  // namespace korva::engine::recv
