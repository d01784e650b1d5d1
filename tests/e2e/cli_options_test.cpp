// The command line as a user meets it: exit status, standard output and
// standard error of every usage exit and every option error.

#include <gtest/gtest.h>

#include "e2e/cli_run.hpp"

namespace korva::test::cli {
namespace {

// Brackets keep argument boundaries and empty arguments visible in failure messages: {"", "a b"}
// becomes "[][a b]".
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

TEST(CliProcess, VersionPrintsOnlyTheStartupLines) {
  // The first element spells out its type so that the whole braced list is a list of argument
  // vectors. The last case shows that words after --version change nothing.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--version"}, {"-V"}, {"--version", "send", "x"}}) {
    auto r = run_korva(args);
    EXPECT_EQ(r.exit_code, 0) << joined(args);
    EXPECT_EQ(split_lines(r.out), startup_lines(r.pid)) << joined(args);
    EXPECT_EQ(r.err, "") << joined(args);
  }
}

// Command lines answered with the usage text and status 2, unlike the option errors below, which
// end with 1 and a message of their own. The line between them is fine: "--tries 0" for send
// belongs here, while "--tries x" is an option error.
TEST(CliProcess, UsageExits) {
  // A single empty argument is not the same as no arguments, which would select the desktop. The
  // identity-offline flag counts only in first place, so behind another word it leads to the
  // usage.
  const std::vector<std::vector<std::string>> cases = {
      {""},
      {"bogus"},
      {"HOST"},
      {"", "--internal-identity-offline"},
      {"recv", "--internal-identity-offline"},
      {"recv", "--bogus"},
      {"recv", "--out"},
      {"recv", "stray"},
      {"recv", "--claim"},
      {"send"},
      {"send", "kv1.TICKET"},
      {"send", "kv1.TICKET", "f", "--tries", "0"},
      {"send", "kv1.TICKET", "f", "--room"},
      {"send", "kv1.TICKET", "f", "--rendezvous-url"},
      {"send", "--room", "ABCDEF", "f", "--expected-peer-id"},
      {"send", "--no-relay"},
  };
  for (const auto& args : cases) {
    auto r = run_korva(args);
    EXPECT_EQ(r.exit_code, 2) << joined(args);
    EXPECT_EQ(split_lines(r.out), startup_lines(r.pid)) << joined(args);
    EXPECT_EQ(r.err, kUsage) << joined(args);
  }
}

// Each error is checked in both of its forms: joined on one line of standard output, and as a
// report with indented causes on standard error.
TEST(CliProcess, OptionErrors) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> chain;  // the error, outermost first
  };
  // Shared by a really unknown option such as "-x" and by a known one that lacks its value, such
  // as a final "--bind-port".
  const std::string unknown_send_tail =
      "; use --bind-port, --tries, --probe-secs, --observe-secs, --text-file, or --image";
  // Several values sit just outside a limit or type: 541 is one above the 540 second maximum,
  // 70000 does not fit a 16-bit port, and the twenty nines exceed the largest 64-bit number,
  // 18446744073709551615. For host and pull, an option left without its value at the end is
  // reported as unknown, whereas --text-file and --image say that a path is needed.
  const Case cases[] = {
      {{"host"}, {"host requires --room-code <6\u20138 letters or digits>"}},
      {{"host", "--room-code", "abc"}, {"bad --room-code (expected 6\u20138 letters or digits)"}},
      {{"host", "--room-code", "ab-cd-ef", "--tries"}, {"unknown host option \"--tries\""}},
      {{"host", "--room-code", "ABCDEF", "--log"}, {"unknown host option \"--log\""}},
      {{"host", "--room-code", "ABCDEF", "--internal-identity-offline", "1"},
       {"unknown host option \"--internal-identity-offline\""}},
      {{"host", "--tries", "many", "--room-code", "ABCDEF"},
       {"bad --tries", "invalid digit found in string"}},
      {{"host", "--probe-secs", "", "--room-code", "ABCDEF"},
       {"bad --probe-secs", "cannot parse integer from empty string"}},
      {{"host", "--observe-secs", "99999999999999999999", "--room-code", "ABCDEF"},
       {"bad --observe-secs", "number too large to fit in target type"}},
      {{"host", "--bind-port", "70000", "--room-code", "ABCDEF"},
       {"bad --bind-port (expected 0-65535)", "number too large to fit in target type"}},
      {{"pull"}, {"pull requires --room <CODE>"}},
      {{"pull", "--room", "ABCDEF", "--out"}, {"unknown pull option \"--out\""}},
      {{"pull", "--room", "ABCDEF", "--bind-port", "-1"},
       {"bad --bind-port (expected 0-65535)", "invalid digit found in string"}},
      {{"recv", "--room", "--claim", "ABCDEF"}, {"--room and --claim are mutually exclusive"}},
      {{"recv", "--loop", "--claim", "ABCDEF"},
       {"--claim accepts one transfer per room and cannot be combined with --loop"}},
      {{"recv", "--bind-port", "port"},
       {"bad --bind-port (expected 0-65535)", "invalid digit found in string"}},
      {{"send", "kv1.TICKET", "f", "--expected-peer-id", "ab"},
       {"--expected-peer-id requires --room"}},
      {{"send", "kv1.TICKET", "--room", "ABCDEF", "f"},
       {"send --room takes no ticket; use: send --room <CODE> <file> ..."}},
      {{"send", "kv1.TICKET", "f", "--observe-secs", "541"},
       {"--observe-secs must be <= 540 (receiver limit 600s)"}},
      {{"send", "kv1.TICKET", "f", "--tries", "x"},
       {"bad --tries", "invalid digit found in string"}},
      {{"send", "kv1.TICKET", "f", "--probe-secs", "1.5"},
       {"bad --probe-secs", "invalid digit found in string"}},
      {{"send", "kv1.TICKET", "-x"}, {"unknown option \"-x\"" + unknown_send_tail}},
      {{"send", "kv1.TICKET", "f", "--bind-port"},
       {"unknown option \"--bind-port\"" + unknown_send_tail}},
      {{"send", "kv1.TICKET", "f", "--text-file"}, {"--text-file needs a path"}},
      {{"send", "kv1.TICKET", "f", "--image"}, {"--image needs a path"}},
  };
  for (const auto& c : cases) {
    auto r = run_korva(c.args);
    // Every chain needs at least one entry. For {"bad --tries", "invalid digit found in string"},
    // full becomes "bad --tries: invalid digit found in string", while the report puts the second
    // part on an indented line below "Caused by:".
    std::string full = c.chain[0];
    std::string report = "Error: " + c.chain[0];
    // An error without an inner cause has no "Caused by:" block, so its report stays a single
    // line.
    if (c.chain.size() > 1) report += "\n\nCaused by:";
    for (size_t i = 1; i < c.chain.size(); ++i) {
      full += ": " + c.chain[i];
      report += "\n    " + c.chain[i];
    }
    EXPECT_EQ(r.exit_code, 1) << joined(c.args);
    // Comparing the whole list also proves that nothing else was printed between the start-up
    // lines and the error.
    EXPECT_EQ(split_lines(r.out), concat(startup_lines(r.pid), {"ERROR: " + full}))
        << joined(c.args);
    EXPECT_EQ(r.err, report + "\n") << joined(c.args);
  }
}

