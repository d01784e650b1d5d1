#include "support/paths.hpp"

namespace korva::test {
std::string korva_line_binary() { return KORVA_LINE_BIN; }
}  // namespace korva::test
