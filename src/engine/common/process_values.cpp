/*
 * Turns two platform readings, the preferred locales and the firmware's product name, into values
 * the whole process can share. Each is computed on first use and kept in a function-local static,
 * whose initialisation C++ makes thread-safe.
 */
#include "engine/common/process_values.hpp"

#include "core/display_text.hpp"
#include "core/lang.hpp"
#include "platform/bios.hpp"
#include "platform/ui_languages.hpp"

namespace korva::engine::common {

std::string pick_ui_language(const std::vector<std::string>& preferred) {
  for (const auto& locale : preferred) {
    if (auto code = normalize_language_code(locale)) return *code;
  }
  return "en";
}

const std::string& system_ui_language() {
  static const std::string value = pick_ui_language(platform::preferred_ui_languages());
  return value;
}

const std::string& bios_product_name() {
  static const std::string value = clean_display_text(platform::bios_product_name_raw());
  return value;
}

}  // namespace korva::engine::common
