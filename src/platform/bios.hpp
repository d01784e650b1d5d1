#pragma once

#include <filesystem>
#include <string>

namespace korva::platform {

// The computer's product name as the firmware reports it, uncleaned; empty
// when the system does not tell.
std::string bios_product_name_raw();

// The first line of a firmware text file; empty when it cannot be read.
std::string read_firmware_text_file(const std::filesystem::path& path);

}  // namespace korva::platform
