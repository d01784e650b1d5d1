// Pairing codes and identity codes end to end: real korva-line processes and a
// real korva-rendezvous, in a network namespace of the test's own that holds
// only loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/base64.hpp"
#include "core/runtime.hpp"
#include "room/room_api.hpp"
#include "support/byte_pattern.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/process.hpp"
#include "support/rendezvous_server.hpp"
#include "support/scratch_dir.hpp"

namespace korva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Unsets these variables so that settings in the shell running the tests do not leak into the
// child processes. It returns a fresh value, so a test can add variables to its copy without
// affecting other processes.
ProcessOptions quiet_env() {
  ProcessOptions o;
  o.unset_env = {"KORVA_TRACE",          "KORVA_ENDPOINT_SECRET",    "KORVA_RENDEZVOUS_URL",
                 "KORVA_IDENTITY_TOKEN", "KORVA_IDENTITY_TOKEN_IPC", "KORVA_ROOM_TOKEN"};
  o.env["KORVA_DEVICE_NAME"] = "e2e device";
  o.timeout = 120s;
  return o;
}

// What follows `prefix` on the first output line that starts with it.
std::string value_after(ChildProcess& p, const std::string& prefix) {
  // A timeout gives an empty string, which callers must check before using the value as a code or
  // an id.
  if (!p.wait_for_stdout(prefix, 60s)) return "";
  const std::string out = p.stdout_text();
  // For "room code: ABC234\n" the prefix is 11 characters long, so `at` is 11, the newline is at
  // 17 and the result is the 6 characters between them.
  const size_t at = out.find(prefix) + prefix.size();
  return out.substr(at, out.find('\n', at) - at);
}

// GoogleTest builds a new fixture for each test, so tests share neither files nor a server.
// `server` is declared after `dir` and is therefore destroyed first, while a database kept in the
// directory still has its folder.
struct RoomsE2E : ::testing::Test {
  ScratchDir dir;
  std::unique_ptr<RendezvousServer> server;

  void SetUp() override {
    // This has to come before a test starts a process, because children inherit the network
    // namespace of their parent. A skip here also keeps the test body from running.
    if (!enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    fs::create_directories(dir / "out");
  }

  // The default sets the minimum poll interval to 0, so that frequent polling is not slowed by
  // rate limits; the expiry test passes its own limits. Call this, or set `server` directly,
  // before `with_service`, `start` or `room_exists`, since they dereference `server`.
  void start_server(std::vector<std::string> extra = {"--min-poll-interval-ms", "0"}) {
    RendezvousServer::Options o;
    o.extra_args = std::move(extra);
    server = std::make_unique<RendezvousServer>(o);
  }

  // Reads the base URL at each call, so processes started after a test has replaced the server get
  // the address of the new one.
  std::vector<std::string> with_service(std::vector<std::string> args) {
    args.insert(args.end(), {"--no-relay", "--rendezvous-url", server->base_url()});
    return args;
  }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args,
                                      ProcessOptions o = quiet_env()) {
    return std::make_unique<ChildProcess>(korva_line_binary(), with_service(std::move(args)), o);
  }

  // One plan row is the kind, a tab, the path in base64url and a newline. Encoding the path keeps
  // a tab or newline inside it from splitting the row. The line with a single dot that ends the
  // plan is left to the caller.
  std::string plan_row(const std::string& kind, const fs::path& path) {
    return kind + "\t" + base64url_encode(path.string()) + "\n";
  }

  // Whether the service still knows the room.
  bool room_exists(const std::string& code) {
    Runtime rt(1);
    room::RequestPolicy policy;
    policy.deadline = 3s;
    auto client = room::new_room_client(server->base_url(), policy);
    try {
      rt.block_on(room::poll_room(client, code));
      return true;
    } catch (const Error& e) {
      // Just an error that says "not found" counts as the room being gone. Another `Error`, such
      // as an unreachable service, reports the room as existing, so a check that a room was
      // deleted cannot pass merely because the query failed.
      return std::string(e.what()).find("not found") == std::string::npos;
    }
  }
};

