/*
 * Finds a name for this device by trying sources in turn, from the explicit setting down to the
 * kernel's host name. Results are cleaned or replaced by the product name, so callers never get an
 * empty string.
 */
#include "engine/common/device.hpp"

#include <unistd.h>

#include "core/display_text.hpp"
#include "core/env.hpp"
#include "core/utf8.hpp"

namespace korva::engine::common {

std::string clean_device_name(std::string_view text) {
  auto name = drop_controls_and_cap(trim_unicode_whitespace(text), 64);
  if (name.empty()) return std::string(kProductName);
  return name;
}

std::string computer_name() {
  if (auto v = env_var_unicode("COMPUTERNAME")) return clean_device_name(*v);
  if (auto v = env_var_unicode("HOSTNAME")) return clean_device_name(*v);
  // Shells set HOSTNAME without exporting it; the kernel's host name stands in
  // for the Windows computer name.
  char host[256] = {};
  // One byte less than the zeroed buffer is offered, so a host name cut short still ends in a
  // zero.
  if (::gethostname(host, sizeof(host) - 1) == 0 && host[0] != '\0' && is_valid_utf8(host)) {
    return clean_device_name(host);
  }
  return std::string(kProductName);
}

std::string device_name() {
  auto v = env_var_unicode("KORVA_DEVICE_NAME");
  if (v && !trim_unicode_whitespace(*v).empty()) return clean_device_name(*v);
  return computer_name();
}

}  // namespace korva::engine::common
