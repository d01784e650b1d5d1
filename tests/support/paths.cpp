/*
 * Turns path macros from the build into strings; the first two must be defined for this to
 * compile, the servers' macros may be absent.
 */
#include "support/paths.hpp"

namespace korva::test {
std::string korva_line_binary() { return KORVA_LINE_BIN; }
std::string korva_line_testhooks_binary() { return KORVA_LINE_TESTHOOKS_BIN; }
std::string korva_relay_binary() {
#ifdef KORVA_RELAY_BIN
  return KORVA_RELAY_BIN;
#else
  return {};
#endif
}
std::string korva_rendezvous_binary() {
#ifdef KORVA_RENDEZVOUS_BIN
  return KORVA_RENDEZVOUS_BIN;
#else
  return {};
#endif
}
}  // namespace korva::test
