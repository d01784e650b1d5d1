/*
 * Checks how the command line becomes option records for the modes host, pull, recv and send. The
 * small steps come first: taking out log pairs, then the relay and target options, which return a
 * `consumed` list marking the words they used. Tests for each mode's parser follow, with tables of
 * failures and then full sets of values. A parse ends in one of three ways, a record, a usage exit
 * or an Error, and outcome_of with failure_text folds these into one string for the tables. Codes
 * may also come from environment variables, so several tests depend on what is set there.
 */
#include "engine/cli/options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "engine/cli/option_spec.hpp"
#include "support/scoped_env.hpp"

namespace korva::engine::cli {
namespace {

using common::TransferItemKind;

// How a parse ended: the record, a usage exit, or an error's full text.
struct Outcome {
  // With both members at their defaults the parse succeeded.
  bool usage = false;
  std::string error;
};

// The parsed record is dropped; tests that need its values call the parser directly.
// UsageRequested is caught ahead of Error, so a usage exit would be told apart even if it were an
// Error too.
template <class F>
Outcome outcome_of(F&& parse) {
  Outcome o;
  try {
    parse();
  } catch (const UsageRequested&) {
    o.usage = true;
  } catch (const Error& e) {
    o.error = e.full_text();
  }
  return o;
}

// Folds an outcome into one string, so a table needs a single column: empty for success, kUsage
// for a usage exit, otherwise the exact message.
std::string failure_text(const Outcome& o) { return o.usage ? "<usage>" : o.error; }

const char* const kUsage = "<usage>";

// Pairs are removed even in front of the mode word, so `--log a.log recv` leaves recv in first
// place for the mode parsers. A last `--log` without a value stays in the list; parse_host_options
// then rejects it as unknown. In `--log --log x` the second word is the value of the first, which
// leaves x.
TEST(SplitLogArgs, TakesOutEveryPairWherever) {
  struct Case {
    ArgList args;
    ArgList working;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{"--log", "a.log", "recv"}, {"recv"}, {"a.log"}},
      {{"recv", "--out", "x", "--log", "a.log"}, {"recv", "--out", "x"}, {"a.log"}},
      {{"host", "--log"}, {"host", "--log"}, {}},
      {{"--log", "a", "--log", "b", "send"}, {"send"}, {"a", "b"}},
      // The value is taken whatever it looks like.
      {{"--log", "--log", "x"}, {"x"}, {"--log"}},
      {{"--log", "a"}, {}, {"a"}},
  };
  for (const auto& c : cases) {
    auto r = split_log_args(c.args);
    EXPECT_EQ(r.working, c.working);
    EXPECT_EQ(r.log_paths, c.paths);
  }
}

// `consumed` runs parallel to the arguments. Options that a later one overrides are marked too, so
// that the mode's own loop can skip them. With URL a, `--no-relay`, then URL b, the result is b
// alone, yet all five words after the mode are marked. Repeated URLs are kept twice.
TEST(RelayOptions, LastOfNoRelayAndRelayUrlWins) {
  using Mode = RelaySelection::Mode;
  struct Case {
    ArgList args;
    Mode mode;
    std::vector<std::string> urls;
    std::vector<bool> consumed;
  };
  const Case cases[] = {
      {{"recv"}, Mode::default_relays, {}, {false}},
      {{"recv", "--no-relay"}, Mode::disabled, {}, {false, true}},
      {{"recv", "--relay-url", "https://r1.example/", "--no-relay"},
       Mode::disabled,
       {},
       {false, true, true, true}},
      {{"recv", "--no-relay", "--relay-url", "https://r1.example"},
       Mode::custom,
       {"https://r1.example/"},
       {false, true, true, true}},
      {{"recv", "--relay-url", "https://a.example", "--relay-url", "https://a.example", "x"},
       Mode::custom,
       {"https://a.example/", "https://a.example/"},
       {false, true, true, true, true, false}},
      // Only the URLs after the last "--no-relay" count.
      {{"recv", "--relay-url", "http://a.example", "--no-relay", "--relay-url", "http://b.example"},
       Mode::custom,
       {"http://b.example/"},
       {false, true, true, true, true, true}},
      // A final "--relay-url" has no value and is left alone.
      {{"recv", "--relay-url"}, Mode::default_relays, {}, {false, false}},
      // Position 0 is the mode word and never scanned.
      {{"--no-relay"}, Mode::default_relays, {}, {false}},
  };
  for (const auto& c : cases) {
    auto r = parse_relay_options(c.args, 1);
    EXPECT_EQ(r.relays.mode, c.mode) << c.args.size();
    std::vector<std::string> urls;
    for (const auto& u : r.relays.urls) urls.push_back(u.to_string());
    EXPECT_EQ(urls, c.urls);
    EXPECT_EQ(r.consumed, c.consumed);
  }
}

// The cause after the prefix is the URL parser's own wording, so the test asks only that there is
// some.
TEST(RelayOptions, BadUrlCarriesTheParserCause) {
  auto o = outcome_of([] { parse_relay_options({"recv", "--relay-url", "not a url"}, 1); });
  EXPECT_TRUE(o.error.starts_with("bad --relay-url: ")) << o.error;
  EXPECT_GT(o.error.size(), std::string("bad --relay-url: ").size());
}

// `--room` takes the next word even if it looks like an option, so "--x" becomes the room. The
// file f is not marked in `consumed` and stays for the entries. The final `--rendezvous-url` has
// no value: it yields nothing and stays unmarked.
TEST(SendTargetOptions, TakesValuesWhateverTheyLookLike) {
  auto r = parse_send_target_options(
      {"send", "--room", "--x", "f", "--expected-peer-id", "ID", "--rendezvous-url"});
  EXPECT_EQ(r.room, "--x");
  EXPECT_EQ(r.expected_peer_id, "ID");
  EXPECT_EQ(r.rendezvous_url, std::nullopt);
  EXPECT_EQ(r.consumed, (std::vector<bool>{false, true, true, false, true, true, false}));
  EXPECT_FALSE(parse_send_target_options({"send"}).room);
  // The has_ functions look for the exact word, with or without a value. Together with the parsed
  // result they tell an option whose value is missing from one that was not given.
  EXPECT_TRUE(has_room_arg({"send", "a", "--room"}));
  EXPECT_FALSE(has_room_arg({"send", "--rooms"}));
  EXPECT_TRUE(has_rendezvous_url_arg({"--rendezvous-url"}));
  EXPECT_TRUE(has_expected_peer_id_arg({"x", "--expected-peer-id"}));
}

// Options of host come in pairs, so a known name without a value is reported as unknown, just like
// `--loop`. The length of 6 to 8 counts after the hyphens are removed: "ab-cd-ef" has six. The
// rows without `--room-code` expect a missing code, so kRoomCodeVar must not be set in the
// environment of the test run.
TEST(HostOptions, ParsesAndChecks) {
  struct Case {
    ArgList args;
    std::string failure;  // empty: parses
  };
  const Case cases[] = {
      {{"host", "--room-code", "ab-cd-ef"}, ""},
      {{"host", "--room-code", "ABCDEFGH"}, ""},
      {{"host"}, "host requires --room-code <6\u20138 letters or digits>"},
      {{"host", "--room-code", "abc"}, "bad --room-code (expected 6\u20138 letters or digits)"},
      {{"host", "--room-code", "ABCDEFGHI"},
       "bad --room-code (expected 6\u20138 letters or digits)"},
      {{"host", "--room-code", "ABCDEF", "--tries"}, "unknown host option \"--tries\""},
      {{"host", "--room-code", "ABCDEF", "--log"}, "unknown host option \"--log\""},
      {{"host", "--room-code", "ABCDEF", "--loop", "x"}, "unknown host option \"--loop\""},
      {{"host", "x\ty", "1"}, "unknown host option \"x\\ty\""},
      {{"host", "--tries", "x", "--room-code", "ABCDEF"},
       "bad --tries: invalid digit found in string"},
      {{"host", "--tries", "4294967296", "--room-code", "ABCDEF"},
       "bad --tries: number too large to fit in target type"},
      {{"host", "--probe-secs", "", "--room-code", "ABCDEF"},
       "bad --probe-secs: cannot parse integer from empty string"},
      {{"host", "--observe-secs", "-1", "--room-code", "ABCDEF"},
       "bad --observe-secs: invalid digit found in string"},
      {{"host", "--bind-port", "65536", "--room-code", "ABCDEF"},
       "bad --bind-port (expected 0-65535): number too large to fit in target type"},
      // The loop fails before the required code is checked.
      {{"host", "--bogus", "1"}, "unknown host option \"--bogus\""},
      // "--relay-url" with no value is no relay option: unknown.
      {{"host", "--room-code", "ABCDEF", "--relay-url"}, "unknown host option \"--relay-url\""},
  };
  for (const auto& c : cases) {
    auto o = outcome_of([&] { parse_host_options(c.args); });
    EXPECT_EQ(failure_text(o), c.failure) << c.args.back();
  }
}

// Hyphens are dropped from the room code and its letters become capitals.
TEST(HostOptions, DefaultsAndValues) {
  auto d = parse_host_options({"host", "--room-code", "ab-cd-ef"});
  EXPECT_EQ(d.room_code, "ABCDEF");
  EXPECT_EQ(d.tries, 4u);
  EXPECT_EQ(d.probe_secs, 8u);
  EXPECT_EQ(d.observe_secs, 0u);
  EXPECT_EQ(d.bind_port, 0);
  EXPECT_EQ(d.relays.mode, RelaySelection::Mode::default_relays);
  EXPECT_FALSE(d.rendezvous_url);

  // Only the room code that remains at the end is checked: the earlier "x" is too short and does
  // no harm. Numbers may carry a plus sign, 65535 is the highest port, and the rendezvous address
  // "u" is taken as it is, without the URL check that relay addresses get.
  auto h = parse_host_options({"host", "--no-relay", "--tries", "+7", "--probe-secs", "0",
                               "--observe-secs", "900", "--bind-port", "65535", "--room-code", "x",
                               "--room-code", "zz99zz", "--rendezvous-url", "u"});
  EXPECT_EQ(h.room_code, "ZZ99ZZ");  // the last one wins
  EXPECT_EQ(h.tries, 7u);
  EXPECT_EQ(h.probe_secs, 0u);  // host passes it on unchecked
  EXPECT_EQ(h.observe_secs, 900u);
  EXPECT_EQ(h.bind_port, 65535);
  EXPECT_TRUE(h.relays.is_disabled());
  EXPECT_EQ(h.rendezvous_url, "u");
}

// The room is required but its form is not checked, so the three letters "abc" pass here though
// host would refuse them. A missing room is noticed after the other options have been read.
TEST(PullOptions, ParsesAndChecks) {
  struct Case {
    ArgList args;
    std::string failure;
  };
  const Case cases[] = {
      {{"pull", "--room", "abc"}, ""},
      {{"pull"}, "pull requires --room <CODE>"},
      {{"pull", "--out", "d"}, "pull requires --room <CODE>"},
      {{"pull", "--room", "abc", "--out"}, "unknown pull option \"--out\""},
      {{"pull", "--room", "abc", "--loop", "1"}, "unknown pull option \"--loop\""},
      {{"pull", "--room", "abc", "--bind-port", "http"},
       "bad --bind-port (expected 0-65535): invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto o = outcome_of([&] { parse_pull_options(c.args); });
    EXPECT_EQ(failure_text(o), c.failure) << c.args.back();
  }
  // `+0` parses as port 0. Without `--out` the files go to the current folder.
  auto p = parse_pull_options({"pull", "--room", "ab-12", "--out", "dl", "--relay-url",
                               "https://relay.example", "--bind-port", "+0"});
  EXPECT_EQ(p.room, "ab-12");  // resolved later, as given
  EXPECT_EQ(p.out_dir, "dl");
  EXPECT_EQ(p.relays.mode, RelaySelection::Mode::custom);
  EXPECT_EQ(parse_pull_options({"pull", "--room", "x"}).out_dir, ".");
}

// Unknown words and missing values end in the usage text here, where host and pull name the
// option. `--room` is a plain switch in recv, unlike in pull and send: in `--room --claim ABC` it
// does not swallow `--claim`, so both are set and clash. That clash is checked before the one with
// `--loop`, as the row with all three shows.
TEST(RecvOptions, ParsesAndChecks) {
  struct Case {
    ArgList args;
    std::string failure;
  };
  const Case cases[] = {
      {{"recv"}, ""},
      {{"recv", "--loop", "--room", "--manual-accept"}, ""},
      {{"recv", "--out"}, kUsage},
      {{"recv", "--bogus"}, kUsage},
      {{"recv", "extra"}, kUsage},
      {{"recv", "--claim"}, kUsage},
      {{"recv", "--room", "--claim", "ABC"}, "--room and --claim are mutually exclusive"},
      {{"recv", "--loop", "--claim", "ABC"},
       "--claim accepts one transfer per room and cannot be combined with --loop"},
      {{"recv", "--loop", "--room", "--claim", "ABC"}, "--room and --claim are mutually exclusive"},
      {{"recv", "--bind-port", "x"},
       "bad --bind-port (expected 0-65535): invalid digit found in string"},
      {{"recv", "--bind-port-v6", "65536"},
       "bad --bind-port-v6 (expected 0-65535): number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    auto o = outcome_of([&] { parse_recv_options(c.args); });
    EXPECT_EQ(failure_text(o), c.failure) << c.args.size();
  }
  // Every value differs from the others, so two fields filled from each other's option would show.
  auto r = parse_recv_options({"recv", "--out", "in", "--claim", "abc", "--room-code", "ab-cd",
                               "--room-token", "T", "--identity-code", "IC", "--identity-token",
                               "IT", "--rendezvous-url", "R", "--bind-port", "9", "--bind-port-v6",
                               "10", "--no-relay", "--manual-accept"});
  EXPECT_EQ(r.out_dir, "in");
  EXPECT_EQ(r.claim_code, "abc");
  EXPECT_EQ(r.room_code, "ab-cd");  // unchanged: recv mode checks it
  EXPECT_EQ(r.room_token, "T");
  EXPECT_EQ(r.identity_code, "IC");
  EXPECT_EQ(r.identity_token, "IT");
  EXPECT_EQ(r.rendezvous_url, "R");
  EXPECT_EQ(r.bind_port, 9);
  EXPECT_EQ(r.bind_port_v6, 10);
  EXPECT_TRUE(r.relays.is_disabled());
  EXPECT_TRUE(r.manual_accept);
  EXPECT_FALSE(r.loop);
  EXPECT_FALSE(r.room);
}

// Codes stay out of process listings when they come from the environment;
// an option on the command line still wins, and an empty variable is unset.
TEST(CodeOptions, ComeFromTheEnvironmentWhenNotGiven) {
  struct Case {
    const char* name;
    std::string room, claim, identity;  // the variables; empty: unset
    ArgList host, recv;
    std::string room_code;
    std::optional<std::string> claim_code, identity_code;
  };
  const Case cases[] = {
      {"from the environment",
       "ab-cd-ef",
       "xy12",
       "ABCDE23456",
       {"host"},
       {"recv"},
       "ABCDEF",
       "xy12",
       "ABCDE23456"},
      {"options win",
       "ab-cd-ef",
       "xy12",
       "ABCDE23456",
       {"host", "--room-code", "zz99zz"},
       {"recv", "--claim", "c1", "--identity-code", "i1"},
       "ZZ99ZZ",
       "c1",
       "i1"},
      {"neither",
       "",
       "",
       "",
       {"host", "--room-code", "zz99zz"},
       {"recv"},
       "ZZ99ZZ",
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env;
    // Each row sets all three variables, with an empty string standing for unset, so nothing from
    // an earlier row reaches a later one. The room code is normalised as if typed ("ab-cd-ef"
    // gives ABCDEF); the claim code is passed on as given.
    env.set(kRoomCodeVar, c.room).set(kClaimCodeVar, c.claim).set(kIdentityCodeVar, c.identity);
    EXPECT_EQ(parse_host_options(c.host).room_code, c.room_code);
    const auto r = parse_recv_options(c.recv);
    EXPECT_EQ(r.claim_code, c.claim_code);
    EXPECT_EQ(r.identity_code, c.identity_code);
  }
  test::ScopedEnv env;
  // A code from the environment goes through the same check and gives the same message as the
  // option. An empty variable leads to the message for a missing code instead.
  env.set(kRoomCodeVar, "abc");
  EXPECT_EQ(failure_text(outcome_of([] { parse_host_options({"host"}); })),
            "bad --room-code (expected 6\u20138 letters or digits)");
  env.set(kRoomCodeVar, "");
  EXPECT_EQ(failure_text(outcome_of([] { parse_host_options({"host"}); })),
            "host requires --room-code <6\u20138 letters or digits>");
  // The claim code conflicts with `--loop` even though no `--claim` was typed.
  env.set(kClaimCodeVar, "xy12");
  EXPECT_EQ(failure_text(outcome_of([] {
              parse_recv_options({"recv", "--loop"});
            })),
            "--claim accepts one transfer per room and cannot be combined with --loop");
}

// The room of "send" from the environment: every word after the mode is an
// item (no ticket, no "--room" needed before them); the option still wins.
TEST(CodeOptions, SendRoomComesFromTheEnvironmentWhenNotGiven) {
  // With a room in the variable, "kv1.T" is no longer a ticket but the first file to send. When
  // the variable is empty, the same words give a ticket and one file.
  struct Case {
    const char* name;
    std::string variable;  // empty: unset
    ArgList args;
    SendTarget target;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"from the environment", "ab-cd-ef", {"send", "f"}, RoomTarget{"ab-cd-ef"}, {"f"}},
      {"with the expected peer",
       "IDC0DE2345",
       {"send", "--expected-peer-id", "ID", "f", "g"},
       RoomTarget{"IDC0DE2345", "ID"},
       {"f", "g"}},
      {"no ticket then", "ABCDEF", {"send", "kv1.T", "f"}, RoomTarget{"ABCDEF"}, {"kv1.T", "f"}},
      {"the option wins", "ABCDEF", {"send", "--room", "XYZ123", "f"}, RoomTarget{"XYZ123"}, {"f"}},
      {"empty is unset", "", {"send", "kv1.T", "f"}, TicketTarget{"kv1.T"}, {"f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env;
    env.set(kSendRoomCodeVar, c.variable);
    const auto o = parse_send_options(c.args);
    EXPECT_EQ(o.target, c.target);
    std::vector<std::string> entries;
    for (const auto& e : o.entries) entries.push_back(e.path);
    EXPECT_EQ(entries, c.entries);
  }
  // Without a room from either source the expected peer has nothing to apply to. With the room
  // set, the mode word alone is still too little, because there is nothing to send.
  test::ScopedEnv env;
  env.set(kSendRoomCodeVar, "");
  EXPECT_EQ(failure_text(outcome_of([] {
              parse_send_options({"send", "kv1.T", "f", "--expected-peer-id", "ID"});
            })),
            "--expected-peer-id requires --room");
  env.set(kSendRoomCodeVar, "ABCDEF");
  EXPECT_EQ(failure_text(outcome_of([] { parse_send_options({"send"}); })), kUsage);
}

// The form without `--room` needs a ticket and at least one item. `--room` has to stand directly
// after the mode word; after a first word, that word is taken for a ticket and refused. The ticket
// rows need kSendRoomCodeVar unset, since a room from there would turn the ticket into a file.
TEST(SendOptions, ParsesAndChecks) {
  struct Case {
    ArgList args;
    std::string failure;
  };
  // The limits are tried from both sides: 540 seconds pass and 541 fail. 18446744073709551616 is
  // 2^64, one more than 64 bits hold. A word that starts with a hyphen is read as an option, so
  // "-f" is unknown while "f-" is a file. Zero tries end in the usage text, but a negative number
  // is a parse error.
  const Case cases[] = {
      {{"send", "kv1.T", "f"}, ""},
      {{"send"}, kUsage},
      {{"send", "kv1.T"}, kUsage},
      {{"send", "kv1.T", "f", "--tries", "0"}, kUsage},
      {{"send", "kv1.T", "f", "--room"}, kUsage},
      {{"send", "kv1.T", "f", "--rendezvous-url"}, kUsage},
      {{"send", "--room", "ABC", "f", "--expected-peer-id"}, kUsage},
      {{"send", "kv1.T", "f", "--expected-peer-id", "ID"}, "--expected-peer-id requires --room"},
      {{"send", "--room", "ABC", "kv1.T", "f"}, ""},  // the ticket is a file here
      {{"send", "kv1.T", "--room", "ABC", "f"},
       "send --room takes no ticket; use: send --room <CODE> <file> ..."},
      {{"send", "kv1.T", "f", "--observe-secs", "541"},
       "--observe-secs must be <= 540 (receiver limit 600s)"},
      {{"send", "kv1.T", "f", "--observe-secs", "540"}, ""},
      {{"send", "kv1.T", "f", "--observe-secs", "x"},
       "bad --observe-secs: invalid digit found in string"},
      {{"send", "kv1.T", "f", "--tries", "-1"}, "bad --tries: invalid digit found in string"},
      {{"send", "kv1.T", "f", "--probe-secs", "18446744073709551616"},
       "bad --probe-secs: number too large to fit in target type"},
      {{"send", "kv1.T", "f", "--bind-port", "99999"},
       "bad --bind-port (expected 0-65535): number too large to fit in target type"},
      {{"send", "kv1.T", "-f"},
       "unknown option \"-f\"; use --bind-port, --tries, --probe-secs, --observe-secs, "
       "--text-file, or --image"},
      {{"send", "kv1.T", "f", "--tries"},
       "unknown option \"--tries\"; use --bind-port, --tries, --probe-secs, --observe-secs, "
       "--text-file, or --image"},
      {{"send", "kv1.T", "f", "--text-file"}, "--text-file needs a path"},
      {{"send", "kv1.T", "f", "--image"}, "--image needs a path"},
      {{"send", "kv1.T", "f-"}, ""},
      {{"send", "kv1.T", "--image", "p.png"}, ""},
      // The order of the steps: a bad relay URL first, then dangling target options.
      {{"send", "kv1.T", "f", "--relay-url", "::", "--room"}, "bad --relay-url"},
  };
  for (const auto& c : cases) {
    auto o = outcome_of([&] { parse_send_options(c.args); });
    auto text = failure_text(o);
    // For this row only the prefix is fixed, as the rest is the URL parser's wording.
    if (c.failure == "bad --relay-url") {
      EXPECT_TRUE(text.starts_with("bad --relay-url: ")) << text;
    } else {
      EXPECT_EQ(text, c.failure) << c.args.back();
    }
  }
}

// Options may stand between the items, and the entries keep their order on the command line
// whatever their kind. An empty word is still a file entry.
TEST(SendOptions, EntriesTargetsAndValues) {
  auto s = parse_send_options({"send", "kv1.T", "a", "", "--text-file", "t.txt", "b-", "--image",
                               "i.png", "--probe-secs", "0", "--tries", "2", "--observe-secs",
                               "540", "--cancel-stdin", "--bind-port", "7"});
  EXPECT_EQ(s.target, SendTarget(TicketTarget{"kv1.T"}));
  EXPECT_EQ(s.entries, (std::vector<SendItemArg>{{"a", TransferItemKind::File},
                                               {"", TransferItemKind::File},
                                               {"t.txt", TransferItemKind::Text},
                                               {"b-", TransferItemKind::File},
                                               {"i.png", TransferItemKind::Image}}));
  EXPECT_EQ(s.probe_secs, 1u);  // 0 runs with 1
  EXPECT_EQ(s.tries, 2u);
  EXPECT_EQ(s.observe_secs, 540u);
  EXPECT_TRUE(s.cancel_stdin);
  EXPECT_EQ(s.bind_port, 7);
  EXPECT_EQ(send_target_ticket(s.target), "kv1.T");

  // The ticket position takes anything, even an option.
  auto odd = parse_send_options({"send", "--no-relay", "f"});
  // The word is used twice: as the ticket, because of its position, and by the relay scan, which
  // begins right after the mode word and turns relays off.
  EXPECT_EQ(odd.target, SendTarget(TicketTarget{"--no-relay"}));
  EXPECT_TRUE(odd.relays.is_disabled());

  // The ticket of a room target is empty until the room has been resolved. Options after the file
  // are still taken out, so f is the one entry.
  auto room = parse_send_options({"send", "--room", "ab-cd", "--expected-peer-id", "ID", "f",
                                  "--rendezvous-url", "https://rv.example"});
  EXPECT_EQ(room.target, SendTarget(RoomTarget{"ab-cd", "ID", std::nullopt}));
  EXPECT_EQ(room.rendezvous_url, "https://rv.example");
  EXPECT_EQ(room.entries, (std::vector<SendItemArg>{{"f", TransferItemKind::File}}));
  EXPECT_EQ(send_target_ticket(room.target), "");
}

// Parsing is split so that the room can be looked up in between: parse_send_target returns a
// stage, the caller puts the ticket into its target, and parse_send_rest reads the remaining
// options. The first step does not look at `--tries x`; that fault appears in the second.
TEST(SendOptions, RoomTargetIsResolvedBetweenTheTwoSteps) {
  const ArgList args{"send", "--room", "ABCDEF", "f", "--tries", "x"};
  auto stage = parse_send_target(args);
  ASSERT_TRUE(std::holds_alternative<RoomTarget>(stage.target));
  std::get<RoomTarget>(stage.target).resolved_ticket = "kv1.RESOLVED";
  auto o = outcome_of([&] { parse_send_rest(args, stage); });
  EXPECT_EQ(o.error, "bad --tries: invalid digit found in string");
  stage.loop_start = 1;
  // The list repeats the first four words of `args`, so what the stage says about positions still
  // fits. The resolved ticket has to pass through to the final record.
  auto ok = parse_send_rest({"send", "--room", "ABCDEF", "f"}, stage);
  EXPECT_EQ(send_target_ticket(ok.target), "kv1.RESOLVED");
}

// Arguments come as the process got them: a path (here a Latin-1 name) is
// the file the user named, byte for byte; a code, ticket or address is text.
TEST(ArgumentBytes, PathsStayAsGivenAndTheRestBecomesText) {
  // The UTF-8 form of U+FFFD, the replacement character, which takes the place of each bad byte in
  // these rows.
  const std::string replaced = "\xef\xbf\xbd";
  using Read = std::function<std::string(const ArgList&)>;
  // The readers below take one value out of a full parse. Those that dereference an optional need
  // a row that gives the option; at(0) needs at least one entry or log path.
  const Read recv_out = [](const ArgList& a) { return parse_recv_options(a).out_dir; };
  const Read recv_claim = [](const ArgList& a) { return *parse_recv_options(a).claim_code; };
  const Read recv_token = [](const ArgList& a) { return *parse_recv_options(a).room_token; };
  const Read pull_out = [](const ArgList& a) { return parse_pull_options(a).out_dir; };
  const Read pull_room = [](const ArgList& a) { return parse_pull_options(a).room; };
  const Read host_url = [](const ArgList& a) { return *parse_host_options(a).rendezvous_url; };
  const Read entry = [](const ArgList& a) { return parse_send_options(a).entries.at(0).path; };
  const Read ticket = [](const ArgList& a) {
    return send_target_ticket(parse_send_options(a).target);
  };
  const Read room = [](const ArgList& a) {
    return std::get<RoomTarget>(parse_send_options(a).target).code;
  };
  const Read peer_id = [](const ArgList& a) {
    return *std::get<RoomTarget>(parse_send_options(a).target).expected_peer_id;
  };
  const Read log = [](const ArgList& a) { return split_log_args(a).log_paths.at(0); };
  struct Case {
    ArgList args;
    // Refers to one of the Read objects above, which outlive the table.
    const Read& read;
    std::string value;
  };
  // A hex escape runs on for as long as hex digits follow. In a new row the character after `\xe9`
  // must therefore not be a digit or a letter from a to f. The two pull rows share their
  // arguments: the folder keeps its byte while the room gets the replacement.
  const Case cases[] = {
      {{"recv", "--out", "caf\xe9"}, recv_out, "caf\xe9"},
      {{"recv", "--claim", "C\xff"}, recv_claim, "C" + replaced},
      {{"recv", "--room", "--room-token", "T\xff"}, recv_token, "T" + replaced},
      {{"pull", "--room", "R\xff", "--out", "caf\xe9"}, pull_out, "caf\xe9"},
      {{"pull", "--room", "R\xff", "--out", "caf\xe9"}, pull_room, "R" + replaced},
      {{"host", "--room-code", "ABCDEF", "--rendezvous-url", "u\xff"}, host_url, "u" + replaced},
      {{"send", "kv1.T", "r\xe9sum\xe9.txt"}, entry, "r\xe9sum\xe9.txt"},
      {{"send", "kv1.T", "--text-file", "not\xe9.txt"}, entry, "not\xe9.txt"},
      {{"send", "kv1.T", "--image", "bild\xe9.png"}, entry, "bild\xe9.png"},
      {{"send", "kv1.\xff", "f"}, ticket, "kv1." + replaced},
      {{"send", "--room", "R\xff", "f"}, room, "R" + replaced},
      {{"send", "--room", "R", "--expected-peer-id", "I\xff", "f"}, peer_id, "I" + replaced},
      {{"recv", "--log", "recv\xe9.log"}, log, "recv\xe9.log"},
  };
  for (const auto& c : cases) {
    // Rows need at least two words, or at() throws here.
    SCOPED_TRACE(c.args.at(c.args.size() - 2));
    EXPECT_EQ(c.read(c.args), c.value);
  }
}

// Whether a value stays bytes is the entry's own word: a placeholder renamed
// in the usage text changes nothing.
TEST(ArgumentBytes, TheEntryDecidesNotItsPlaceholder) {
  // The byte e9 is é in Latin-1 but no complete character in UTF-8, so as text it becomes the
  // three bytes of U+FFFD.
  const std::string given = "caf\xe9";
  const std::string lossy = "caf\xef\xbf\xbd";
  struct Case {
    std::string_view placeholder;
    Takes takes;
    const std::string& value;
  };
  // "DIR" stands with both kinds and gives both results, and "PATH" marked as text is still
  // converted, so the placeholder cannot be what decides.
  const Case cases[] = {
      {"FOLDER", Takes::path, given},
      {"DIR", Takes::path, given},
      {"DIR", Takes::text, lossy},
      {"PATH", Takes::text, lossy},
      {"FILE", Takes::text, lossy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placeholder);
    const OptionSpec<RecvOptions> opt{"--x", c.placeholder, c.takes, Shown::optional, nullptr};
    EXPECT_EQ(option_value(opt, given), c.value);
  }
}

// The text ends with a newline, so five newlines mean five lines: the heading and four lines below
// it.
TEST(Usage, FiveLinesExactly) {
  std::string usage = kUsageText;
  EXPECT_TRUE(usage.starts_with("usage:\n  korva-line host --room-code <CODE> [--tries N]"));
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 5);
  EXPECT_TRUE(usage.ends_with("[--text-file PATH] [--image PATH] [same options]\n"));
}

// The version stands in two places in the banner and both must be changed here with a release. The
// process id and the rest of the library version differ between runs and builds, so only the text
// before them is checked. The first check holds only for a build on Linux.
TEST(Banner, NamesVersionPlatformAndLibraries) {
  auto b = banner_line();
  EXPECT_TRUE(b.starts_with("korva-line 1.0.4 | os=linux arch=")) << b;
  EXPECT_NE(b.find(" pid="), std::string::npos);
  EXPECT_NE(b.find(" | korva-p2p 1.0.4, ngtcp2 0."), std::string::npos) << b;
}

}  // namespace
}  // namespace korva::engine::cli
