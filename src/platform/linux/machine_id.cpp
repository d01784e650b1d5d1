/*
 * Returns the whole text of the first machine-id file that opens and reads without error, trailing
 * newline included, or nothing when neither does.
 */
#include "platform/machine_id.hpp"

#include <fstream>
#include <iterator>

namespace korva::platform {

std::optional<std::string> read_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    return text;
  }
  return std::nullopt;
}

}  // namespace korva::platform
