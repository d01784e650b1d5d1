/*
 * Converts settings between the text of the file and typed values, and finds a setting by its file
 * key. Loading goes from from_entries to set_text, which stores each text unparsed in its member,
 * or in `other` for an unknown key. The parse_setting overloads run only when a value is read, and
 * entries() merges both stores again for writing.
 */
#include "desktop/base/settings/settings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/error.hpp"
#include "core/number.hpp"
#include "core/utf8.hpp"
#include "desktop/base/i18n/translate.hpp"

namespace korva::desktop {

namespace {

// Each enum's words in the order of its values.
constexpr std::array<std::string_view, 2> kCloseActionWords = {"tray", "exit"};
constexpr std::array<std::string_view, 3> kThemeWords = {"system", "light", "dark"};
// The position in the table is the enum's value: "rose" at index 2 reads as Accent::rose. A word
// added or moved here without the same change in the enum would turn stored choices into other
// colours.
constexpr std::array<std::string_view, 10> kAccentWords = {
    "teal", "blue", "rose", "pine", "bean", "slate", "purple", "orange", "coffee", "mustard"};
constexpr std::array<std::string_view, 9> kLanguageWords = {"system", "zh-CN", "en", "fr", "it",
                                                            "ja",     "es",    "de", "ko"};

template <class E, size_t N>
std::optional<E> enum_of_word(const std::array<std::string_view, N>& words, std::string_view text) {
  const auto it = std::find(words.begin(), words.end(), text);
  if (it == words.end()) return std::nullopt;
  return static_cast<E>(it - words.begin());
}

// at() throws std::out_of_range for a value beyond the table, so an enum value added without its
// word fails here.
template <class E, size_t N>
std::string word_of_enum(const std::array<std::string_view, N>& words, E value) {
  return std::string(words.at(static_cast<size_t>(value)));
}

// Takes digits whose sign the caller has already removed. The number is built in 64 bits and then
// held against T's range, so for int32_t the digits 2147483648 pass when negative and are refused
// when positive.
template <class T>
std::optional<T> parse_digits(std::string_view digits, bool negative) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // from_chars would accept a minus sign itself; this check refuses the second sign of "--5".
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The digits carry no sign, so the value is not negative here and negating it cannot overflow.
  if (negative) value = -value;
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    return std::nullopt;
  }
  return static_cast<T>(value);
}

// Generated for each row: the member a file key names.
template <class F>
bool with_member(Settings& s, std::string_view key, F&& f) {
// Each row becomes one comparison that hands its member to `f` and returns. Members have different
// Setting types, so `f` must be a generic callable.
#define KORVA_SETTING_FIND(member, file_key, type, fallback, rule) \
  if (key == file_key) {                                           \
    f(s.member);                                                   \
    return true;                                                   \
  }
  KORVA_SETTINGS(KORVA_SETTING_FIND)
#undef KORVA_SETTING_FIND
  return false;
}

}  // namespace

bool is_startup_delay(const int64_t& value) { return value >= 0 && value <= 120; }
bool is_tries(const uint32_t& value) { return value >= 1; }
bool is_observe_secs(const uint64_t& value) { return value <= 540; }

// In these overloads the pointer only selects the type to parse; callers pass null and it is never
// read.
std::optional<std::string> parse_setting(std::string_view text, const std::string*) {
  return std::string(text);
}

