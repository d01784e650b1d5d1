#pragma once

// What the receiver listens to besides the network: the standard-input control
// lines ("ACCEPT", "DECLINE", "CANCEL"), and the three waits that race them
// against the connection. A wait that loses consumes nothing.

#include <boost/asio/steady_timer.hpp>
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

// A control line during the bodies (as read), or the input error.
struct CancelLine {
  std::optional<std::string> line;
  std::optional<Error> error;
};
// What ended the wait: the body read's byte count (0 at the end of the
// stream), a control line, or both when they finished together: a line taken
// from the input must never be dropped, nor bytes taken from the stream.
struct BodyOrLine {
  std::optional<size_t> body;
  std::optional<CancelLine> line;
};
Task<BodyOrLine> read_body_or_cancel(Task<size_t> read, std::optional<ControlLines> lines);

}  // namespace korva::engine::recv
