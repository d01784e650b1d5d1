/*
 * Checks how a filter text turns into a level for each target, and how records are laid out and
 * delivered. A LogFilter is parsed from comma-separated directives, each a bare level or
 * target=level, and a DiagnosticLog pairs such a filter with a sink that receives finished lines.
 * The layout is compared exactly by passing a fixed time and thread number to format_log_record.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace korva {
namespace {

TEST(LogFilter, ParsesDirectivesAndPicksLongestTargetPrefix) {
  struct Case {
    std::string_view filter;
    std::string_view target;
    LogLevel level;
  };
  // The longest matching target decides: korva::p2p::quic::conn matches both korva::p2p=trace and
  // korva::p2p::quic=error, and gets error. A target that matches no directive takes the bare
  // level, or off when there is none.
  const Case cases[] = {
      {"warn", "korva::p2p", LogLevel::warn},
      {"", "korva", LogLevel::off},
      {"korva::p2p=debug", "korva::engine", LogLevel::off},
      {"korva::p2p=debug", "korva::p2p", LogLevel::debug},
      {"korva::p2p=debug", "korva::p2p::quic", LogLevel::debug},
      // A prefix counts only at a "::" boundary.
      {"korva::p2p=debug", "korva::p2pfoo", LogLevel::off},
      {"info,korva::p2p=trace,korva::p2p::quic=error", "korva::p2p::quic::conn", LogLevel::error},
      {"info,korva::p2p=trace,korva::p2p::quic=error", "korva::p2p::socket", LogLevel::trace},
      {"info,korva::p2p=trace,korva::p2p::quic=error", "korva::room", LogLevel::info},
      // Later directives replace earlier ones for the same target or the bare level.
      {"debug,warn", "x", LogLevel::warn},
      {"a=trace,a=error", "a::b", LogLevel::error},
      // Case-insensitive levels, spaces and empty directives tolerated.
      {" korva = DEBUG , ,Warn,", "korva::x", LogLevel::debug},
      {"off", "korva", LogLevel::off},
  };
  for (const auto& c : cases) {
    auto filter = LogFilter::try_parse(c.filter);
    // ASSERT keeps the dereference below from running on a failed parse.
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->level_for(c.target), c.level) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, RejectsMalformedDirectives) {
  // One bad directive rejects the whole text, as "warn,verbose" shows. The others break the form
  // of a target or level: an empty side, a stray or single colon, an inner space, an unknown level
  // or a second '='.
  const std::string_view bad[] = {
      "nonsense",     "warn,verbose",   "korva=loud",  "=debug", "korva::=debug",
      "::korva=info", "korva:p2p=info", "kor va=info", "korva=", "warn=warn=warn",
  };
  for (auto text : bad) EXPECT_FALSE(LogFilter::try_parse(text)) << text;
}

TEST(LogFilter, VerboseFilterParsesToItsNineDirectives) {
  auto filter = LogFilter::parse(kVerboseLogFilter);
  EXPECT_EQ(filter.level_for("korva::engine::cli"), LogLevel::warn);
  EXPECT_EQ(filter.level_for("korva::p2p::socket"), LogLevel::debug);
  EXPECT_EQ(filter.level_for("korva::p2p::socket::addrmap"), LogLevel::trace);
  EXPECT_EQ(filter.level_for("korva::p2p::quic::holepunch"), LogLevel::trace);
  EXPECT_EQ(filter.level_for("korva::p2p::quic::conn"), LogLevel::debug);
  EXPECT_EQ(filter.level_for("korva::p2p::quic::stream"), LogLevel::warn);
  EXPECT_EQ(filter.level_for("korva::portmap::upnp"), LogLevel::debug);
  // The maximum is the most detailed level found in the filter, even though many targets stay
  // below it.
  EXPECT_EQ(filter.max_level(), LogLevel::trace);
}

TEST(LogFilter, EnabledComparesAgainstTheTargetLevel) {
  auto filter = LogFilter::parse("warn,korva::p2p=debug");
  // korva::room matches no target directive and falls back to warn, which admits error and warn
  // but not info.
  EXPECT_TRUE(filter.enabled(LogLevel::error, "korva::room"));
  EXPECT_TRUE(filter.enabled(LogLevel::warn, "korva::room"));
  EXPECT_FALSE(filter.enabled(LogLevel::info, "korva::room"));
  EXPECT_TRUE(filter.enabled(LogLevel::debug, "korva::p2p::quic"));
  EXPECT_FALSE(filter.enabled(LogLevel::trace, "korva::p2p::quic"));
  // A record at level off is refused even where debug records pass.
  EXPECT_FALSE(filter.enabled(LogLevel::off, "korva::p2p"));
}

TEST(DiagnosticLog, FormatsOneLinePerRecordThroughItsSink) {
  std::vector<std::string> records;
  // The sink holds a reference to records, so the vector is declared first and outlives the log.
  DiagnosticLog log(LogFilter::parse("korva::p2p=info"),
                    [&](std::string_view r) { records.emplace_back(r); });
  ASSERT_TRUE(log.enabled(LogLevel::info, "korva::p2p::socket"));
  log.record(LogLevel::info, "korva::p2p::socket", "bound 2 sockets");
  ASSERT_EQ(records.size(), 1u);
  const std::string& r = records[0];
  EXPECT_EQ(r.back(), '\n');
  // The level is right-aligned to five characters, so INFO follows two spaces. The thread number
  // varies between runs, so only the text around it is matched.
  EXPECT_NE(r.find("  INFO ThreadId("), std::string::npos) << r;
  EXPECT_NE(r.find(") korva::p2p::socket: bound 2 sockets\n"), std::string::npos) << r;
  EXPECT_EQ(r.find('\x1b'), std::string::npos) << "no colour escapes";
}

TEST(DiagnosticLog, RecordLayoutIsFixed) {
  using namespace std::chrono;
  // 2026-12-13T07:45:06.000042Z
  system_clock::time_point when{seconds(1797147906) + microseconds(42)};
  // Microseconds are padded to six digits: 42 appears as .000042.
  EXPECT_EQ(format_log_record(LogLevel::warn, "korva::room", "slow", when, 7),
            "2026-12-13T07:45:06.000042Z  WARN ThreadId(7) korva::room: slow\n");
  EXPECT_EQ(format_log_record(LogLevel::trace, "t", "m", when, 12),
            "2026-12-13T07:45:06.000042Z TRACE ThreadId(12) t: m\n");
}

TEST(DiagnosticLog, DisabledMacroDoesNotFormatItsArguments) {
  // Nothing is installed in this test binary, so every record is disabled.
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  // The macro must test whether the record is enabled before it touches its arguments, even at
  // error level; evaluating count() would raise the counter to 1.
  KORVA_LOG(error, "korva::test", "value {}", count());
  EXPECT_EQ(evaluated, 0);
}

}  // namespace
}  // namespace korva
