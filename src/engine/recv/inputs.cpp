/*
 * Turns typed control lines into awaitable events and lets them compete with a connection close, a
 * keepalive timer or a stop request. The line reader is the producer and closes the channel when
 * it ends; the waits turn that closure, or a missing channel, into an error value instead of an
 * exception. The approval wait and the cancel watch read the same channel, so they have to take
 * turns: a line taken by one is gone for the other.
 */
#include "engine/recv/inputs.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "core/attempt.hpp"
#include "core/utf8.hpp"
#include "engine/common/stdin.hpp"
#include "lines/lines.hpp"

namespace korva::engine::recv {

ControlLines make_control_lines(const asio::any_io_executor& ex) { return ControlLines(ex, 0); }

Task<void> stdin_line_reader(ControlLines lines, int fd) {
  try {
    common::StdinLineReader reader(co_await asio::this_coro::executor, fd);
    while (true) {
      auto line = co_await reader.next_line();
      // This tests whether there is a line, not what it holds, so an empty line is still
      // forwarded.
      if (!line) break;
      if (!lines.try_send(std::move(*line))) break;
    }
  } catch (const std::exception&) {
    // A read error only ends the reader; the closed channel tells the rest.
  }
  // Placed after the try block so that end of input, a refused send and a read error all close the
  // channel. Without it a receive waiting for a line would never wake.
  lines.close();
}

Task<CancelLine> next_cancel_line(std::optional<ControlLines> lines) {
  if (!lines) co_return CancelLine{std::nullopt, Error(std::string(kCancelInputMissing))};
  auto line = co_await lines->receive();
  if (!line) co_return CancelLine{std::nullopt, Error(std::string(kCancelInputClosed))};
  // The line is passed on untrimmed; the watch trims it before comparing.
  co_return CancelLine{std::move(*line), std::nullopt};
}

// try_receive does not wait, so this takes what is queued now and leaves later lines alone. With
// "ACCEPT" and "x" queued it returns 2.
size_t drop_queued_lines(ControlLines& lines) {
  size_t dropped = 0;
  while (lines.try_receive()) ++dropped;
  return dropped;
}

namespace {

Task<ConnectionClosed> wait_closed(p2p::Connection connection) {
  // Each co_await stands alone: g++ 12 mishandles temporaries around one.
  p2p::CloseReason reason = co_await connection.closed();
  co_return ConnectionClosed{std::move(reason)};
}

Task<ApprovalAnswer> next_answer(std::optional<ControlLines> lines) {
  if (!lines) co_return ApprovalAnswer{std::nullopt, Error(std::string(kApprovalInputMissing))};
  auto line = co_await lines->receive();
  if (!line) co_return ApprovalAnswer{std::nullopt, Error(std::string(kApprovalInputClosed))};
  // " ACCEPT " becomes "ACCEPT". A line of nothing but whitespace becomes an empty text, which
  // still counts as an answer, not as an input error.
  co_return ApprovalAnswer{std::string(trim_unicode_whitespace(*line)), std::nullopt};
}

// The timer is held by reference, so it must outlive this wait. Cancelling the timer makes the
// wait throw instead of giving a tick.
Task<KeepaliveTick> wait_tick(asio::steady_timer& timer) {
  co_await timer.async_wait(asio::use_awaitable);
  co_return KeepaliveTick{};
}

}  // namespace

Task<StreamOrClose> accept_stream_or_close(p2p::Connection connection) {
  // Accepting ends by itself when the connection closes, so it is never
  // raced (and cancelled) here.
  auto accepted = co_await attempt(connection.accept_bi());
  if (accepted) co_return StreamOrClose(std::move(accepted).value());
  // A failed accept counts as a close only if the connection has a close reason; otherwise the
  // original exception goes on to the caller.
  if (connection.close_reason()) {
    ConnectionClosed closed = co_await wait_closed(connection);
    co_return StreamOrClose(std::move(closed));
  }
  std::rethrow_exception(accepted.error());
}

Task<ApprovalEvent> wait_approval_event(std::optional<ControlLines> lines,
                                        asio::steady_timer& keepalive, bool with_keepalive,
                                        p2p::Connection connection) {
  if (with_keepalive) {
    // Three waits are built from two nested two-way races. The lambda reaches `lines` and
    // `keepalive` by reference, and both stay valid because this frame is suspended while the
    // outer race runs.
    auto inner = [&]() -> Task<std::variant<ApprovalAnswer, KeepaliveTick>> {
      Task<ApprovalAnswer> answer = next_answer(lines);
      Task<KeepaliveTick> tick = wait_tick(keepalive);
      auto r = co_await race(std::move(answer), std::move(tick));
      if (r.index() == 0) co_return std::move(std::get<0>(r));
      co_return KeepaliveTick{};
    };
    Task<std::variant<ApprovalAnswer, KeepaliveTick>> input = inner();
    Task<ConnectionClosed> closed = wait_closed(connection);
    auto r = co_await race(std::move(input), std::move(closed));
    if (r.index() == 1) co_return ApprovalEvent(std::move(std::get<1>(r)));
    auto& first = std::get<0>(r);
    // An answer arrives as index 0 of both races; a tick is index 0 of the outer race and index 1
    // of the inner one.
    if (first.index() == 0) co_return ApprovalEvent(std::move(std::get<0>(first)));
    co_return ApprovalEvent(KeepaliveTick{});
  }
  Task<ApprovalAnswer> answer = next_answer(lines);
  Task<ConnectionClosed> closed = wait_closed(connection);
  auto r = co_await race(std::move(answer), std::move(closed));
  if (r.index() == 0) co_return ApprovalEvent(std::move(std::get<0>(r)));
  co_return ApprovalEvent(std::move(std::get<1>(r)));
}

// stop_ is declared before task_, so the channel exists when the task is started with it. watch()
// is static and takes its arguments by value, so the task needs no pointer to this object.
CancelWatch::CancelWatch(const asio::any_io_executor& ex, std::optional<ControlLines> lines,
                         React react)
    : stop_(ex, 0),
      task_(spawn_with_context(ex, watch(std::move(lines), stop_, std::move(react)))) {}

// A destructor cannot await, so this only requests the stop; a reaction already running may finish
// later.
CancelWatch::~CancelWatch() { stop_.close(); }

Task<CancelWatch::Taken> CancelWatch::stop() {
  // A later call returns the stored result without closing or joining again.
  if (stopped_) co_return *stopped_;
  stop_.close();
  Taken taken = co_await task_.join();
  stopped_ = taken;
  co_return taken;
}

namespace {

// Nothing is ever sent: the channel only closes.
Task<bool> until_closed(Channel<bool> stop) {
  std::optional<bool> nothing = co_await stop.receive();
  co_return !nothing;
}

}  // namespace

Task<CancelWatch::Taken> CancelWatch::watch(std::optional<ControlLines> lines, Channel<bool> stop,
                                            React react) {
  while (true) {
    // Each round needs a new stop wait, because line_or consumes the one it is given.
    Task<bool> stopped = until_closed(stop);
    auto got = co_await line_or(std::move(stopped), lines);
    Taken taken;
    if (got.line && got.line->line) {
      taken.cancel = trim_unicode_whitespace(*got.line->line) == lines::kCancel;
    } else if (got.line && !got.value) {
      // An input that ends after the transfer no longer matters.
      taken.input_error = got.line->error;
    }
    if (taken.cancel || taken.input_error) {
      // The reaction's own failure must not hide what was taken.
      (void)co_await attempt(react(taken));
      co_return taken;
    }
    // Checked after the line, so a "CANCEL" that arrives together with the stop is still reported.
    if (got.value) co_return Taken{};
  }
}

}  // namespace korva::engine::recv
