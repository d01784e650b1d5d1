#pragma once

#include <string>
#include <vector>

namespace korva::platform {

// The user's preferred UI languages as locale texts ("de_CH.UTF-8", "en-US"),
// most preferred first. Empty when the system names none.
std::vector<std::string> preferred_ui_languages();

}  // namespace korva::platform