TEST_F(RoomsE2E, HostRoomClaimedByRecvGetsThePlannedItems) {
  start_server();
  dir.write("src/a.txt", "alpha");
  dir.write("src/note.txt", "typed text");
  // The host is given "pa-ir-01" and the receiver "pair01"; both must come out as PAIR01, the form
  // the output and the last check use.
  auto host = start({"host", "--room-code", "pa-ir-01"});
  ASSERT_TRUE(host->wait_for_stdout("empty room ready", 30s)) << host->stdout_text();
  // The plan is written after the room is ready: two rows and the closing dot, which the host must
  // report as 2 selected items.
  host->write_stdin(plan_row("file", dir / "src/a.txt") + plan_row("text", dir / "src/note.txt") +
                    ".\n");
  auto recv = start({"recv", "--out", (dir / "out").string(), "--claim", "pair01"});
  auto rr = recv->wait(90s);
  auto hr = host->wait(30s);
  EXPECT_EQ(rr.exit_code, 0) << rr.out << rr.err;
  EXPECT_EQ(hr.exit_code, 0) << hr.out << hr.err;
  EXPECT_EQ(read_file(dir / "out/a.txt"), "alpha");
  EXPECT_NE(rr.out.find("room claimed; expiry remains 10 minutes from sender creation"),
            std::string::npos);
  EXPECT_NE(hr.out.find("sender plan received: 2 selected items"), std::string::npos) << hr.out;
  EXPECT_NE(hr.out.find("receiver claimed room; connecting to receiver endpoint"),
            std::string::npos);
  EXPECT_NE(hr.out.find("room PAIR01 closed"), std::string::npos) << hr.out;
  // Asked after both processes have ended, so it shows that the room was removed on the way out
  // and not left to expire.
  EXPECT_FALSE(room_exists("PAIR01"));
}

// A pipe in the plan is read as a stream while the host waits for its claim:
// megabytes arrive whole.
TEST_F(RoomsE2E, HostSendsAPipeOfMegabytesWhole) {
  start_server();
  const auto bytes = pattern(2'000'000, 5);
  const std::string content(bytes.begin(), bytes.end());
  const fs::path source = dir.write("source.bin", content);
  const fs::path pipe = dir / "p";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The shell takes the two arguments after the script as $0 and $1, so the paths need no quoting
  // inside it. Opening a FIFO for writing blocks until something opens it for reading, so the
  // writer has to run in the background while the host starts.
  ChildProcess writer("/bin/sh", {"-c", "cat \"$0\" > \"$1\"", source, pipe});
  auto host = start({"host", "--room-code", "PIPE01"});
  ASSERT_TRUE(host->wait_for_stdout("empty room ready", 30s)) << host->stdout_text();
  host->write_stdin(plan_row("file", pipe) + ".\n");
  auto recv = start({"recv", "--out", (dir / "out").string(), "--claim", "PIPE01"});
  auto rr = recv->wait(90s);
  auto hr = host->wait(30s);
  EXPECT_EQ(hr.exit_code, 0) << hr.out << hr.err;
  EXPECT_EQ(rr.exit_code, 0) << rr.out << rr.err;
  // Compared inside EXPECT_TRUE so that a mismatch prints a short message and not two strings of
  // 2,000,000 bytes. The received file is named "p", after the pipe and not after source.bin.
  EXPECT_TRUE(read_file(dir / "out/p") == content) << "the content differs";
  // A zero status means that `cat` wrote the whole source, so the host did not close the pipe
  // early.
  EXPECT_EQ(writer.wait(30s).exit_code, 0);
}

// The code as an option, or in the environment (out of process listings).
TEST_F(RoomsE2E, SendByTheCodeOfARecvRoom) {
  start_server();
  dir.write("a.txt", "by room code");
  for (const bool by_env : {false, true}) {
    SCOPED_TRACE(by_env ? "code in the environment" : "code as an option");
    // Both passes receive a file of the same name and content, so the folder is emptied first;
    // otherwise the second pass could succeed on the file left by the first.
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    auto recv = start({"recv", "--out", (dir / "out").string(), "--room"});
    const std::string code = value_after(*recv, "room code: ");
    ASSERT_FALSE(code.empty()) << recv->stdout_text() << recv->stderr_text();
    auto o = quiet_env();
    std::vector<std::string> args{"send", "--room", code, (dir / "a.txt").string()};
    // The argument list is replaced, not extended: in this pass the code must not appear on the
    // command line at all.
    if (by_env) {
      o.env["KORVA_SEND_ROOM_CODE"] = code;
      args = {"send", (dir / "a.txt").string()};
    }
    auto sr = run_process(korva_line_binary(), with_service(args), o);
    EXPECT_EQ(sr.exit_code, 0) << sr.out << sr.err;
    // Without `--loop` the receiver ends by itself after one transfer, so no signal is sent here.
    auto rr = recv->wait(30s);
    EXPECT_EQ(rr.exit_code, 0) << rr.out << rr.err;
    EXPECT_EQ(read_file(dir / "out/a.txt"), "by room code");
    EXPECT_NE(rr.out.find("room " + code + " closed"), std::string::npos) << rr.out;
    EXPECT_FALSE(room_exists(code));
  }
}

