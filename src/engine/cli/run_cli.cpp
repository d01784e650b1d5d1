/*
 * Carries a command line from raw words to the driver of its mode. Log options are split off
 * first, then output and diagnostics are set up and the banner is printed, so even a rejected
 * command line leaves a banner. Each mode parses its options before its driver is looked up.
 */
#include "engine/cli/run_cli.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/output.hpp"
#include "core/utf8.hpp"
#include "engine/diagnostics/timing.hpp"

namespace korva::engine::cli {

namespace {

constexpr const char* kTarget = "korva::engine::cli";

Error not_available(std::string_view mode) {
  return Error("the " + std::string(mode) + " mode is not available in this build yet");
}

// Parsing, with a malformed command line turned into the usage exit.
template <class F>
auto parse_or_usage(F&& parse) {
  try {
    return parse();
  } catch (const UsageRequested&) {
    // Does not return, so the lambda's result type comes from parse() alone.
    print_usage_and_exit();
  }
}

}  // namespace

Task<void> run_cli(ArgList args, ModeDrivers drivers) {
  auto split = split_log_args(args);
  for (const auto& path : split.log_paths) open_log_file(path);
  widen_output_pipe();
  init_diagnostics();
  diagnostics::mark_timing("start");
  emit_output_line(banner_line());

  // `split` lives in the coroutine frame, so this reference and `mode` stay valid across the
  // co_awaits below.
  const ArgList& working = split.working;
  if (working.empty()) print_usage_and_exit();
  const std::string& mode = working[0];
  // The banner already carries the version, so nothing more is printed.
  if (mode == "-V" || mode == "--version") co_return;
  KORVA_LOG(debug, kTarget, "command-line mode {} with {} arguments", utf8_lossy(mode),
            working.size() - 1);

  if (mode == "host") {
    auto options = parse_or_usage([&] { return parse_host_options(working); });
    if (!drivers.host) throw not_available(mode);
    co_await drivers.host(std::move(options));
  } else if (mode == "pull") {
    auto options = parse_or_usage([&] { return parse_pull_options(working); });
    if (!drivers.pull) throw not_available(mode);
    co_await drivers.pull(std::move(options));
  } else if (mode == "recv") {
    auto options = parse_or_usage([&] { return parse_recv_options(working); });
    if (!drivers.recv) throw not_available(mode);
    co_await drivers.recv(std::move(options));
  } else if (mode == "send") {
    auto stage = parse_or_usage([&] { return parse_send_target(working); });
    // Resolving comes before the remaining words are parsed, so a bad send option is reported only
    // afterwards. Without a resolver the ticket stays unset.
    if (auto* room = std::get_if<RoomTarget>(&stage.target); room && drivers.resolve_send_room) {
      room->resolved_ticket = co_await drivers.resolve_send_room(*room, stage.rendezvous_url);
    }
    auto options = parse_or_usage([&] { return parse_send_rest(working, std::move(stage)); });
    if (!drivers.send) throw not_available(mode);
    co_await drivers.send(std::move(options));
  } else {
    print_usage_and_exit();
  }
}

Task<void> run_cli(ArgList args) { return run_cli(std::move(args), default_mode_drivers()); }

}  // namespace korva::engine::cli
