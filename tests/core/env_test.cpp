/*
 * Takes one environment variable through unset, empty, valid and invalid UTF-8, comparing the raw
 * reader with the Unicode one.
 */
#include "core/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korva {
namespace {

TEST(Env, UnsetValidAndInvalidUnicode) {
  constexpr const char* kName = "KORVA_ENV_TEST_VALUE";
  ::unsetenv(kName);
  EXPECT_EQ(env_var(kName), std::nullopt);
  EXPECT_EQ(env_var_unicode(kName), std::nullopt);

  ::setenv(kName, "", 1);
  EXPECT_EQ(env_var(kName), "");
  EXPECT_EQ(env_var_unicode(kName), "");

  ::setenv(kName, "caf\xc3\xa9", 1);
  EXPECT_EQ(env_var_unicode(kName), "caf\xc3\xa9");

  ::setenv(kName, "caf\xe9", 1);
  // 0xe9 without continuation bytes is not UTF-8, so only the raw reader returns it.
  EXPECT_EQ(env_var(kName), "caf\xe9");
  EXPECT_EQ(env_var_unicode(kName), std::nullopt);
  ::unsetenv(kName);
}

}  // namespace
}  // namespace korva