TEST_F(RoomsE2E, IdentityCodeReceivesFromTheExpectedPeerOnly) {
  start_server();
  dir.write("a.txt", "by identity");
  auto o = quiet_env();
  o.env["KORVA_IDENTITY_TOKEN_IPC"] = "1";
  const fs::path log = dir / "recv.log";
  auto recv = start({"recv", "--out", (dir / "out").string(), "--loop", "--identity-code",
                     "idc0de2345", "--log", log.string()},
                    o);
  // The receiver prints its own endpoint id, which the sends below pass as the peer they expect.
  // The length check comes first so that an empty result from a timeout is not used as an id.
  const std::string id = value_after(*recv, "endpoint id: ");
  ASSERT_EQ(id.size(), 64u) << recv->stdout_text() << recv->stderr_text();
  ASSERT_TRUE(recv->wait_for_stdout("identity code IDC0DE2345 is online", 60s))
      << recv->stdout_text();

  // Has the same 64 characters as a real id, so the send is refused because the identity differs
  // and not because the id has a bad length.
  const std::string wrong(64, 'a');
  auto bad = run_process(korva_line_binary(),
                         with_service({"send", "--room", "IDC0DE2345", "--expected-peer-id", wrong,
                                       (dir / "a.txt").string()}),
                         quiet_env());
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.out.find("ERROR: paired device identity changed; verify the receive code again"),
            std::string::npos)
      << bad.out << bad.err;

  auto good = run_process(korva_line_binary(),
                          with_service({"send", "--room", "idc0-de23-45", "--expected-peer-id", id,
                                        (dir / "a.txt").string()}),
                          quiet_env());
  EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
  // This transfer is still number 1, so the refused send above was not counted as a transfer.
  ASSERT_TRUE(recv->wait_for_stdout("transfer #1 result: hash OK", 30s)) << recv->stdout_text();
  EXPECT_EQ(read_file(dir / "out/a.txt"), "by identity");

  // As the desktop sends to a favourite: the code only in the environment.
  dir.write("b.txt", "by identity from the environment");
  auto env_form = quiet_env();
  // Just the code moves to the environment; the expected peer id stays an option. The `--loop`
  // receiver is still the same process, hence transfer number 2.
  env_form.env["KORVA_SEND_ROOM_CODE"] = "IDC0DE2345";
  auto by_env = run_process(
      korva_line_binary(),
      with_service({"send", "--expected-peer-id", id, (dir / "b.txt").string()}), env_form);
  EXPECT_EQ(by_env.exit_code, 0) << by_env.out << by_env.err;
  ASSERT_TRUE(recv->wait_for_stdout("transfer #2 result: hash OK", 30s)) << recv->stdout_text();
  EXPECT_EQ(read_file(dir / "out/b.txt"), "by identity from the environment");

  // The new identity token reaches the parent on standard output only.
  EXPECT_NE(recv->stdout_text().find("REMOTE_IDENTITY_TOKEN\t"), std::string::npos);
  EXPECT_EQ(read_file(log).find("REMOTE_IDENTITY_TOKEN"), std::string::npos);
  EXPECT_NE(read_file(log).find("identity code IDC0DE2345 is online"), std::string::npos);
}

