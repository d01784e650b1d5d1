#include "engine/rooms/host_mode.hpp"

// g++ 12 misreads asio's recycling frame allocator in some coroutines as a
// new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/output.hpp"
#include "lines/lines.hpp"
#include "room/room_api.hpp"

namespace korva::engine::rooms {

namespace {

// Aborts the tasks it holds when it goes, however the owner ends.
struct AbortOnExit {
  std::vector<std::function<void()>> aborts;
  ~AbortOnExit() {
    for (auto& a : aborts) a();
  }
};

// A strand of its own on the same context: a task spawned on the caller's
// strand would start inside the caller's frame.
asio::any_io_executor fresh_strand(const asio::any_io_executor& ex) {
  auto& io = static_cast<asio::io_context&>(asio::query(ex, asio::execution::context));
  return asio::any_io_executor(asio::make_strand(io));
}

// Manifest and claim side by side; the first failure ends both.
Task<void> claim_then_send(room::RoomClient client, std::string code, uint64_t ttl_secs,
                           OneShotReceiver<PlanResult> plan, std::shared_ptr<HostSendSide> side,
                           ClaimWaitClock clock, send::StopFlag stop) {
  auto ex = co_await asio::this_coro::executor;
  auto poll =
      spawn_with_context(fresh_strand(ex), poll_room_until_claimed(client, code, ttl_secs, clock));
  auto prep = spawn_with_context(fresh_strand(ex), prepare_host_manifest(std::move(plan), stop));
  // An aborted preparation's copy runs on the blocking pool: the flag ends it.
  AbortOnExit guard{{[poll]() mutable { poll.abort(); },
                     [prep, stop]() mutable {
                       stop->store(true);
                       prep.abort();
                     }}};
  // The loser's join is cancelled, not its task: it is joined again below.
  auto first = co_await race(poll.join(), prep.join());
  std::string ticket;
  std::optional<send::TransferManifest> manifest;
  if (first.index() == 0) {
    ticket = std::move(std::get<0>(first));
    manifest.emplace(co_await prep.join());
  } else {
    manifest.emplace(std::move(std::get<1>(first)));
    ticket = co_await poll.join();
  }
  emit_output_line("receiver claimed room; connecting to receiver endpoint");
  co_await side->send(std::move(*manifest), std::move(ticket));
}

}  // namespace

Task<send::TransferManifest> prepare_host_manifest(OneShotReceiver<PlanResult> plan,
                                                   send::StopFlag stop) {
  std::optional<PlanResult> got;
  try {
    got.emplace(co_await plan.wait());
  } catch (const Error&) {
    throw Error("sender plan input closed");
  }
  if (auto* error = std::get_if<Error>(&*got)) throw *error;
  // Arguments are built before the co_await: temporaries inside it trip g++ 12.
  SenderPlan rows = std::get<SenderPlan>(std::move(*got));
  std::string opening = std::string(lines::kPreparingManifest) + " while waiting for receiver claim";
  send::TransferManifest manifest =
      co_await send::build_transfer_manifest(std::move(rows), std::move(opening), std::move(stop));
  co_return manifest;
}

Task<void> wait_for_cancel(WatchReceiver<bool> cancel) {
  bool open = true;
  while (!cancel.borrow()) {
    if (open) {
      // g++ 12 miscompiles a co_await inside a condition: keep it a statement.
      const bool changed = co_await cancel.changed();
      open = changed;
    } else {
      // Closed without a cancel: never completes; the other side of the race decides.
      co_await sleep_for(std::chrono::hours(24));
    }
  }
}

Task<void> host_empty_room(common::HostOptions o, OneShotReceiver<PlanResult> plan,
                           WatchReceiver<bool> cancel, std::shared_ptr<HostSendSide> side,
                           HostTuning tuning) {
  emit_output_line("creating sender-owned empty room...");
  room::RoomClient client = room::new_room_client(o.rendezvous_url, tuning.policy);
  room::CreatedRoom created = co_await room::create_empty_room(client, o.room_code);
  emit_output_line(lines::format_room_code(created.code));
  emit_output_line("empty room ready; waiting for file selection and receiver claim (room TTL " +
                   std::to_string(created.ttl_secs) + "s)");

  auto ex = co_await asio::this_coro::executor;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto work = spawn_with_context(
      fresh_strand(ex), claim_then_send(client, created.code, created.ttl_secs, std::move(plan),
                                        side, tuning.clock, stop));
  std::optional<Error> result;
  bool cancelled = false;
  std::exception_ptr failure;
  try {
    auto winner = co_await race(work.join(), wait_for_cancel(std::move(cancel)));
    cancelled = winner.index() == 1;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The send (or what came before it) failed.
    result = Error::from(failure);
    co_await side->notify_failed(*result);
  } else if (cancelled) {
    // As with "send": a preparation still copying stops at its next chunk.
    stop->store(true);
    const bool had_connection = co_await side->notify_cancelled();
    if (had_connection) {
      // Let the sending side see the closed connection before it is dropped.
      try {
        co_await with_timeout(tuning.cancel_grace, work.join());
      } catch (const std::exception&) {
      }
    }
    work.abort();
    co_await side->release();
    emit_output_line(lines::kTransferCancelledBySender);
    result = Error("transfer cancelled by sender");
  }
  work.abort();
  std::optional<room::OwnedRoom> owned = room::OwnedRoom{client, created.code, created.edit_token};
  co_await room::close_room(std::move(owned));
  if (result) throw *result;
}

Task<void> run_host(common::HostOptions options, std::shared_ptr<HostSendSide> side,
                    HostTuning tuning, int stdin_fd) {
  auto ex = co_await asio::this_coro::executor;
  auto [plan_tx, plan_rx] = make_oneshot<PlanResult>();
  auto [cancel_tx, cancel_rx] = make_watch(false);
  auto reader = spawn_with_context(
      fresh_strand(ex), read_sender_plan(std::move(plan_tx), std::move(cancel_tx), stdin_fd));
  AbortOnExit guard{{[reader]() mutable { reader.abort(); }}};
  co_await host_empty_room(std::move(options), std::move(plan_rx), std::move(cancel_rx),
                           std::move(side), std::move(tuning));
}

}  // namespace korva::engine::rooms
