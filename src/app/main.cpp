// Process entry: one executable holds the desktop, the command-line transfer
// tool and the hidden identity-offline mode that the desktop starts when it
// shuts down.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/output.hpp"
#include "core/runtime.hpp"
#include "core/runtime_shutdown.hpp"
#include "engine/cli/identity_offline.hpp"
#include "engine/cli/run_cli.hpp"
#include "lines/lines.hpp"
#include "room/identity.hpp"
#ifdef KORVA_HAS_DESKTOP
#include "desktop/gui/app/run_ui.hpp"
#endif

namespace {

using korva::Error;
using korva::Task;

// The identity service call of the identity-offline mode.
korva::engine::cli::SetIdentityOffline identity_offline_hook() {
  return [](std::optional<std::string> base_url, std::string code, std::string token) {
    return korva::room::set_identity_offline(std::move(base_url), std::move(code),
                                             std::move(token));
  };
}

// Builds with the desktop run it from main() on the main thread instead.
Task<void> run_ui() {
  throw Error("this build has no desktop");
  co_return;
}

Task<void> async_main(std::vector<std::string> args) {
  namespace cli = korva::engine::cli;
  if (!args.empty() && args[0] == cli::kIdentityOfflineArg) {
    co_await cli::run_identity_offline_from_stdin(identity_offline_hook());
    co_return;
  }
  if (args.empty()) {
    co_await run_ui();
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await cli::run_cli(std::move(args));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Error error = Error::from(failure);
    korva::emit_output_line(korva::lines::format_error(error.full_text()));
    throw error;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A parent that stopped reading must not kill us mid-line: failed writes
  // are ignored where they happen.
  std::signal(SIGPIPE, SIG_IGN);

  // Taken as bytes: a path names a file by its bytes, UTF-8 or not. The
  // option parser makes the other arguments text.
  std::vector<std::string> args(argv + 1, argv + argc);

  std::optional<korva::Runtime> runtime;
  try {
    // Two threads, not one per core: the endpoint's work is serialised on its
    // strand and blocking file work has its own pool, so more threads only add
    // hand-offs (bench/transfer: 1 GiB in ~5 s with two, ~7.5 s with eight).
    runtime.emplace(2);
  } catch (const std::exception& e) {
    Error error = Error::from(e);
    std::string text = error.full_text();
    if (!text.starts_with(korva::kRuntimeBuildFailed)) {
      text = std::string(korva::kRuntimeBuildFailed) + ": " + text;
    }
    korva::write_stderr(text + "\n");
    return 101;
  }

  std::optional<Error> failure;
  try {
#ifdef KORVA_HAS_DESKTOP
    // Qt needs the main thread for its application object, so the desktop
    // runs here rather than inside block_on; the runtime's threads stay up.
    if (args.empty()) {
      korva::desktop::run_ui();
    } else {
      runtime->block_on(async_main(std::move(args)));
    }
#else
    runtime->block_on(async_main(std::move(args)));
#endif
  } catch (const std::exception& e) {
    failure = Error::from(e);
  } catch (...) {
    failure = Error("unknown error");
  }
  runtime->shutdown();
  // Blocking work (a copy or hash still running for a dropped task) ends
  // before the libraries shut down under it.
  const bool idle = korva::finish_blocking_work(std::chrono::seconds(10));
  korva::flush_output();
  const int status = failure ? 1 : 0;
  if (failure) korva::write_stderr(failure->report() + "\n");
  // Work that would not end: leave without running the static destructors.
  if (!idle) std::_Exit(status);
  return status;
}