TEST_F(RoomsE2E, IdentityTokenReachesStandardOutputOnlyThroughTheTokenChannel) {
  start_server();
  // The first run registers the code and hands the token over the channel; the
  // second keeps the code with that token and the channel off.
  struct Case {
    bool channel;
  };
  // The order matters: the first pass fills `token`, and the second needs it to keep the code that
  // the first one registered.
  const std::vector<Case> cases = {{true}, {false}};
  // Group 1 ties the match to the start of a line, and group 2 captures the token, which must be
  // exactly 48 hex digits up to the newline.
  const std::regex token_line("(^|\n)REMOTE_IDENTITY_TOKEN\t([0-9a-fA-F]{48})\n");
  std::string token;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel ? "channel on" : "channel off");
    auto o = quiet_env();
    if (c.channel) {
      o.env["KORVA_IDENTITY_TOKEN_IPC"] = "1";
    } else {
      ASSERT_FALSE(token.empty());
      o.env["KORVA_IDENTITY_TOKEN"] = token;
    }
    const fs::path log = dir / (c.channel ? "on.log" : "off.log");
    auto recv = start({"recv", "--out", (dir / "out").string(), "--loop", "--identity-code",
                       "TOKENIPC23", "--log", log.string()},
                      o);
    ASSERT_TRUE(recv->wait_for_stdout("REMOTE_IDENTITY_ONLINE\n", 60s))
        << recv->stdout_text() << recv->stderr_text();
    // The receiver loops until told to stop. Ending it before reading the output and the log means
    // that both are complete, which the checks for absent text depend on.
    recv->signal(SIGINT);
    recv->wait(15s);
    const std::string out = recv->stdout_text();
    const std::string logged = read_file(log);
    EXPECT_NE(logged.find("identity code TOKENIPC23 is online"), std::string::npos) << logged;
    // The shared prefix covers both marker lines, so neither the token line nor the online line
    // may reach the log.
    EXPECT_EQ(logged.find("REMOTE_IDENTITY_"), std::string::npos) << logged;
    std::smatch m;
    if (c.channel) {
      ASSERT_TRUE(std::regex_search(out, m, token_line)) << out;
      token = m[2].str();
      // The token line must come first, so a parent that reacts to the online line already holds
      // the token.
      EXPECT_LT(out.find("REMOTE_IDENTITY_TOKEN"), out.find("REMOTE_IDENTITY_ONLINE"));
    } else {
      EXPECT_EQ(out.find("REMOTE_IDENTITY_TOKEN"), std::string::npos) << out;
      // Searches for the value as well as the marker: a token supplied through the environment
      // must not be echoed in some other line.
      EXPECT_EQ(out.find(token), std::string::npos) << out;
    }
    EXPECT_EQ(logged.find(token), std::string::npos);
  }
}

TEST_F(RoomsE2E, HostEndsOnQuitAndOnCancelAfterThePlan) {
  start_server();
  dir.write("a.txt", "a");
  struct Case {
    std::string code;
    std::string input;
    std::string error;
    bool cancelled_line;
  };
  // QUIT arrives before there is a plan, CANCEL after the dot that completes one. They must give
  // different errors, and the cancel marker belongs to the second case alone.
  const std::vector<Case> cases = {
      {"QUIT01", "QUIT\n", "ERROR: sender closed the room", false},
      {"CANCL1", plan_row("file", dir / "a.txt") + ".\nCANCEL\n",
       "ERROR: transfer cancelled by sender", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto host = start({"host", "--room-code", c.code});
    ASSERT_TRUE(host->wait_for_stdout("empty room ready", 30s)) << host->stdout_text();
    host->write_stdin(c.input);
    auto r = host->wait(30s);
    EXPECT_NE(r.exit_code, 0);
    const size_t closed = r.out.find("room " + c.code + " closed");
    EXPECT_NE(closed, std::string::npos) << r.out;
    EXPECT_GT(r.out.find(c.error), closed) << r.out << r.err;
    // Compares presence with the flag, so the marker is required in the cancel case and forbidden
    // in the quit case.
    EXPECT_EQ(r.out.find("TRANSFER_CANCELLED_BY_SENDER") != std::string::npos, c.cancelled_line);
    EXPECT_FALSE(room_exists(c.code));
  }
}

// A CANCEL written with the plan arrives while the snapshot is still being
// copied: the copy stops, the process ends on its cancel lines with status 1
// (no crash of a copy still running at exit), and no snapshot is left.
TEST_F(RoomsE2E, HostCancelDuringPreparationStopsTheCopy) {
  start_server();
  const fs::path big = dir / "src/big.bin";
  fs::create_directories(big.parent_path());
  // Writing one byte creates the file; `resize_file` then extends it to 2^30 bytes, which is 1
  // GiB, without writing the rest.
  std::ofstream(big, std::ios::binary).put('x');
  // Sparse: costs nothing to make, yet takes a while to copy. The free-space
  // check wants its size free in the temporary folder.
  fs::resize_file(big, 1ull << 30);
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  auto o = quiet_env();
  // Points the host's temporary files at a folder of this test's own, so the emptiness check below
  // sees what this host left and nothing from other programs.
  o.env["TMPDIR"] = tmp.string();
  // Where the cancel lands in the copy depends on timing, so one clean run would say little;
  // twenty give it many chances to hit a bad moment.
  for (int run = 0; run < 20; ++run) {
    // Pads the number to two digits so that the codes keep six characters: run 7 gives CANC07 and
    // run 12 gives CANC12. Each run has a code of its own, so it does not depend on the previous
    // room being gone.
    const std::string code = "CANC" + std::string(run < 10 ? "0" : "") + std::to_string(run);
    SCOPED_TRACE(code);
    auto host = start({"host", "--room-code", code}, o);
    ASSERT_TRUE(host->wait_for_stdout("empty room ready", 30s)) << host->stdout_text();
    // Plan and CANCEL go out in a single write, so the cancel is already on its way when the copy
    // starts.
    host->write_stdin(plan_row("file", big) + ".\nCANCEL\n");
    auto r = host->wait(60s);
    EXPECT_EQ(r.term_signal, 0) << r.out << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("TRANSFER_CANCELLED_BY_SENDER\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR: transfer cancelled by sender\n"), std::string::npos) << r.out;
    // The streamed part is evaluated just when the check fails. The folder then has an entry, so
    // dereferencing the iterator is valid.
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
    // EXPECT failures do not leave the loop by themselves; this stops after the first bad run,
    // whose output is enough to look into.
    if (HasFailure()) break;
  }
}

