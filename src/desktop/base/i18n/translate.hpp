#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korva::desktop {

// Chinese source text -> translated text, for one language.
using TranslationCatalog = std::unordered_map<std::string, std::string>;
// Language code -> catalog. "zh-CN" is the source language and has none.
using CatalogMap = std::map<std::string, TranslationCatalog, std::less<>>;

inline constexpr std::string_view kSourceLanguage = "zh-CN";

// Parses one catalog document, a JSON object of strings. Throws korva::Error
// "<code>, UI translation catalog must be valid JSON: <reason>".
TranslationCatalog parse_translation_catalog(std::string_view code, std::string_view json);

// The built-in catalogs, parsed once per process. A broken built-in document
// is a build defect: the program stops with the message above.
const CatalogMap& ui_translation_catalogs();
// The built-in catalog of one code, or null.
const TranslationCatalog* translation_catalog(std::string_view code);

// The operating system's UI language as a supported code, computed once; "en"
// when none of the preferred languages is supported.
const std::string& system_ui_language();
std::string pick_system_language(std::span<const std::string> preferred);

// "system" (any case, white space around ignored) stays "system"; otherwise the
// language code of the setting, "en" when it names none.
std::string normalize_language_setting(std::string_view setting);

// "{}" or "{N}" (N decimal, optional "+"), in text order, with byte ranges.
struct TextPlaceholder {
  size_t start = 0;
  size_t end = 0;  // one past the "}"
  uint64_t index = 0;
  bool operator==(const TextPlaceholder&) const = default;
};
std::vector<TextPlaceholder> parse_text_placeholders(std::string_view text);

// Replaces each placeholder by its argument; one whose index has no argument
// stays as written.
std::string fill_text_placeholders(std::string_view text, std::span<const std::string> args);

// Run-time translation over a set of catalogs. The process-wide instance is
// ui_translator(); tests build their own over small catalogs.
class Translator {
 public:
  Translator(const CatalogMap& catalogs, std::string system_language);

  // The language texts are shown in for a `language` setting.
  std::string resolve_ui_language(std::string_view setting) const;
  // Exact lookup; the source itself when there is no translation.
  std::string translate_ui_text(std::string_view setting, std::string_view source) const;
  std::string translate_and_fill(std::string_view setting, std::string_view source,
                                 std::span<const std::string> args) const;
  // A message already composed in Chinese: exact lookup, then the catalog's
  // templates, longest source first, rebuilt around the captured values.
  std::string translate_dynamic_text(std::string_view setting, std::string_view text) const;

  struct Template {
    std::string source;
    std::string translation;
    std::vector<TextPlaceholder> placeholders;
  };
  // The language's templates in the order they are tried.
  std::span<const Template> templates(std::string_view code) const;

 private:
  const CatalogMap* catalogs_;
  std::string system_language_;
  std::map<std::string, std::vector<Template>, std::less<>> templates_;
};

const Translator& ui_translator();

std::string resolve_ui_language(std::string_view setting);
std::string translate_ui_text(std::string_view setting, std::string_view source);
std::string translate_and_fill(std::string_view setting, std::string_view source,
                               std::span<const std::string> args);
std::string translate_dynamic_text(std::string_view setting, std::string_view text);

}  // namespace korva::desktop
