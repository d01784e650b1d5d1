#include "platform/bios.hpp"

#include <fstream>
#include <sstream>

namespace korva::platform {

std::string read_firmware_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string line;
  std::getline(in, line);
  return line;
}

// The DMI table as the kernel exports it stands in for the registry's
// SystemProductName.
std::string bios_product_name_raw() {
  return read_firmware_text_file("/sys/class/dmi/id/product_name");
}

}  // namespace korva::platform
