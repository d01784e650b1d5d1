#pragma once

#include <string>

namespace korva::test {
// Paths of the executables built alongside the tests. A server that is not
// part of the build yields an empty path.
std::string korva_line_binary();
// korva-line with the test hooks of tests/testhooks.
std::string korva_line_testhooks_binary();
std::string korva_relay_binary();
std::string korva_rendezvous_binary();
}  // namespace korva::test
