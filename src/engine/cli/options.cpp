/*
 * Turns the words of a command line into the options struct of one mode. A constexpr table per
 * mode holds each option's name, value kind and setter, and the same tables produce the usage
 * text. The relay scan runs first and marks the positions it took; the mode's own loop then skips
 * those marks and feeds the remaining words through the table. Sending works in two stages that
 * hand over a SendTargetStage, so a caller can resolve a room code before the items are read. Bad
 * input leaves as an Error with its own text, or as UsageRequested when the usage text is the
 * answer.
 */
#include "engine/cli/options.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "core/build_config.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "core/number.hpp"
#include "core/output.hpp"
#include "core/quoted.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "engine/cli/option_spec.hpp"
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
    // The message names the option, which the number parser cannot know; its own text stays
    // attached as the cause.
    throw Error::wrap(message, e);
  }
}

// Compares whole words at every position without regard to their role, so a word that stands as
// another option's value counts too.
bool occurs(const ArgList& args, std::string_view word) {
  for (const auto& a : args) {
    if (a == word) return true;
  }
  return false;
}

// A code's variable; an empty one counts as not set.
std::optional<std::string> code_from_env(const char* name) {
  auto value = env_var(name);
  if (value && value->empty()) value.reset();
  return value;
}

// Shared by the tables, so an option fails with the same text in whichever mode reads it.
constexpr const char* kBadTries = "bad --tries";
constexpr const char* kBadProbeSecs = "bad --probe-secs";
constexpr const char* kBadObserveSecs = "bad --observe-secs";
constexpr const char* kBadBindPort = "bad --bind-port (expected 0-65535)";
constexpr const char* kBadBindPortV6 = "bad --bind-port-v6 (expected 0-65535)";

// The three entries below have no setter: they exist for the usage text only, and find_option
// passes over them. Relay options are read by parse_relay_options, and "--log" pairs are expected
// to be gone before a mode parser sees the list. They are templates because each table has its own
// options type.
template <class O>
constexpr OptionSpec<O> kNoRelay{"--no-relay", "", Takes::nothing, Shown::optional, nullptr};
template <class O>
constexpr OptionSpec<O> kRelayUrl{"--relay-url", "URL", Takes::text, Shown::repeated, nullptr};
template <class O>
constexpr OptionSpec<O> kLog{"--log", "FILE", Takes::path, Shown::optional, nullptr};

// The order of entries is the order in the usage text. A setter may throw, which ends the parse
// with the options half filled, so the struct must not be used after a failure.
constexpr OptionSpec<HostOptions> kHostOptions[] = {
    {"--room-code", "<CODE>", Takes::text, Shown::required,
     [](HostOptions& o, const std::string& v) { o.room_code = room::normalize_code(v); }},
    {"--tries", "N", Takes::text, Shown::optional,
     [](HostOptions& o, const std::string& v) { o.tries = parse_number<uint32_t>(v, kBadTries); }},
    {"--probe-secs", "N", Takes::text, Shown::optional,
     [](HostOptions& o, const std::string& v) {
       o.probe_secs = parse_number<uint64_t>(v, kBadProbeSecs);
     }},
    {"--observe-secs", "N", Takes::text, Shown::optional,
     [](HostOptions& o, const std::string& v) {
       o.observe_secs = parse_number<uint64_t>(v, kBadObserveSecs);
     }},
    {"--bind-port", "PORT", Takes::text, Shown::optional,
     [](HostOptions& o, const std::string& v) {
       o.bind_port = parse_number<uint16_t>(v, kBadBindPort);
     }},
    kNoRelay<HostOptions>,
    kRelayUrl<HostOptions>,
    {"--rendezvous-url", "URL", Takes::text, Shown::optional,
     [](HostOptions& o, const std::string& v) { o.rendezvous_url = v; }},
    kLog<HostOptions>,
};

// The room code is stored without the normalizing that the host table applies to its code.
constexpr OptionSpec<PullOptions> kPullOptions[] = {
    {"--room", "<CODE>", Takes::text, Shown::required,
     [](PullOptions& o, const std::string& v) { o.room = v; }},
    {"--out", "DIR", Takes::path, Shown::optional,
     [](PullOptions& o, const std::string& v) { o.out_dir = v; }},
    {"--bind-port", "PORT", Takes::text, Shown::optional,
     [](PullOptions& o, const std::string& v) {
       o.bind_port = parse_number<uint16_t>(v, kBadBindPort);
     }},
    kNoRelay<PullOptions>,
    kRelayUrl<PullOptions>,
    {"--rendezvous-url", "URL", Takes::text, Shown::optional,
     [](PullOptions& o, const std::string& v) { o.rendezvous_url = v; }},
    kLog<PullOptions>,
};

