/*
 * Checks the mode that reads a JSON array from its input and makes one service call with it.
 * parse_identity_offline_input is tested alone first; the later tests run the whole mode on a
 * Runtime, with a fake in place of the service. run_with ties these together and returns what the
 * fake saw. The mode has to end without an exception and without output, whether the call
 * succeeds, fails, hangs or is not made at all.
 */
#include "engine/cli/identity_offline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/output.hpp"
#include "core/runtime.hpp"
#include "support/stdout_capture.hpp"

namespace korva::engine::cli {
namespace {

using Request = IdentityOfflineRequest;

// The elements are code, token and address. The address may be null, but not left out; empty
// strings pass, as their content is not judged here. Whitespace around the array is fine, while
// other text after it or bytes that are not UTF-8 make the input invalid.
TEST(IdentityOfflineInput, ExactlyThreeElements) {
  struct Case {
    std::string input;
    std::optional<Request> parsed;
  };
  const Case cases[] = {
      {R"(["ABCDE12345","tok","https://rv.example"])",
       Request{"ABCDE12345", "tok", "https://rv.example"}},
      {" \n\t[\"C\", \"T\", null] \r\n", Request{"C", "T", std::nullopt}},
      {R"(["", "", ""])", Request{"", "", ""}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"(["C","T"])", std::nullopt},
      {R"(["C","T",null,null])", std::nullopt},
      {R"(["C",1,null])", std::nullopt},
      {R"([1,"T",null])", std::nullopt},
      {R"(["C","T",5])", std::nullopt},
      {R"(["C","T",false])", std::nullopt},
      {R"(["C","T",null] x)", std::nullopt},
      {R"(["C","T",null][])", std::nullopt},
      {R"({"code":"C"})", std::nullopt},
      {"[\"C\xff\",\"T\",null]", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_identity_offline_input(c.input), c.parsed) << c.input;
  }
}

// Runs the mode with a fake service call and reports how often it was called.
struct FakeRun {
  int calls = 0;
  std::optional<Request> seen;
  std::chrono::milliseconds elapsed{0};
};

enum class Fake { succeed, fail, hang };

// The service takes the address first, so the fake puts its arguments back into the order of
// Request before recording them. It captures `run` by reference, so counts arrive here even if the
// callable is copied, and it records before it throws or sleeps, so a failed or abandoned call is
// counted as well.
FakeRun run_with(Runtime& rt, std::string input, Fake behaviour) {
  FakeRun run;
  auto fake = [&run, behaviour](std::optional<std::string> base_url, std::string code,
                                std::string token) -> Task<void> {
    ++run.calls;
    run.seen = Request{code, token, base_url};
    if (behaviour == Fake::fail) throw Error("service unreachable");
    if (behaviour == Fake::hang) co_await sleep_for(std::chrono::hours(1));
  };
  auto start = std::chrono::steady_clock::now();
  // The limit of 200 ms is what ends the hang case; its sleep would last an hour.
  rt.block_on(run_identity_offline(std::move(input), fake, std::chrono::milliseconds(200)));
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return run;
}

TEST(IdentityOfflineMode, CallsTheServiceOnceAndIgnoresEveryOutcome) {
  Runtime rt(2);
  const std::string good = R"(["ABCDE12345","tok",null])";
  for (Fake f : {Fake::succeed, Fake::fail, Fake::hang}) {
    FakeRun run;
    EXPECT_NO_THROW(run = run_with(rt, good, f));
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(run.seen, (Request{"ABCDE12345", "tok", std::nullopt}));
  }
  // A hung call is given up after the limit, not waited for.
  auto hung = run_with(rt, good, Fake::hang);
  // The bound is far above 200 ms, to allow for a slow machine, and far below the hour that the
  // fake sleeps.
  EXPECT_LT(hung.elapsed, std::chrono::seconds(30));
}

TEST(IdentityOfflineMode, MalformedInputSendsNothing) {
  Runtime rt(1);
  for (std::string input : {"", R"(["C","T"])", R"(["C",7,null])"}) {
    EXPECT_EQ(run_with(rt, input, Fake::succeed).calls, 0) << input;
  }
}

TEST(IdentityOfflineMode, EndsQuietlyWhateverHappens) {
  Runtime rt(1);
  test::StdoutCapture out;
  // The input is good here, but there is no service to call; this must not throw either.
  EXPECT_NO_THROW(rt.block_on(run_identity_offline(R"(["C","T",null])", nullptr)));
  run_with(rt, R"(["C","T",null])", Fake::fail);
  run_with(rt, "not json", Fake::succeed);
  // Whatever was printed reaches the capture before this line does.
  emit_output_line("end of run");
  flush_output();
  ASSERT_TRUE(out.wait_for("end of run", std::chrono::seconds(10)));
  // The marker being the sole line proves that the three runs above printed nothing.
  EXPECT_EQ(out.lines(), std::vector<std::string>{"end of run"});
}

}  // namespace
}  // namespace korva::engine::cli
