#pragma once

#include <span>
#include <string_view>

namespace korva::desktop {

// One built-in catalog document: the language code and its JSON text.
struct EmbeddedCatalog {
  std::string_view code;
  std::string_view json;
};

// The catalogs compiled into the program (from ui/i18n), in the order
// "en", "fr", "it", "ja", "es", "de", "ko".
std::span<const EmbeddedCatalog> embedded_catalogs();

}  // namespace korva::desktop