// Hidden entries parse like the others and are merely left out of the usage text. "--room" is a
// plain flag here, while pull and send read a code after it.
constexpr OptionSpec<RecvOptions> kRecvOptions[] = {
    {"--out", "DIR", Takes::path, Shown::optional,
     [](RecvOptions& o, const std::string& v) { o.out_dir = v; }},
    {"--bind-port", "PORT", Takes::text, Shown::optional,
     [](RecvOptions& o, const std::string& v) {
       o.bind_port = parse_number<uint16_t>(v, kBadBindPort);
     }},
    {"--bind-port-v6", "PORT", Takes::text, Shown::hidden,
     [](RecvOptions& o, const std::string& v) {
       o.bind_port_v6 = parse_number<uint16_t>(v, kBadBindPortV6);
     }},
    kNoRelay<RecvOptions>,
    kRelayUrl<RecvOptions>,
    {"--loop", "", Takes::nothing, Shown::optional,
     [](RecvOptions& o, const std::string&) { o.loop = true; }},
    {"--claim", "CODE", Takes::text, Shown::optional,
     [](RecvOptions& o, const std::string& v) { o.claim_code = v; }},
    {"--identity-code", "CODE", Takes::text, Shown::optional,
     [](RecvOptions& o, const std::string& v) { o.identity_code = v; }},
    {"--identity-token", "TOKEN", Takes::text, Shown::optional,
     [](RecvOptions& o, const std::string& v) { o.identity_token = v; }},
    {"--manual-accept", "", Takes::nothing, Shown::optional,
     [](RecvOptions& o, const std::string&) { o.manual_accept = true; }},
    {"--room", "", Takes::nothing, Shown::hidden,
     [](RecvOptions& o, const std::string&) { o.room = true; }},
    {"--room-code", "CODE", Takes::text, Shown::hidden,
     [](RecvOptions& o, const std::string& v) { o.room_code = v; }},
    {"--room-token", "TOKEN", Takes::text, Shown::hidden,
     [](RecvOptions& o, const std::string& v) { o.room_token = v; }},
    {"--rendezvous-url", "URL", Takes::text, Shown::hidden,
     [](RecvOptions& o, const std::string& v) { o.rendezvous_url = v; }},
    kLog<RecvOptions>,
};

// What "send" reads after its target; the options that take a value are the
// ones its unknown-option message suggests.
constexpr OptionSpec<SendOptions> kSendOptions[] = {
    {"--bind-port", "PORT", Takes::text, Shown::hidden,
     [](SendOptions& o, const std::string& v) {
       o.bind_port = parse_number<uint16_t>(v, kBadBindPort);
     }},
    {"--tries", "N", Takes::text, Shown::hidden,
     [](SendOptions& o, const std::string& v) { o.tries = parse_number<uint32_t>(v, kBadTries); }},
    {"--probe-secs", "N", Takes::text, Shown::hidden,
     [](SendOptions& o, const std::string& v) {
       // Zero would never wait for a probe answer at all.
       o.probe_secs = std::max<uint64_t>(1, parse_number<uint64_t>(v, kBadProbeSecs));
     }},
    {"--observe-secs", "N", Takes::text, Shown::hidden,
     [](SendOptions& o, const std::string& v) {
       // Zero is accepted here, unlike for --probe-secs. The upper bound is inclusive: 540 passes
       // and 541 throws, which keeps the value 60 seconds under the receiver limit named in the
       // message.
       o.observe_secs = parse_number<uint64_t>(v, kBadObserveSecs);
       if (o.observe_secs > 540) {
         throw Error("--observe-secs must be <= 540 (receiver limit 600s)");
       }
     }},
    {"--text-file", "PATH", Takes::path, Shown::optional,
     [](SendOptions& o, const std::string& v) {
       // Typed items go into the same list as the plain words that parse_send_rest adds, so
       // command-line order is kept: "a.txt --image b.png c.txt" yields File, Image, File.
       o.entries.push_back({v, common::TransferItemKind::Text});
     }},
    {"--image", "PATH", Takes::path, Shown::optional,
     [](SendOptions& o, const std::string& v) {
       o.entries.push_back({v, common::TransferItemKind::Image});
     }},
    {"--cancel-stdin", "", Takes::nothing, Shown::hidden,
     [](SendOptions& o, const std::string&) { o.cancel_stdin = true; }},
};

// The usage text goes by the placeholder while the parsers go by `takes`, so the two fields have
// to agree. A new table must be added here to be checked as well.
static_assert(placeholders_match(kHostOptions) && placeholders_match(kPullOptions) &&
              placeholders_match(kRecvOptions) && placeholders_match(kSendOptions));

