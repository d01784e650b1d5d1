#pragma once

#include <filesystem>
#include <optional>

namespace korva::platform {

// The per-user folder for application data that stays on this machine
// ($XDG_DATA_HOME, else ~/.local/share); none without a home folder.
std::optional<std::filesystem::path> local_app_data_dir();

// The user's downloads folder: XDG_DOWNLOAD_DIR from user-dirs.dirs when it
// names one, else ~/Downloads; none without a home folder.
std::optional<std::filesystem::path> downloads_dir();

// Reads one "XDG_<NAME>_DIR" entry from the text of a user-dirs.dirs file,
// expanding a leading $HOME; none when absent or malformed.
std::optional<std::filesystem::path> parse_user_dirs_entry(std::string_view file_text,
                                                           std::string_view key,
                                                           const std::filesystem::path& home);

}  // namespace korva::platform
