#pragma once

// CI runs every test: a test that cannot set itself up fails there, with its
// reason, where elsewhere (a developer's machine) it is skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace korva::test {

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace korva::test

#define KORVA_CANNOT_RUN_HERE(why)                           \
  do {                                                       \
    if (::korva::test::running_in_ci()) {                    \
      FAIL() << "cannot run here, and CI runs every test: " << (why); \
    } else {                                                 \
      GTEST_SKIP() << (why);                                 \
    }                                                        \
  } while (false)