// The table's entry for `arg` that the mode's own loop reads.
template <class O, size_t N>
const OptionSpec<O>* find_option(const OptionSpec<O> (&table)[N], std::string_view arg) {
  for (const auto& opt : table) {
    // An entry without a setter is treated as absent. A relay option that the relay scan could not
    // take, such as a final "--relay-url", therefore reaches the mode's loop as an unknown word.
    // The returned pointer refers to the static table and stays valid.
    if (opt.set && opt.name == arg) return &opt;
  }
  return nullptr;
}

// " [--out DIR] [--relay-url URL]..." for the table's shown options.
template <class O, size_t N>
std::string usage_options(const OptionSpec<O> (&table)[N]) {
  std::string out;
  for (const auto& opt : table) {
    if (opt.shown == Shown::hidden) continue;
    std::string form(opt.name);
    if (!opt.value.empty()) form += " " + std::string(opt.value);
    // Required options stand bare, as in " --room-code <CODE>"; a repeated one gets its dots after
    // the closing bracket.
    out += opt.shown == Shown::required ? " " + form : " [" + form + "]";
    if (opt.shown == Shown::repeated) out += "...";
  }
  return out;
}

// "--a, --b, or --c": the table's options that take a value.
template <class O, size_t N>
std::string value_option_list(const OptionSpec<O> (&table)[N]) {
  std::vector<std::string_view> names;
  for (const auto& opt : table) {
    // Goes by `takes` alone, so options hidden from the usage text are listed as well.
    if (opt.takes != Takes::nothing) names.push_back(opt.name);
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last separator differs: three names give ", " before the second and ", or " before the
    // third, and two names give "--a, or --b".
    if (i > 0) out += i + 1 == names.size() ? ", or " : ", ";
    out += names[i];
  }
  return out;
}

// Host and pull: every option takes a value; anything else is named in the
// error. Returns the names given.
template <class O, size_t N>
std::vector<std::string_view> parse_value_options(const OptionSpec<O> (&table)[N], const char* mode,
                                                  const ArgList& args,
                                                  const ConsumedMarks& consumed, O& o) {
  std::vector<std::string_view> seen;
  // Starts past the mode word. The step is one for a position the relay scan took and two for an
  // option with its value, so the loop relies on both halves of a relay pair being marked.
  for (size_t i = 1; i < args.size();) {
    if (consumed[i]) {
      i += 1;
      continue;
    }
    const auto* opt = find_option(table, args[i]);
    // A known option standing last without a value gets the same error as an unknown word. The
    // bounds check must come before args[i + 1] is read below.
    if (!opt || i + 1 >= args.size()) {
      throw Error("unknown " + std::string(mode) + " option " + korva::quoted(args[i]));
    }
    // A repeated option runs its setter again, so for plain assignments the last value wins; its
    // name then appears twice in `seen`, which does no harm to a lookup.
    opt->set(o, option_value(*opt, args[i + 1]));
    seen.push_back(opt->name);
    i += 2;
  }
  return seen;
}

// Tells an option that was given from one left at its default, which the value alone cannot show.
bool given(const std::vector<std::string_view>& seen, std::string_view name) {
  return std::find(seen.begin(), seen.end(), name) != seen.end();
}

// Options come from the tables, so a new entry shows up here by itself; only the positional words
// of "send" are written by hand.
std::string usage_text() {
  return "usage:\n  korva-line host" + usage_options(kHostOptions) + "\n  korva-line pull" +
         usage_options(kPullOptions) + "\n  korva-line recv" + usage_options(kRecvOptions) +
         "\n  korva-line send <ticket> <file-or-folder> [<file-or-folder> ...]" +
         usage_options(kSendOptions) + " [same options]\n";
}

}  // namespace

// The function-local static keeps the buffer alive that the pointer refers to; with an ordinary
// local it would dangle. The pointer is filled in during dynamic initialization, so initializers
// of statics in other source files must not rely on it.
const char* const kUsageText = [] {
  static const std::string text = usage_text();
  return text.c_str();
}();

void print_usage_and_exit() {
  // Pending output goes out ahead of the usage text, because std::_Exit runs no exit handlers that
  // could still write it.
  flush_output();
  write_stderr(kUsageText);
  // Called from a runtime thread while others still run: end without
  // unwinding or running static destructors under their feet. Every line is
  // flushed already.
  std::_Exit(2);
}

