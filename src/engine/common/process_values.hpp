#pragma once

#include <string>
#include <vector>

namespace korva::engine::common {

// The first of the preferred locales that maps to a supported UI language
// ("zh-CN", "en", "fr", "it", "ja", "es", "de", "ko"); "en" when none does.
std::string pick_ui_language(const std::vector<std::string>& preferred);

// Computed once per process on first use, then shared read-only.
const std::string& system_ui_language();
// The firmware's product name, cleaned for display; empty when unknown.
const std::string& bios_product_name();

}  // namespace korva::engine::common