std::optional<bool> parse_setting(std::string_view text, const bool*) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::optional<uint16_t> parse_setting(std::string_view text, const uint16_t*) {
  // parse_unsigned reports bad text by throwing Error. Turned into none here, it makes
  // Setting::get() fall back to the row's default.
  try {
    return parse_unsigned<uint16_t>(text);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<int32_t> parse_setting(std::string_view text, const int32_t*) {
  return parse_window_i32(text);
}

std::optional<uint32_t> parse_setting(std::string_view text, const uint32_t*) {
  return parse_window_u32(text);
}

// Accepts one optional sign and digits that fill the rest of the text. Reading the magnitude as
// unsigned makes from_chars refuse a second minus sign.
std::optional<int64_t> parse_setting(std::string_view text, const int64_t*) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The limit holds for both signs, so the cast and the negation below cannot overflow.
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  const auto value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

std::optional<uint64_t> parse_setting(std::string_view text, const uint64_t*) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint64_t value = 0;
  // A number beyond 64 bits sets `ec`, and trailing characters, as in "8s", leave `end` short of
  // the text's end; both give none.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<CloseAction> parse_setting(std::string_view text, const CloseAction*) {
  return enum_of_word<CloseAction>(kCloseActionWords, text);
}

std::optional<Theme> parse_setting(std::string_view text, const Theme*) {
  return enum_of_word<Theme>(kThemeWords, text);
}

std::optional<Accent> parse_setting(std::string_view text, const Accent*) {
  return enum_of_word<Accent>(kAccentWords, text);
}

std::optional<Language> parse_setting(std::string_view text, const Language*) {
  // The table is searched for the normalised code, not for the text as stored.
  return enum_of_word<Language>(kLanguageWords, normalize_language_setting(text));
}

std::string format_setting(const std::string& value) { return value; }
std::string format_setting(bool value) { return value ? "true" : "false"; }
std::string format_setting(CloseAction value) { return word_of_enum(kCloseActionWords, value); }
std::string format_setting(Theme value) { return word_of_enum(kThemeWords, value); }
std::string format_setting(Accent value) { return word_of_enum(kAccentWords, value); }
std::string format_setting(Language value) { return word_of_enum(kLanguageWords, value); }

std::optional<int32_t> parse_window_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  return parse_digits<int32_t>(text, negative);
}

std::optional<uint32_t> parse_window_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits<uint32_t>(text, false);
}

void Settings::set_text(std::string_view key, std::string text) {
  // The lambda runs only for a known key, so `text` has not been moved from when the branch for
  // unknown keys uses it.
  if (!with_member(*this, key, [&](auto& setting) { setting.set_text(std::move(text)); })) {
    other.insert_or_assign(std::string(key), std::move(text));
  }
}

std::optional<std::string> Settings::text_of(std::string_view key) const {
  std::optional<std::string> out;
  // with_member takes a non-const Settings; the cast changes nothing because the lambda sees the
  // member as const. A known key without text gives none, and `other` is not searched for it.
  const bool known = with_member(const_cast<Settings&>(*this), key, [&](const auto& setting) {
    if (setting.present()) out = setting.text();
  });
  if (!known) {
    if (const auto it = other.find(key); it != other.end()) out = it->second;
  }
  return out;
}

SettingEntries Settings::entries() const {
  // Starts from the unknown keys and lays the present members over them. A missing setting is left
  // out, not written with its default.
  SettingEntries out = other;
#define KORVA_SETTING_ENTRY(member, file_key, type, fallback, rule) \
  if (member.present()) out.insert_or_assign(std::string(file_key), member.text());
  KORVA_SETTINGS(KORVA_SETTING_ENTRY)
#undef KORVA_SETTING_ENTRY
  return out;
}

// Texts are stored without a check. "tries" with the text "0" fails is_tries, so get() gives 4,
// yet entries() still returns "0".
Settings Settings::from_entries(const SettingEntries& entries) {
  Settings s;
  for (const auto& [key, text] : entries) s.set_text(key, text);
  return s;
}

std::optional<std::string> rendezvous_address(std::string_view setting) {
  const std::string_view url = trim_unicode_whitespace(setting);
  if (url.empty()) return std::nullopt;
  return std::string(url);
}

std::string receive_folder_path(std::string_view setting,
                                const std::filesystem::path& app_data_dir) {
  const std::filesystem::path folder{std::string(setting)};
  // These cases return the setting unchanged. Blank must be caught before the join, since joining
  // an empty folder would name the app data folder itself.
  if (folder.is_absolute() || app_data_dir.empty() || trim_unicode_whitespace(setting).empty()) {
    return std::string(setting);
  }
  return path_to_utf8(app_data_dir / folder);
}

}  // namespace korva::desktop
