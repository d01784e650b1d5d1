#include "engine/cli/options.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/number.hpp"
#include "core/output.hpp"
#include "core/quoted.hpp"
#include "p2p/version.hpp"
#include "room/code.hpp"

namespace korva::engine::cli {

namespace {

// Parses an option's value; a failure carries the parser's text as its cause.
template <class T>
T parse_number(const std::string& value, const char* message) {
  try {
    return parse_unsigned<T>(value);
  } catch (const Error& e) {
    throw Error::wrap(message, e);
  }
}

bool occurs(const ArgList& args, std::string_view word) {
  for (const auto& a : args) {
    if (a == word) return true;
  }
  return false;
}

constexpr const char* kBadTries = "bad --tries";
constexpr const char* kBadProbeSecs = "bad --probe-secs";
constexpr const char* kBadObserveSecs = "bad --observe-secs";
constexpr const char* kBadBindPort = "bad --bind-port (expected 0-65535)";

}  // namespace

const char* const kUsageText =
    "usage:\n"
    "  korva-line host --room-code <CODE> [--tries N] [--probe-secs N] [--observe-secs N] "
    "[--bind-port PORT] [--no-relay] [--relay-url URL]... [--rendezvous-url URL] [--log FILE]\n"
    "  korva-line pull --room <CODE> [--out DIR] [--bind-port PORT] [--no-relay] "
    "[--relay-url URL]... [--rendezvous-url URL] [--log FILE]\n"
    "  korva-line recv [--out DIR] [--bind-port PORT] [--no-relay] [--relay-url URL]... [--loop] "
    "[--claim CODE] [--identity-code CODE] [--identity-token TOKEN] [--manual-accept] "
    "[--log FILE]\n"
    "  korva-line send <ticket> <file-or-folder> [<file-or-folder> ...] [--text-file PATH] "
    "[--image PATH] [same options]\n";

void print_usage_and_exit() {
  flush_output();
  write_stderr(kUsageText);
  // Called from a runtime thread while others still run: end without
  // unwinding or running static destructors under their feet. Every line is
  // flushed already.
  std::_Exit(2);
}

std::string send_target_ticket(const SendTarget& target) {
  if (const auto* t = std::get_if<TicketTarget>(&target)) return t->ticket;
  return std::get<RoomTarget>(target).resolved_ticket.value_or(std::string());
}

RelayOptionsResult parse_relay_options(const ArgList& args, size_t start) {
  RelayOptionsResult result;
  result.consumed.assign(args.size(), false);
  std::vector<Url> custom;
  bool disabled = false;
  size_t i = start;
  while (i < args.size()) {
    if (args[i] == "--no-relay") {
      custom.clear();
      disabled = true;
      result.consumed[i] = true;
      i += 1;
    } else if (args[i] == "--relay-url" && i + 1 < args.size()) {
      try {
        custom.emplace_back(args[i + 1]);
      } catch (const Error& e) {
        throw Error::wrap("bad --relay-url", e);
      }
      disabled = false;
      result.consumed[i] = result.consumed[i + 1] = true;
      i += 2;
    } else {
      i += 1;
    }
  }
  if (!custom.empty()) {
    result.relays.mode = RelaySelection::Mode::custom;
    result.relays.urls = std::move(custom);
  } else if (disabled) {
    result.relays.mode = RelaySelection::Mode::disabled;
  }
  return result;
}

SendTargetOptions parse_send_target_options(const ArgList& args) {
  SendTargetOptions result;
  result.consumed.assign(args.size(), false);
  if (args.size() < 2) return result;
  size_t i = 1;
  while (i < args.size()) {
    std::optional<std::string>* slot = nullptr;
    if (args[i] == "--room") {
      slot = &result.room;
    } else if (args[i] == "--rendezvous-url") {
      slot = &result.rendezvous_url;
    } else if (args[i] == "--expected-peer-id") {
      slot = &result.expected_peer_id;
    }
    if (slot && i + 1 < args.size()) {
      *slot = args[i + 1];
      result.consumed[i] = result.consumed[i + 1] = true;
      i += 2;
    } else {
      i += 1;
    }
  }
  return result;
}

bool has_room_arg(const ArgList& args) { return occurs(args, "--room"); }
bool has_rendezvous_url_arg(const ArgList& args) { return occurs(args, "--rendezvous-url"); }
bool has_expected_peer_id_arg(const ArgList& args) { return occurs(args, "--expected-peer-id"); }

HostOptions parse_host_options(const ArgList& args) {
  HostOptions o;
  auto relay = parse_relay_options(args, 1);
  o.relays = std::move(relay.relays);
  std::optional<std::string> room_code;
  auto unknown = [](const std::string& arg) { return Error("unknown host option " + quoted(arg)); };
  for (size_t i = 1; i < args.size();) {
    if (relay.consumed[i]) {
      i += 1;
      continue;
    }
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (!has_value) throw unknown(a);
    const std::string& v = args[i + 1];
    if (a == "--room-code") {
      room_code = room::normalize_code(v);
    } else if (a == "--tries") {
      o.tries = parse_number<uint32_t>(v, kBadTries);
    } else if (a == "--probe-secs") {
      o.probe_secs = parse_number<uint64_t>(v, kBadProbeSecs);
    } else if (a == "--observe-secs") {
      o.observe_secs = parse_number<uint64_t>(v, kBadObserveSecs);
    } else if (a == "--bind-port") {
      o.bind_port = parse_number<uint16_t>(v, kBadBindPort);
    } else if (a == "--rendezvous-url") {
      o.rendezvous_url = v;
    } else {
      throw unknown(a);
    }
    i += 2;
  }
  if (!room_code) throw Error("host requires --room-code <6\u20138 letters or digits>");
  if (room_code->size() < 6 || room_code->size() > 8) {
    throw Error("bad --room-code (expected 6\u20138 letters or digits)");
  }
  o.room_code = std::move(*room_code);
  return o;
}

PullOptions parse_pull_options(const ArgList& args) {
  PullOptions o;
  auto relay = parse_relay_options(args, 1);
  o.relays = std::move(relay.relays);
  std::optional<std::string> room;
  auto unknown = [](const std::string& arg) { return Error("unknown pull option " + quoted(arg)); };
  for (size_t i = 1; i < args.size();) {
    if (relay.consumed[i]) {
      i += 1;
      continue;
    }
    const std::string& a = args[i];
    if (i + 1 >= args.size()) throw unknown(a);
    const std::string& v = args[i + 1];
    if (a == "--room") {
      room = v;
    } else if (a == "--out") {
      o.out_dir = v;
    } else if (a == "--bind-port") {
      o.bind_port = parse_number<uint16_t>(v, kBadBindPort);
    } else if (a == "--rendezvous-url") {
      o.rendezvous_url = v;
    } else {
      throw unknown(a);
    }
    i += 2;
  }
  if (!room) throw Error("pull requires --room <CODE>");
  o.room = std::move(*room);
  return o;
}

RecvOptions parse_recv_options(const ArgList& args) {
  RecvOptions o;
  auto relay = parse_relay_options(args, 1);
  o.relays = std::move(relay.relays);
  for (size_t i = 1; i < args.size();) {
    if (relay.consumed[i]) {
      i += 1;
      continue;
    }
    const std::string& a = args[i];
    bool* flag = a == "--loop"            ? &o.loop
                 : a == "--room"          ? &o.room
                 : a == "--manual-accept" ? &o.manual_accept
                                          : nullptr;
    if (flag) {
      *flag = true;
      i += 1;
      continue;
    }
    std::optional<std::string>* text = a == "--claim"            ? &o.claim_code
                                       : a == "--room-code"      ? &o.room_code
                                       : a == "--room-token"     ? &o.room_token
                                       : a == "--identity-code"  ? &o.identity_code
                                       : a == "--identity-token" ? &o.identity_token
                                       : a == "--rendezvous-url" ? &o.rendezvous_url
                                                                 : nullptr;
    const bool known = text || a == "--out" || a == "--bind-port";
    if (!known || i + 1 >= args.size()) throw UsageRequested{};
    const std::string& v = args[i + 1];
    if (text) {
      *text = v;
    } else if (a == "--out") {
      o.out_dir = v;
    } else {
      o.bind_port = parse_number<uint16_t>(v, kBadBindPort);
    }
    i += 2;
  }
  if (o.room && o.claim_code) throw Error("--room and --claim are mutually exclusive");
  if (o.loop && o.claim_code) {
    throw Error("--claim accepts one transfer per room and cannot be combined with --loop");
  }
  return o;
}

SendTargetStage parse_send_target(const ArgList& args) {
  SendTargetStage stage;
  auto relay = parse_relay_options(args, 1);
  auto target = parse_send_target_options(args);
  stage.relays = std::move(relay.relays);
  stage.rendezvous_url = target.rendezvous_url;
  stage.consumed.assign(args.size(), false);
  for (size_t i = 0; i < args.size(); ++i) {
    stage.consumed[i] = relay.consumed[i] || target.consumed[i];
  }
  // One of these standing last, with no value taken.
  if ((has_room_arg(args) && !target.room) ||
      (has_rendezvous_url_arg(args) && !target.rendezvous_url) ||
      (has_expected_peer_id_arg(args) && !target.expected_peer_id)) {
    throw UsageRequested{};
  }
  if (target.expected_peer_id && !target.room) {
    throw Error("--expected-peer-id requires --room");
  }
  if (target.room) {
    if (args.size() > 1 && !stage.consumed[1] && !args[1].starts_with("-")) {
      throw Error("send --room takes no ticket; use: send --room <CODE> <file> ...");
    }
    stage.target = RoomTarget{*target.room, target.expected_peer_id, std::nullopt};
    stage.loop_start = 1;
  } else {
    if (args.size() < 2) throw UsageRequested{};
    stage.target = TicketTarget{args[1]};
    stage.loop_start = 2;
  }
  return stage;
}

SendOptions parse_send_rest(const ArgList& args, SendTargetStage stage) {
  SendOptions o;
  o.target = std::move(stage.target);
  o.relays = std::move(stage.relays);
  o.rendezvous_url = std::move(stage.rendezvous_url);
  using common::TransferItemKind;
  for (size_t i = stage.loop_start; i < args.size();) {
    if (i < stage.consumed.size() && stage.consumed[i]) {
      i += 1;
      continue;
    }
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--cancel-stdin") {
      o.cancel_stdin = true;
      i += 1;
      continue;
    }
    if (a == "--text-file" || a == "--image") {
      if (!has_value) throw Error(a + " needs a path");
      o.entries.push_back(
          {args[i + 1], a == "--image" ? TransferItemKind::Image : TransferItemKind::Text});
      i += 2;
      continue;
    }
    if (has_value &&
        (a == "--bind-port" || a == "--tries" || a == "--probe-secs" || a == "--observe-secs")) {
      const std::string& v = args[i + 1];
      if (a == "--bind-port") {
        o.bind_port = parse_number<uint16_t>(v, kBadBindPort);
      } else if (a == "--tries") {
        o.tries = parse_number<uint32_t>(v, kBadTries);
      } else if (a == "--probe-secs") {
        // Zero would never wait for a probe answer at all.
        o.probe_secs = std::max<uint64_t>(1, parse_number<uint64_t>(v, kBadProbeSecs));
      } else {
        o.observe_secs = parse_number<uint64_t>(v, kBadObserveSecs);
        if (o.observe_secs > 540) {
          throw Error("--observe-secs must be <= 540 (receiver limit 600s)");
        }
      }
      i += 2;
      continue;
    }
    if (a.starts_with("-")) {
      throw Error("unknown option " + quoted(a) +
                  "; use --bind-port, --tries, --probe-secs, --observe-secs, --text-file, or "
                  "--image");
    }
    o.entries.push_back({a, TransferItemKind::File});
    i += 1;
  }
  if (o.entries.empty() || o.tries == 0) throw UsageRequested{};
  return o;
}

SendOptions parse_send_options(const ArgList& args) {
  return parse_send_rest(args, parse_send_target(args));
}

LogArgsResult split_log_args(const ArgList& args) {
  LogArgsResult result;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--log" && i + 1 < args.size()) {
      result.log_paths.push_back(args[i + 1]);
      i += 2;
    } else {
      result.working.push_back(args[i]);
      i += 1;
    }
  }
  return result;
}

std::string banner_line() {
#if defined(__x86_64__)
  constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* arch = "aarch64";
#elif defined(__i386__)
  constexpr const char* arch = "x86";
#elif defined(__arm__)
  constexpr const char* arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr const char* arch = "riscv64";
#else
  constexpr const char* arch = "unknown";
#endif
  std::string line = "korva-line ";
  line += build::version;
  line += " | os=linux arch=";
  line += arch;
  line += " pid=" + std::to_string(::getpid());
  line += " | " + p2p::p2p_library_versions();
  return line;
}

}  // namespace korva::engine::cli
