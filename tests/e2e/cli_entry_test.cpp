// Process entry: the choice between desktop, command line and the hidden
// identity-offline mode, and what each shows when it ends.

#include <gtest/gtest.h>

#include "e2e/cli_run.hpp"

namespace korva::test::cli {
namespace {

TEST(CliEntry, NoArgumentsIsTheDesktop) {
  // No arguments starts the desktop, without the command line's banner. With
  // no display (or no desktop in this build) it fails with a clear report.
  ProcessOptions options;
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  auto r = run_korva({}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
#ifdef KORVA_HAS_DESKTOP
  EXPECT_EQ(r.err.rfind("Error: create main window\n\nCaused by:\n    no display found", 0), 0u)
      << r.err;
#else
  EXPECT_EQ(r.err, "Error: this build has no desktop\n");
#endif
}

TEST(CliEntry, IdentityOfflineModeIsSilentAndSucceeds) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {{"--internal-identity-offline"}, ""},
      {{"--internal-identity-offline"}, R"(["ABCDE12345","0123"])"},
      {{"--internal-identity-offline"}, R"(["ABCDE12345",5,null])"},
      {{"--internal-identity-offline"}, "not json"},
      {{"--internal-identity-offline"}, "[\"\xff\",\"t\",null]"},
      // Further arguments are ignored.
      {{"--internal-identity-offline", "send", "--bogus"}, ""},
      // Well-formed, with nothing listening at the service's address.
      {{"--internal-identity-offline"},
       R"( ["ABCDE12345","000000000000000000000000000000000000000000000000","http://127.0.0.1:9"] )"},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.stdin_text = c.input;
    auto r = run_korva(c.args, options);
    EXPECT_EQ(r.exit_code, 0) << c.input;
    EXPECT_EQ(r.out, "") << c.input;
    EXPECT_EQ(r.err, "") << c.input;
    // The service call has one second; the process must not linger.
    EXPECT_LT(r.elapsed, std::chrono::seconds(10)) << c.input;
  }
}

TEST(CliEntry, IdentityOfflineArgumentMustBeExact) {
  for (std::string arg : {"--internal-identity-offline ", "--INTERNAL-IDENTITY-OFFLINE",
                          "--internal-identity-offlin"}) {
    auto r = run_korva({arg});
    EXPECT_EQ(r.exit_code, 2) << arg;
    EXPECT_EQ(r.err, kUsage) << arg;
  }
}

TEST(CliEntry, FailingRunPrintsOneErrorLineThenTheReport) {
  auto r = run_korva({"send", "kv1.TICKET", "f", "--tries", "+"});
  EXPECT_EQ(r.exit_code, 1);
  auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "ERROR: bad --tries: invalid digit found in string");
  EXPECT_EQ(r.err, "Error: bad --tries\n\nCaused by:\n    invalid digit found in string\n");
}

}  // namespace
}  // namespace korva::test::cli