// Later words override earlier ones. "--no-relay" drops the URLs collected so far, and a following
// "--relay-url" switches relays on again: "--relay-url A --no-relay --relay-url B" ends as custom
// with B alone, and without the last pair it ends as disabled. With neither option the mode keeps
// the value RelaySelection starts with.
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
        custom.emplace_back(utf8_lossy(args[i + 1]));
      } catch (const Error& e) {
        throw Error::wrap("bad --relay-url", e);
      }
      disabled = false;
      // Marking the value too keeps the mode's loop from reading the URL as an option or an item.
      result.consumed[i] = result.consumed[i + 1] = true;
      i += 2;
    } else {
      // Any other word is stepped over unmarked. A "--relay-url" without a value also lands here
      // and is left for the mode's own loop to deal with.
      i += 1;
    }
  }
  // `custom` and `disabled` cannot both hold at this point, since each branch above resets the
  // other's state.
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
    // Points at the field the current word fills, or stays null for a word that is not a target
    // option. Repeats overwrite the field, so the last one wins.
    std::optional<std::string>* slot = nullptr;
    if (args[i] == "--room") {
      slot = &result.room;
    } else if (args[i] == "--rendezvous-url") {
      slot = &result.rendezvous_url;
    } else if (args[i] == "--expected-peer-id") {
      slot = &result.expected_peer_id;
    }
    // An option with no word after it leaves its field empty and unmarked; parse_send_target
    // detects that through the has_*_arg functions.
    if (slot && i + 1 < args.size()) {
      *slot = utf8_lossy(args[i + 1]);
      result.consumed[i] = result.consumed[i + 1] = true;
      i += 2;
    } else {
      i += 1;
    }
  }
  return result;
}

// These three report only that the word occurs. Together with an empty field in SendTargetOptions
// that reveals an option whose value is absent.
bool has_room_arg(const ArgList& args) { return occurs(args, "--room"); }
bool has_rendezvous_url_arg(const ArgList& args) { return occurs(args, "--rendezvous-url"); }
bool has_expected_peer_id_arg(const ArgList& args) { return occurs(args, "--expected-peer-id"); }

HostOptions parse_host_options(const ArgList& args) {
  HostOptions o;
  // Must run before the table loop, which has no setter for the relay options and would reject
  // them if they were not marked.
  auto relay = parse_relay_options(args, 1);
  o.relays = std::move(relay.relays);
  const auto seen = parse_value_options(kHostOptions, "host", args, relay.consumed, o);
  // The variable is consulted only when the option is absent, so a bad code on the command line
  // fails instead of being replaced by the one in the environment.
  if (!given(seen, "--room-code")) {
    const auto code = code_from_env(kRoomCodeVar);
    if (!code) throw Error("host requires --room-code <6\u20138 letters or digits>");
    // Normalized just as the table's setter does it, so the length check below measures codes from
    // both sources alike.
    o.room_code = room::normalize_code(*code);
  }
  if (o.room_code.size() < 6 || o.room_code.size() > 8) {
    throw Error("bad --room-code (expected 6\u20138 letters or digits)");
  }
  return o;
}

PullOptions parse_pull_options(const ArgList& args) {
  PullOptions o;
  auto relay = parse_relay_options(args, 1);
  o.relays = std::move(relay.relays);
  const auto seen = parse_value_options(kPullOptions, "pull", args, relay.consumed, o);
  // There is no environment fallback here, so the option itself is mandatory.
  if (!given(seen, "--room")) throw Error("pull requires --room <CODE>");
  return o;
}

