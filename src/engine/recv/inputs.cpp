#include "engine/recv/inputs.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "core/attempt.hpp"
#include "core/utf8.hpp"
#include "engine/cli/stdin.hpp"

namespace korva::engine::recv {

ControlLines make_control_lines(const asio::any_io_executor& ex) { return ControlLines(ex, 0); }

Task<void> stdin_line_reader(ControlLines lines, int fd) {
  try {
    cli::StdinLineReader reader(co_await asio::this_coro::executor, fd);
    while (true) {
      auto line = co_await reader.next_line();
      if (!line) break;
      if (!lines.try_send(std::move(*line))) break;
    }
  } catch (const std::exception&) {
    // A read error only ends the reader; the closed channel tells the rest.
  }
  lines.close();
}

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
  co_return ApprovalAnswer{std::string(trim_unicode_whitespace(*line)), std::nullopt};
}

Task<KeepaliveTick> wait_tick(asio::steady_timer& timer) {
  co_await timer.async_wait(asio::use_awaitable);
  co_return KeepaliveTick{};
}

Task<CancelLine> next_cancel_line(std::optional<ControlLines> lines) {
  if (!lines) co_return CancelLine{std::nullopt, Error(std::string(kCancelInputMissing))};
  auto line = co_await lines->receive();
  if (!line) co_return CancelLine{std::nullopt, Error(std::string(kCancelInputClosed))};
  co_return CancelLine{std::move(*line), std::nullopt};
}

}  // namespace

Task<StreamOrClose> accept_stream_or_close(p2p::Connection connection) {
  // Accepting ends by itself when the connection closes, so it is never
  // raced (and cancelled) here.
  auto accepted = co_await attempt(connection.accept_bi());
  if (accepted) co_return StreamOrClose(std::move(accepted).value());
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
    if (first.index() == 0) co_return ApprovalEvent(std::move(std::get<0>(first)));
    co_return ApprovalEvent(KeepaliveTick{});
  }
  Task<ApprovalAnswer> answer = next_answer(lines);
  Task<ConnectionClosed> closed = wait_closed(connection);
  auto r = co_await race(std::move(answer), std::move(closed));
  if (r.index() == 0) co_return ApprovalEvent(std::move(std::get<0>(r)));
  co_return ApprovalEvent(std::move(std::get<1>(r)));
}

Task<BodyOrLine> read_body_or_cancel(Task<size_t> read, std::optional<ControlLines> lines) {
  // A race keeps only the winner's result; here the loser's counts too.
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<detail::PairState<size_t, CancelLine>>(detail::serialised(ex));
  co_await detail::run_pair(st, std::move(read), next_cancel_line(std::move(lines)),
                            detail::coin_flip());
  BodyOrLine out;
  if (st->b()) out.line = std::move(*st->b());
  if (st->a()) {
    out.body = *st->a();
  } else if (!out.line) {
    std::rethrow_exception(st->a_error());
  }
  co_return out;
}

}  // namespace korva::engine::recv