TEST_F(RoomsE2E, HostHonoursRateLimitsAndGivesUpWhenTheRoomExpires) {
  // Rooms live 3 seconds; a room may be polled once a minute. A host that
  // waited out the service's Retry-After before noticing its room had gone
  // would take about a minute.
  start_server({"--room-ttl-secs", "3", "--min-poll-interval-ms", "60000"});
  dir.write("a.txt", "a");
  auto host = start({"host", "--room-code", "SLOW42"});
  ASSERT_TRUE(host->wait_for_stdout("empty room ready", 30s)) << host->stdout_text();
  // No receiver is started in this test, so the host has nothing to do but poll until its room
  // runs out.
  host->write_stdin(plan_row("file", dir / "a.txt") + ".\n");
  auto r = host->wait(120s);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("(room TTL 3s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("room SLOW42 poll rate limited; keeping the room alive and retrying in "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ERROR: room SLOW42 expired while waiting for the receiver"),
            std::string::npos)
      << r.out;
  // 45 seconds lies between the two outcomes: noticing the expiry soon after the 3 second lifetime
  // passes, while sitting out the 60 second poll interval fails.
  EXPECT_LT(r.elapsed, 45s);
}

// A machine with hundreds of interface addresses (here aliases on this
// namespace's loopback, IPv4 and unique-local IPv6) still publishes a ticket
// the service takes, and a sender reaches it by the code.
TEST_F(RoomsE2E, AReceiverWithHundredsOfAddressesStillGetsARoom) {
  const fs::path batch = dir / "addresses.txt";
  {
    // The inner block closes the stream, so the batch file is fully written before `ip` reads it.
    std::ofstream out(batch);
    for (int i = 0; i < 300; ++i) out << "addr add 127.10." << i / 200 << "." << i % 200 + 1 << "/32 dev lo\n";
    // The suffix is written in hex, from ::1 to ::c8, which makes 500 added addresses with the
    // IPv4 ones. `nodad` skips duplicate address detection, so the addresses are usable at once.
    for (int i = 0; i < 200; ++i) out << "addr add fd00:ab::" << std::hex << i + 1 << std::dec << "/128 dev lo nodad\n";
  }
  // Adding addresses needs rights over the namespace and a working `ip` tool; without them the
  // test is skipped and not failed. This runs before the receiver starts, so the addresses are
  // there when it builds its ticket.
  if (std::system(("ip -batch " + batch.string() + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot add addresses to this namespace's loopback";
  }
  start_server();
  dir.write("a.txt", "many addresses");
  auto recv = start({"recv", "--out", (dir / "out").string(), "--room"});
  const std::string code = value_after(*recv, "room code: ");
  ASSERT_FALSE(code.empty()) << recv->stdout_text() << recv->stderr_text();
  auto sr = run_process(korva_line_binary(),
                        with_service({"send", "--room", code, (dir / "a.txt").string()}),
                        quiet_env());
  EXPECT_EQ(sr.exit_code, 0) << sr.out << sr.err;
  auto rr = recv->wait(30s);
  EXPECT_EQ(rr.exit_code, 0) << rr.out << rr.err;
  EXPECT_EQ(read_file(dir / "out/a.txt"), "many addresses");
}

TEST_F(RoomsE2E, CtrlCOnARecvThatOwnsARoomDeletesIt) {
  start_server();
  auto recv = start({"recv", "--out", (dir / "out").string(), "--room"});
  const std::string code = value_after(*recv, "room code: ");
  ASSERT_FALSE(code.empty()) << recv->stdout_text();
  // The code is printed before the receiver is ready to accept. Waiting for this line makes the
  // signal hit a receiver that is idle and owns a room.
  ASSERT_TRUE(recv->wait_for_stdout("waiting for a connection", 30s)) << recv->stdout_text();
  // Confirms that the room exists beforehand; otherwise its absence at the end would not show that
  // Ctrl-C removed it.
  EXPECT_TRUE(room_exists(code));
  recv->signal(SIGINT);
  auto r = recv->wait(15s);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The expected text spans a line break, so it also checks that the closing is confirmed right
  // after it is announced, with no other output between.
  EXPECT_NE(r.out.find("Ctrl-C: closing room " + code + " early...\nroom closed; exiting"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(room_exists(code));
}

TEST_F(RoomsE2E, PullFindsNoTicketInAnEmptyHostRoom) {
  start_server();
  auto host = start({"host", "--room-code", "PULL01"});
  ASSERT_TRUE(host->wait_for_stdout("empty room ready", 30s)) << host->stdout_text();
  // The host has been given no plan, so the room exists but holds no ticket. The pull must fail
  // with that reason and not with an unknown code.
  auto r = run_process(korva_line_binary(),
                       with_service({"pull", "--room", "pull01", "--out", (dir / "out").string()}),
                       quiet_env());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("ERROR: resolve sender room code or identity code: fetch response has no "
                       "ticket"),
            std::string::npos)
      << r.out << r.err;
  // The host would otherwise go on waiting for a plan. QUIT ends it, and leaving that way gives a
  // nonzero status.
  host->write_stdin("QUIT\n");
  EXPECT_NE(host->wait(30s).exit_code, 0);
}

TEST_F(RoomsE2E, FixedRoomCodeAndIdentityCodeSurviveARendezvousRestart) {
  RendezvousServer::Options o;
  // The database has to be a file, since the second server process must find the room and the
  // identity that the first one stored.
  o.db = (dir / "rendezvous.db").string();
  o.extra_args = {"--min-poll-interval-ms", "0"};
  server = std::make_unique<RendezvousServer>(o);
  dir.write("a.txt", "after restart");
  // Both receivers get a file called a.txt, so each needs its own folder for the two results to be
  // checked separately.
  fs::create_directories(dir / "out2");

  auto room_env = quiet_env();
  auto by_room = start(
      {"recv", "--out", (dir / "out").string(), "--loop", "--room-code", "fix-ed-42"}, room_env);
  auto id_env = quiet_env();
  id_env.env["KORVA_IDENTITY_TOKEN_IPC"] = "1";
  auto by_identity =
      start({"recv", "--out", (dir / "out2").string(), "--loop", "--identity-code", "RESTART234"},
            id_env);
  ASSERT_TRUE(by_room->wait_for_stdout("persistent receive room FIXED42 is online", 60s))
      << by_room->stdout_text();
  ASSERT_TRUE(by_identity->wait_for_stdout("identity code RESTART234 is online", 60s))
      << by_identity->stdout_text();

  // Same port, same database: the receivers never notice more than failed requests.
  o.port = server->port();
  // Assigning the new server directly would construct it before the old one is destroyed, with
  // both wanting the same port and database. The reset makes sure that the old one is gone first.
  server.reset();
  server = std::make_unique<RendezvousServer>(o);

  // The receiver was given "fix-ed-42"; the sender uses the normalized form, FIXED42.
  for (const std::string code : {"FIXED42", "RESTART234"}) {
    SCOPED_TRACE(code);
    auto r =
        run_process(korva_line_binary(),
                    with_service({"send", "--room", code, (dir / "a.txt").string()}), quiet_env());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // Each receiver counts its own transfers, so both report number 1.
  EXPECT_TRUE(by_room->wait_for_stdout("transfer #1 result: hash OK", 30s));
  EXPECT_TRUE(by_identity->wait_for_stdout("transfer #1 result: hash OK", 30s));
  EXPECT_EQ(read_file(dir / "out/a.txt"), "after restart");
  EXPECT_EQ(read_file(dir / "out2/a.txt"), "after restart");
}

}  // namespace
}  // namespace korva::test
