/*
 * Wraps a failed registration's error in context text gathered through two callbacks.
 */
#include "room/tray_message.hpp"

namespace korva::room {

std::optional<Error> check_tray_registration(
    std::optional<Error> error, const std::function<std::string()>& describe_registration,
    const std::function<std::string()>& tray_diagnostics) {
  if (!error) return std::nullopt;
  // Separate statements fix the call order; operands of + could be evaluated either way.
  const std::string d = describe_registration();
  const std::string t = tray_diagnostics();
  return error->context("Windows shell did not confirm tray icon registration; " + d +
                        "; shell=" + t);
}

}  // namespace korva::room