RecvOptions parse_recv_options(const ArgList& args) {
  RecvOptions o;
  auto relay = parse_relay_options(args, 1);
  o.relays = std::move(relay.relays);
  // Has its own loop because this mode mixes flags, which advance by one word, with options that
  // advance by two; parse_value_options handles only the latter.
  for (size_t i = 1; i < args.size();) {
    if (relay.consumed[i]) {
      i += 1;
      continue;
    }
    const auto* opt = find_option(kRecvOptions, args[i]);
    if (opt && opt->takes == Takes::nothing) {
      // A flag's setter ignores its second argument; the option word is passed just to fill it.
      opt->set(o, args[i]);
      i += 1;
      continue;
    }
    // Unknown words and missing values lead to the usage text here, where host and pull name the
    // word in an Error.
    if (!opt || i + 1 >= args.size()) throw UsageRequested{};
    opt->set(o, option_value(*opt, args[i + 1]));
    i += 2;
  }
  // Filled in after the loop so that an option wins over its variable, and before the checks below
  // so that they cover both sources: "recv --room" with a claim code in the environment is
  // rejected like "--room --claim".
  if (!o.claim_code) o.claim_code = code_from_env(kClaimCodeVar);
  if (!o.identity_code) o.identity_code = code_from_env(kIdentityCodeVar);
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
  // Both mark lists were sized from the same `args`, so one index fits all three.
  for (size_t i = 0; i < args.size(); ++i) {
    stage.consumed[i] = relay.consumed[i] || target.consumed[i];
  }
  // One of these standing last, with no value taken.
  if ((has_room_arg(args) && !target.room) ||
      (has_rendezvous_url_arg(args) && !target.rendezvous_url) ||
      (has_expected_peer_id_arg(args) && !target.expected_peer_id)) {
    throw UsageRequested{};
  }
  // A code from the environment stands for "--room" before the items.
  const bool room_in_args = target.room.has_value();
  // Runs after the check above, so a final "--room" without a code asks for usage even when the
  // variable is set.
  if (!room_in_args) target.room = code_from_env(kSendRoomCodeVar);
  // Tested after the environment lookup, so an expected peer id may also accompany a code from the
  // variable.
  if (target.expected_peer_id && !target.room) {
    throw Error("--expected-peer-id requires --room");
  }
  if (target.room) {
    // Catches a ticket placed before the option: in "send T --room C f" position 1 is an unmarked
    // plain word. In "send --room C f" it is marked and passes. With a code from the environment
    // the first word is an item, hence the test of room_in_args.
    if (room_in_args && args.size() > 1 && !stage.consumed[1] && !args[1].starts_with("-")) {
      throw Error("send --room takes no ticket; use: send --room <CODE> <file> ...");
    }
    stage.target = RoomTarget{*target.room, target.expected_peer_id, std::nullopt};
    // The room form has no ticket, so items may begin right after the mode word.
    stage.loop_start = 1;
  } else {
    if (args.size() < 2) throw UsageRequested{};
    stage.target = TicketTarget{utf8_lossy(args[1])};
    // Position 1 is the ticket, so reading items begins at 2.
    stage.loop_start = 2;
  }
  return stage;
}

// Takes the stage by value and empties it by moves. Its marks and loop_start index into `args`, so
// `args` must be the same list that parse_send_target saw.
SendOptions parse_send_rest(const ArgList& args, SendTargetStage stage) {
  SendOptions o;
  o.target = std::move(stage.target);
  o.relays = std::move(stage.relays);
  o.rendezvous_url = std::move(stage.rendezvous_url);
  for (size_t i = stage.loop_start; i < args.size();) {
    // The size test lets a stage with fewer marks than words, such as a default-made one, pass;
    // positions beyond its marks count as not taken.
    if (i < stage.consumed.size() && stage.consumed[i]) {
      i += 1;
      continue;
    }
    const std::string& a = args[i];
    const auto* opt = find_option(kSendOptions, a);
    if (opt && opt->takes == Takes::nothing) {
      opt->set(o, a);
      i += 1;
      continue;
    }
    if (opt && i + 1 < args.size()) {
      opt->set(o, option_value(*opt, args[i + 1]));
      i += 2;
      continue;
    }
    // Reached by a known option only when its value is missing. "--image" at the end asks for a
    // path, while a final "--tries" falls through to the unknown-option error.
    if (opt && opt->takes == Takes::path) throw Error(a + " needs a path");
    if (a.starts_with("-")) {
      throw Error("unknown option " + korva::quoted(a) + "; use " +
                  value_option_list(kSendOptions));
    }
    // Every remaining word is an item. A file whose name begins with a dash has to be written with
    // a prefix such as "./-x" to get here.
    o.entries.push_back({a, common::TransferItemKind::File});
    i += 1;
  }
  // "--tries 0" parses as a number and is turned down only here, along with a command that names
  // no items.
  if (o.entries.empty() || o.tries == 0) throw UsageRequested{};
  return o;
}

// Joins both stages without resolving a room in between; run_cli calls them separately to do so.
SendOptions parse_send_options(const ArgList& args) {
  return parse_send_rest(args, parse_send_target(args));
}

LogArgsResult split_log_args(const ArgList& args) {
  LogArgsResult result;
  // Starts at 0 because the mode word is not yet at a fixed place: "--log a.log recv" leaves just
  // "recv", which puts the mode at position 0 as the parsers expect.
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
  // Chosen at compile time, so this is the architecture the program was built for: a 32-bit x86
  // build on an x86_64 system reports "x86".
  constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* arch = "aarch64";
#elif defined(__i386__)
  constexpr const char* arch = "x86";
#elif defined(__arm__)
  constexpr const char* arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  // __riscv is defined for 32-bit targets too, so the width is tested; a 32-bit one reports
  // "unknown".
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
