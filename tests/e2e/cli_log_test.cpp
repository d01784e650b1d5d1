// "--log" files and the diagnostic filter, seen from outside the process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/cli_run.hpp"
#include "support/ci_skip.hpp"

namespace korva::test::cli {
namespace {

// A run that fails after its options were read, so it prints an "ERROR: "
// line and, with the right filter, one debug record.
const std::vector<std::string> kFailingHost = {"host", "--room-code", "abc"};
const std::string kFailingHostError =
    "ERROR: bad --room-code (expected 6\u20138 letters or digits)";
const std::string kDebugRecordTail = " korva::engine::cli: command-line mode host with 2 arguments";
const std::string kCliDebugFilter = "korva::engine::cli=debug";

size_t count_records(const std::string& text) {
  size_t n = 0;
  for (const auto& line : split_lines(text)) {
    if (line.find(" DEBUG ThreadId(") != std::string::npos && line.ends_with(kDebugRecordTail)) {
      ++n;
    }
  }
  return n;
}

TEST(CliLog, WithoutLogRecordsGoToStandardErrorOnly) {
  ProcessOptions options;
  options.env["KORVA_TRACE"] = kCliDebugFilter;
  auto r = run_korva(kFailingHost, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(split_lines(r.out), (std::vector<std::string>{diagnostics_line(kCliDebugFilter),
                                                          banner_for(r.pid), kFailingHostError}));
  EXPECT_EQ(count_records(r.err), 1u) << r.err;
  EXPECT_TRUE(r.err.ends_with("Error: bad --room-code (expected 6\u20138 letters or digits)\n"));
}

TEST(CliLog, LogFileGetsOrdinaryLinesAndRecords) {
  TempDir dir;
  const std::string log = dir.file("run.log");
  write_file(log, "old content that must go\n");
  ProcessOptions options;
  options.env["KORVA_TRACE"] = kCliDebugFilter;
  // The pair may stand anywhere, also before the mode word.
  auto args = kFailingHost;
  args.insert(args.begin() + 1, {"--log", log});
  auto r = run_korva(args, options);
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<std::string> expected_out = {
      "logging to " + log, diagnostics_line(kCliDebugFilter), banner_for(r.pid), kFailingHostError};
  EXPECT_EQ(split_lines(r.out), expected_out);
  // Records go to the file instead of standard error.
  EXPECT_EQ(count_records(r.err), 0u) << r.err;
  EXPECT_EQ(r.err, "Error: bad --room-code (expected 6\u20138 letters or digits)\n");
  auto file_lines = split_lines(read_file(log));
  ASSERT_EQ(file_lines.size(), 5u) << read_file(log);
  EXPECT_EQ(file_lines[0], expected_out[0]);
  EXPECT_EQ(file_lines[1], expected_out[1]);
  EXPECT_EQ(file_lines[2], expected_out[2]);
  EXPECT_EQ(count_records(file_lines[3]), 1u) << file_lines[3];
  EXPECT_EQ(file_lines[4], kFailingHostError);
}

TEST(CliLog, OnlyTheFirstOfTwoLogFilesIsWritten) {
  TempDir dir;
  const std::string first = dir.file("first.log");
  const std::string second = dir.file("second.log");
  write_file(second, "stale\n");
  auto r = run_korva({"--log", first, "--version", "--log", second});
  EXPECT_EQ(r.exit_code, 0);
  const std::vector<std::string> expected = {"logging to " + first, "logging to " + second,
                                             diagnostics_line(), banner_for(r.pid)};
  EXPECT_EQ(split_lines(r.out), expected);
  EXPECT_EQ(split_lines(read_file(first)), expected);
  ASSERT_TRUE(std::filesystem::exists(second));
  EXPECT_EQ(read_file(second), "");  // created (emptied) but never written
  EXPECT_EQ(r.err, "");
}

// A log holds the receiver's ticket, which is all a sender needs: owner only,
// whether the file is new or was there with wider rights.
TEST(CliLog, LogFilesAreOwnerOnly) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;
  };
  for (const Case c : {Case{"new", std::nullopt}, Case{"was 0644", 0644}, Case{"was 0666", 0666}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string log = dir.file("run.log");
    if (c.existing) {
      write_file(log, "old\n");
      ASSERT_EQ(::chmod(log.c_str(), *c.existing), 0);
    }
    const mode_t old_umask = ::umask(0);  // the child inherits the widest umask
    auto r = run_korva({"--log", log, "--version"});
    ::umask(old_umask);
    EXPECT_EQ(r.exit_code, 0);
    struct stat st;
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(split_lines(read_file(log)).front(), "logging to " + log);
  }
}

TEST(CliLog, UncreatableLogFileWarnsAndGoesOn) {
  TempDir dir;
  const std::string log = dir.file("missing/run.log");
  auto r = run_korva({"--log", log, "--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(split_lines(r.out), startup_lines(r.pid));
  EXPECT_EQ(r.err, "WARNING: cannot create log file " + log + ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(log));
}

// A log path planted by someone else never gets the ticket: a link is not
// followed and a file of another user is neither emptied nor written.
TEST(CliLog, PlantedLogPathIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    bool link;
    uid_t owner;
    std::string reason;
  };
  const Case cases[] = {
      {"link to our own file", true, ::geteuid(), "the path is a symbolic link"},
      {"file of another user", false, ::geteuid() + 1, "the file belongs to another user"},
  };
  std::vector<std::string> unmade;  // cases this system cannot set up
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.file("victim.txt");
    write_file(target, "precious\n");
    const std::string log = c.link ? dir.file("run.log") : target;
    if (c.link) {
      ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
    }
    if (c.owner != ::geteuid() && ::chown(target.c_str(), c.owner, c.owner) != 0) {
      unmade.push_back(c.name);
      continue;
    }
    auto r = run_korva({"--log", log, "--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(split_lines(r.out), startup_lines(r.pid));
    EXPECT_EQ(r.err, "WARNING: cannot create log file " + log + ": " + c.reason + "\n");
    EXPECT_EQ(read_file(target), "precious\n");
  }
  if (!unmade.empty()) KORVA_CANNOT_RUN_HERE("could not be set up here: " + unmade.front());
}

TEST(CliLog, OnlyALogPairPrintsTheUsage) {
  TempDir dir;
  const std::string log = dir.file("run.log");
  auto r = run_korva({"--log", log});
  EXPECT_EQ(r.exit_code, 2);
  const std::vector<std::string> expected = {"logging to " + log, diagnostics_line(),
                                             banner_for(r.pid)};
  EXPECT_EQ(split_lines(r.out), expected);
  EXPECT_EQ(split_lines(read_file(log)), expected);
  EXPECT_EQ(r.err, kUsage);
}

TEST(CliLog, TraceFilterShownAsAskedAndWarnWhenItDoesNotParse) {
  struct Case {
    std::optional<std::string> korva_trace;  // nullopt: unset
    std::string shown;
    size_t records;  // debug records of the front seen on standard error
  };
  const Case cases[] = {
      {std::nullopt, std::string(kVerboseLogFilter), 0},
      {kCliDebugFilter, kCliDebugFilter, 1},
      {"debug", "debug", 1},
      {"warn,korva::engine=trace", "warn,korva::engine=trace", 1},
      {"korva::engine::cli=info", "korva::engine::cli=info", 0},
      // Does not parse: "warn" takes its place, the text is still shown.
      {"korva::engine::cli=loud", "korva::engine::cli=loud", 0},
      {"debug,nonsense", "debug,nonsense", 0},
      {"", "", 0},
      {" debug ", " debug ", 1},  // shown untrimmed
      // Not valid UTF-8: the verbose filter.
      {"debug\xff", std::string(kVerboseLogFilter), 0},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    if (c.korva_trace) options.env["KORVA_TRACE"] = *c.korva_trace;
    auto r = run_korva(kFailingHost, options);
    auto lines = split_lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], diagnostics_line(c.shown));
    EXPECT_EQ(count_records(r.err), c.records) << c.shown << "\n" << r.err;
    EXPECT_EQ(r.exit_code, 1);
  }
}

}  // namespace
}  // namespace korva::test::cli