TEST(CliProcess, BadRelayUrlNamesTheParserCause) {
  auto r = run_korva({"recv", "--relay-url", "no scheme here"});
  EXPECT_EQ(r.exit_code, 1);
  auto lines = split_lines(r.out);
  // Two start-up lines plus the error. The assertion stops the test before lines[2] could be read
  // out of range.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Only the fixed beginning is compared, so the wording of the URL parser's own message is left
  // open.
  EXPECT_TRUE(lines[2].starts_with("ERROR: bad --relay-url: ")) << lines[2];
  EXPECT_TRUE(r.err.starts_with("Error: bad --relay-url\n\nCaused by:\n    ")) << r.err;
}

TEST(CliProcess, ArgumentsThatAreNotUtf8AreTakenLossily) {
  auto r = run_korva({"host", "\xff\xfe--x", "1"});
  EXPECT_EQ(r.exit_code, 1);
  // Each of the two invalid bytes turns into its own U+FFFD, the three bytes EF BF BD, and the
  // valid "--x" after them is kept.
  EXPECT_EQ(
      split_lines(r.out),
      concat(startup_lines(r.pid), {"ERROR: unknown host option \"\xEF\xBF\xBD\xEF\xBF\xBD--x\""}));
}

}  // namespace
}  // namespace korva::test::cli
