#pragma once

#include <string>

namespace korva::test {
// Path of the korva-line executable built alongside the tests.
std::string korva_line_binary();
}  // namespace korva::test
