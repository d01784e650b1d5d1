#pragma once

// Checks of invariants that are too costly for a release build: active in
// debug builds and in sanitizer builds (KORVA_DEBUG_CHECKS), else compiled out.

#include <cstdio>
#include <cstdlib>

namespace korva {

[[noreturn]] inline void debug_check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace korva

#if !defined(NDEBUG) || defined(KORVA_DEBUG_CHECKS)
#define KORVA_DEBUG_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::korva::debug_check_failed(#cond, __FILE__, __LINE__))
#else
#define KORVA_DEBUG_CHECK(cond) static_cast<void>(0)
#endif
