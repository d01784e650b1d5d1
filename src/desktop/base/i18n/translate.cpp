/*
 * Translates Chinese interface texts into the language a setting resolves to. Fixed texts are
 * looked up directly; sentences already filled in are matched against catalog entries with
 * placeholders, and the captured values are put into the translation. Filling, matching and
 * template building share one placeholder parser, so they agree on what a placeholder is. Catalogs
 * and templates are prepared once and then only read, and a text without a translation comes back
 * as it was given.
 */
#include "desktop/base/i18n/translate.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/lang.hpp"
#include "core/number.hpp"
#include "core/utf8.hpp"
#include "desktop/base/i18n/embedded_catalogs.hpp"
#include "platform/ui_languages.hpp"

namespace korva::desktop {

namespace {

constexpr std::string_view kSystem = "system";
constexpr std::string_view kCatalogInvalid = ", UI translation catalog must be valid JSON: ";

bool is_system_setting(std::string_view setting) {
  return to_ascii_lower(trim_unicode_whitespace(setting)) == kSystem;
}

std::optional<uint64_t> placeholder_index(std::string_view inner) {
  try {
    // Braces around something other than a number are ordinary text, so the parser's error becomes
    // "no index" instead of reaching the caller.
    return parse_unsigned<uint64_t>(inner);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Fills `text` where `arg(index)` gives a value; others stay as written.
template <class Lookup>
std::string fill_with(std::string_view text, const std::vector<TextPlaceholder>& placeholders,
                      Lookup&& arg) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (const auto& p : placeholders) {
    // Placeholders must be in text order without overlap, since the position only moves forward.
    // Inserted values are not scanned again: an argument that itself reads "{1}" stays that way.
    out.append(text.substr(pos, p.start - pos));
    if (const std::string* value = arg(p.index)) {
      out.append(*value);
    } else {
      out.append(text.substr(p.start, p.end - p.start));
    }
    pos = p.end;
  }
  out.append(text.substr(pos));
  return out;
}

// Matches `text` against one template; on success the captured values by
// index (sparse: an index far beyond the captures must not allocate).
std::optional<std::map<uint64_t, std::string>> match_template(const Translator::Template& t,
                                                              std::string_view text) {
  const std::string_view s = t.source;
  const auto& ps = t.placeholders;
  std::map<uint64_t, std::string> slots;
  size_t c = 0;
  size_t d = 0;
  for (size_t i = 0; i < ps.size(); ++i) {
    // Non-empty only before the first placeholder. From then on each round has already consumed
    // the literal up to the next one.
    const std::string_view lead = s.substr(c, ps[i].start - c);
    if (text.substr(d, lead.size()) != lead) return std::nullopt;
    d += lead.size();
    const size_t lit_end = i + 1 < ps.size() ? ps[i + 1].start : s.size();
    const std::string_view literal = s.substr(ps[i].end, lit_end - ps[i].end);
    // With nothing between this placeholder and the next, or the end, it takes all remaining text.
    // "{0}{1}" on "ab" captures "ab" for 0 and an empty string for 1.
    if (literal.empty()) {
      slots[ps[i].index] = std::string(text.substr(d));
      d = text.size();
    } else {
      // A value ends at the first place where the following literal occurs: "A{0}B{1}" on "AxByB"
      // captures "x" and "yB". An index used twice keeps its last value.
      const size_t at = text.find(literal, d);
      if (at == std::string_view::npos) return std::nullopt;
      slots[ps[i].index] = std::string(text.substr(d, at - d));
      d = at + literal.size();
    }
    c = lit_end;
  }
  // Text left over after the last literal means the template does not describe the whole sentence.
  if (d != text.size() || c != s.size()) return std::nullopt;
  return slots;
}

}  // namespace

TranslationCatalog parse_translation_catalog(std::string_view code, std::string_view json) {
  try {
    const Json doc = Json::parse(json);
    if (!doc.is_object()) throw Error("the document is not an object");
    TranslationCatalog catalog;
    for (const auto& [key, value] : doc.items()) {
      if (!value.is_string()) throw Error("the value of \"" + key + "\" is not a string");
      catalog[key] = value.get<std::string>();
    }
    // The catch below also takes the errors thrown above, so syntax errors and wrong value types
    // alike are reported with the catalog's code.
    return catalog;
  } catch (const std::exception& e) {
    throw Error(std::string(code) + std::string(kCatalogInvalid) + e.what());
  }
}

const CatalogMap& ui_translation_catalogs() {
  // A local static is initialized once even when several threads arrive together, and pointers
  // into the map stay valid while the program runs.
  static const CatalogMap catalogs = [] {
    CatalogMap map;
    for (const auto& doc : embedded_catalogs()) {
      try {
        map.emplace(std::string(doc.code), parse_translation_catalog(doc.code, doc.json));
      } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::abort();
      }
    }
    return map;
  }();
  return catalogs;
}

const TranslationCatalog* translation_catalog(std::string_view code) {
  const auto& catalogs = ui_translation_catalogs();
  const auto it = catalogs.find(code);
  return it == catalogs.end() ? nullptr : &it->second;
}

std::string pick_system_language(std::span<const std::string> preferred) {
  // The order of preference decides: the first name that maps to a supported code wins, and later
  // ones are not looked at.
  for (const auto& name : preferred) {
    if (auto code = normalize_language_code(name)) return *code;
  }
  return "en";
}

const std::string& system_ui_language() {
  static const std::string code = [] {
    const auto preferred = platform::preferred_ui_languages();
    return pick_system_language(preferred);
  }();
  return code;
}

std::string normalize_language_setting(std::string_view setting) {
  // The word is kept instead of the language it currently stands for, so the setting goes on
  // following the system.
  if (is_system_setting(setting)) return std::string(kSystem);
  return normalize_language_code(setting).value_or("en");
}

// An empty "{}" gets one more than the highest index before it: "{} {2} {}" yields 0, 2 and 3, and
// "{2} {0} {}" yields 2, 0 and 3. An opening brace that is never closed ends the search.
std::vector<TextPlaceholder> parse_text_placeholders(std::string_view text) {
  std::vector<TextPlaceholder> out;
  uint64_t next_auto = 0;
  size_t pos = 0;
  while (true) {
    const size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    // Moves on even when the content is no number, so in "{a{0}" the whole run up to the brace is
    // skipped and the inner "{0}" is not found.
    pos = close + 1;
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    if (inner.empty()) {
      out.push_back({open, close + 1, next_auto});
      if (next_auto != std::numeric_limits<uint64_t>::max()) ++next_auto;
    } else if (auto index = placeholder_index(inner)) {
      out.push_back({open, close + 1, *index});
      // The largest index is tested first because adding one would wrap to 0 and number later "{}"
      // from the start again.
      if (*index != std::numeric_limits<uint64_t>::max() && next_auto < *index + 1) {
        next_auto = *index + 1;
      }
    }
  }
  return out;
}

std::string fill_text_placeholders(std::string_view text, std::span<const std::string> args) {
  const auto placeholders = parse_text_placeholders(text);
  return fill_with(text, placeholders, [&](uint64_t index) -> const std::string* {
    return index < args.size() ? &args[index] : nullptr;
  });
}

// Only the address of the catalogs is kept, so the map must outlive the translator. The templates
// are copies.
Translator::Translator(const CatalogMap& catalogs, std::string system_language)
    : catalogs_(&catalogs), system_language_(std::move(system_language)) {
  for (const auto& [code, catalog] : catalogs) {
    std::vector<Template> list;
    for (const auto& [source, translation] : catalog) {
      auto placeholders = parse_text_placeholders(source);
      if (placeholders.empty()) continue;
      list.push_back({source, translation, std::move(placeholders)});
    }
    // Longer sources are tried first, so that a short one such as "{0}", which matches any text,
    // does not win over a more specific one. Equal lengths are ordered by text, as the catalog's
    // own iteration order is unspecified.
    std::sort(list.begin(), list.end(), [](const Template& a, const Template& b) {
      if (a.source.size() != b.source.size()) return a.source.size() > b.source.size();
      return a.source < b.source;
    });
    templates_.emplace(code, std::move(list));
  }
}

std::string Translator::resolve_ui_language(std::string_view setting) const {
  if (is_system_setting(setting)) return system_language_;
  return normalize_language_code(setting).value_or("en");
}

std::string Translator::translate_ui_text(std::string_view setting, std::string_view source) const {
  const std::string code = resolve_ui_language(setting);
  if (code == kSourceLanguage) return std::string(source);
  const auto it = catalogs_->find(code);
  if (it == catalogs_->end()) return std::string(source);
  // The catalog's default hash takes no string_view, hence the temporary string.
  const auto hit = it->second.find(std::string(source));
  return hit == it->second.end() ? std::string(source) : hit->second;
}

std::string Translator::translate_and_fill(std::string_view setting, std::string_view source,
                                           std::span<const std::string> args) const {
  // Translation comes before filling because the catalog's key is the text with its placeholders.
  // Their indexes let a translation put the arguments in another order.
  return fill_text_placeholders(translate_ui_text(setting, source), args);
}

std::string Translator::translate_dynamic_text(std::string_view setting,
                                               std::string_view text) const {
  const std::string code = resolve_ui_language(setting);
  if (code == kSourceLanguage) return std::string(text);
  const auto it = catalogs_->find(code);
  if (it == catalogs_->end()) return std::string(text);
  const auto hit = it->second.find(std::string(text));
  if (hit != it->second.end()) return hit->second;
  // The first template that matches decides. Captured values are inserted as they are, without
  // being translated themselves.
  for (const auto& t : templates(code)) {
    auto slots = match_template(t, text);
    if (!slots) continue;
    // Slots exist for every index up to the highest captured one; those not
    // captured are empty.
    const uint64_t limit = slots->empty() ? 0 : slots->rbegin()->first;
    static const std::string kEmpty;
    const auto translated = parse_text_placeholders(t.translation);
    return fill_with(t.translation, translated, [&](uint64_t index) -> const std::string* {
      // If only index 2 was captured, a translation with "{0} {2} {3}" gets an empty string for 0
      // and the value for 2, while "{3}" stays as written.
      if (index > limit) return nullptr;
      const auto slot = slots->find(index);
      return slot == slots->end() ? &kEmpty : &slot->second;
    });
  }
  return std::string(text);
}

// The span points into this translator and is valid only as long as it lives. An unknown code
// gives an empty one.
std::span<const Translator::Template> Translator::templates(std::string_view code) const {
  const auto it = templates_.find(code);
  if (it == templates_.end()) return {};
  return it->second;
}

// Built on first use. The catalogs and the system language are fixed from then on for the
// functions below, which all forward to this instance.
const Translator& ui_translator() {
  static const Translator translator(ui_translation_catalogs(), system_ui_language());
  return translator;
}

std::string resolve_ui_language(std::string_view setting) {
  return ui_translator().resolve_ui_language(setting);
}
std::string translate_ui_text(std::string_view setting, std::string_view source) {
  return ui_translator().translate_ui_text(setting, source);
}
std::string translate_and_fill(std::string_view setting, std::string_view source,
                               std::span<const std::string> args) {
  return ui_translator().translate_and_fill(setting, source, args);
}
std::string translate_dynamic_text(std::string_view setting, std::string_view text) {
  return ui_translator().translate_dynamic_text(setting, text);
}

}  // namespace korva::desktop
