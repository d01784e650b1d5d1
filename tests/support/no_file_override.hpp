#pragma once

#include <functional>

namespace korva::test {

// Runs `check` in a forked child that has given up the capabilities that let
// root ignore file permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so a
// permission test also runs as root. True when the child returned true.
bool without_file_override(const std::function<bool()>& check);

}  // namespace korva::test
