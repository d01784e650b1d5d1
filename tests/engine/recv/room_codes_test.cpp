/*
 * Runs a table of cases to check that a room token given as an option wins over the environment
 * variable, which counts only when the option is absent.
 */
#include "engine/recv/room_codes.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace korva::engine::recv {
namespace {

TEST(RecvRooms, RoomTokenComesFromTheOptionElseTheEnvironment) {
  struct Case {
    std::optional<std::string> option;
    std::optional<std::string> env;
    std::optional<std::string> expect;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"opt", std::nullopt, "opt"},
      {std::nullopt, "env", "env"},
      {"opt", "env", "opt"},
      {std::nullopt, "", ""},  // an empty value is still a token
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    if (c.env) {
      env.set(kRoomTokenVar, *c.env);
    } else {
      // The variable may already be set where the tests run, which would give the first case a
      // token.
      env.unset(kRoomTokenVar);
    }
    common::RecvOptions o;
    o.room_token = c.option;
    // Comparing optionals keeps an empty token distinct from nullopt, no token.
    EXPECT_EQ(resolved_room_token(o), c.expect);
  }
}

}  // namespace
}  // namespace korva::engine::recv
