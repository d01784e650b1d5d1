#pragma once

#include <filesystem>
#include <string>

namespace korva::desktop {

// APPDATA, else XDG_CONFIG_HOME, else HOME + ".config", else the temporary
// folder + ".config"; joined with "KorvaLine". An empty variable counts as unset.
std::filesystem::path app_data_dir();

// USERPROFILE, else HOME, else the temporary folder; + "Downloads/KorvaLine".
std::string default_receive_folder();

}  // namespace korva::desktop
