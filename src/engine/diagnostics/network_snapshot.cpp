/*
 * Takes the machine's network snapshot on a detached thread and prints either its text or one line
 * saying why there is none. The thread and the waiting coroutine meet in a one-shot channel that
 * carries a variant: the snapshot itself, or a finished failure text. The coroutine races that
 * channel against the limit, so a snapshot that hangs costs the caller no more than that wait.
 */
#include "engine/diagnostics/network_snapshot.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <variant>

#include "core/log.hpp"
#include "core/output.hpp"
#include "core/quoted.hpp"
#include "core/utf8.hpp"

namespace korva::engine::diagnostics {

namespace {

constexpr std::string_view kNetworkSnapshotLine = "network snapshot:\n";
constexpr std::string_view kErrorsLine = "network snapshot errors: ";
constexpr std::string_view kUnavailableLine = "network snapshot unavailable: ";

std::string_view error_kind(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EAGAIN:
      return "WouldBlock";
    case ENOMEM:
      return "OutOfMemory";
    case ETIMEDOUT:
      return "TimedOut";
    case EINTR:
      return "Interrupted";
    default:
      return "Other";
  }
}

// What the worker thread hands back: the snapshot, or why there is none.
using Outcome = std::variant<platform::NetworkSnapshot, std::string>;

}  // namespace

std::string os_error_text(const std::error_code& code) {
  // Doubled braces print as single ones. ENOENT, for example, gives code 2 and kind NotFound; a
  // code without a case above reads "Other".
  return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", code.value(),
                     error_kind(code.value()), korva::quoted(code.message()));
}

Task<void> collect_network_diagnostics(std::chrono::milliseconds limit, SnapshotFn take) {
  auto [tx, rx] = make_oneshot<Outcome>();
  // A thread of its own rather than the blocking pool: a snapshot that hangs
  // is left behind at the limit instead of holding the caller.
  try {
    // The thread's closure shares ownership of the sender, so a snapshot that finishes after the
    // limit still has a live object to send into when this coroutine is gone.
    auto shared_tx = std::make_shared<OneShotSender<Outcome>>(std::move(tx));
    std::thread([shared_tx, take = std::move(take)] {
      try {
        shared_tx->send(Outcome(take()));
      } catch (const std::system_error& e) {
        // Has to be caught ahead of std::exception, its base, or the code and kind would be lost
        // and only what() printed.
        shared_tx->send(Outcome(os_error_text(e.code())));
      } catch (const std::exception& e) {
        shared_tx->send(Outcome(std::string(e.what())));
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Reached when the thread itself could not be started; nothing will ever be sent then, so
    // there is nothing to wait for.
    emit_output_line(std::string(kUnavailableLine) + os_error_text(e.code()));
    co_return;
  }

  std::optional<Outcome> outcome;
  try {
    auto first = co_await race(rx.wait(), sleep_for(limit));
    // Index 0 is the channel. When the sleep wins, `outcome` stays empty, which is how the timeout
    // is told apart below.
    if (first.index() == 0) outcome = std::move(std::get<0>(first));
  } catch (const std::exception& e) {
    outcome = Outcome(std::string(e.what()));
  }
  if (!outcome) {
    KORVA_LOG(warn, "korva::engine::signals",
              "network snapshot still running after {} ms; left behind", limit.count());
    // {:g} drops trailing zeros: 20000 ms prints as "20s", 1500 ms as "1.5s".
    emit_output_line(fmt::format("{}timed out after {:g}s", kUnavailableLine,
                                 std::chrono::duration<double>(limit).count()));
    co_return;
  }
  if (const auto* failure = std::get_if<std::string>(&*outcome)) {
    emit_output_line(std::string(kUnavailableLine) + *failure);
    co_return;
  }
  const auto& snap = std::get<platform::NetworkSnapshot>(*outcome);
  // The text is printed whatever the exit code, so a partly failed snapshot still shows the
  // sections it has.
  emit_output_line(std::string(kNetworkSnapshotLine) + utf8_lossy(snap.output));
  if (snap.exit_code != 0) emit_output_line(std::string(kErrorsLine) + utf8_lossy(snap.errors));
}

}  // namespace korva::engine::diagnostics
