/*
 * Turns the text of the settings file into a Settings record and back, and deals with files that
 * are damaged on disk. Reading goes from raw bytes through checks that set the damaged flag, then
 * each line is split and unescaped into entries; writing escapes the entries into one text that
 * replaces the file atomically. Relay addresses are also brought to one canonical text here. No
 * state is kept between calls, so a caller that wants to keep a damaged file must run
 * move_damaged_settings_aside before write_ui_settings_file.
 */
#include "desktop/base/settings/settings_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/text_lines.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "desktop/base/files/private_file.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/base/util/unique_id.hpp"

namespace korva::desktop {

namespace fs = std::filesystem;

namespace {

// Length of the UTF-8 sequence led by `c` (1 for a stray byte).
size_t utf8_length(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  // F5 to FF also pass this test and count as stray bytes, as do 80 to C1, which fall through to
  // the last return.
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

// Takes one leading "+", so "+041" gives 0x41. An empty text or any character that is no
// hexadecimal digit gives none. There is no overflow check: the caller passes at most four
// characters, which stay within 0xFFFF.
std::optional<uint32_t> parse_hex(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + d;
  }
  return value;
}

// Whether a line of the file is neither blank, a comment nor a setting.
bool is_junk_line(std::string_view line) {
  // Tested before the comment check, so a comment line with invalid bytes is junk too.
  if (!is_valid_utf8(line)) return true;
  const std::string_view trimmed = trim_unicode_whitespace(line);
  if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '!') return false;
  // The same two separators parse_settings_line accepts, so a line it could not split is the one
  // reported here.
  return line.find_first_of("=:") == std::string_view::npos;
}

}  // namespace

std::string escape_settings_value(std::string_view text) {
  std::string out(text);
  // Backslashes go first: doubled later, they would also double the ones the next replacements
  // add, and a line feed would read back as a backslash and an "n".
  replace_all(out, "\\", "\\\\");
  replace_all(out, "\n", "\\n");
  replace_all(out, "\r", "\\r");
  replace_all(out, "=", "\\=");
  return out;
}

std::string unescape_settings_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= text.size()) break;  // a lone backslash at the end is dropped
    const char e = text[i];
    if (e == 'n') {
      out.push_back('\n');
      ++i;
    } else if (e == 'r') {
      out.push_back('\r');
      ++i;
    } else if (e == 't') {
      out.push_back('\t');
      ++i;
    } else if (e == 'u') {
      ++i;
      // Up to four characters (not bytes) are consumed whatever they hold.
      size_t end = i;
      bool ascii = true;
      for (int n = 0; n < 4 && end < text.size(); ++n) {
        const auto lead = static_cast<unsigned char>(text[end]);
        if (lead >= 0x80) ascii = false;
        end = std::min(text.size(), end + utf8_length(lead));
      }
      const auto value = ascii ? parse_hex(text.substr(i, end - i)) : std::nullopt;
      // Surrogates (D800 to DFFF) have no UTF-8 form, so such an escape adds nothing to the
      // output, like one that is no number; its characters are consumed all the same.
      if (value && (*value < 0xD800 || (*value > 0xDFFF && *value <= 0x10FFFF))) {
        append_utf8(out, static_cast<char32_t>(*value));
      }
      i = end;
    } else {
      // Any other escaped character stands for itself, which undoes "\\" and "\=". It is copied
      // with its whole UTF-8 sequence, cut to what the text still holds.
      const size_t len = std::min(text.size() - i, utf8_length(static_cast<unsigned char>(e)));
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_settings_line(std::string_view line) {
  const std::string_view trimmed = trim_unicode_whitespace(line);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == '#' || trimmed.front() == '!') return std::nullopt;
  size_t sep = line.find('=');
  // A colon separates only when the line has no "=" at all: "a:b=c" has the key "a:b".
  if (sep == std::string_view::npos) sep = line.find(':');
  if (sep == std::string_view::npos) return std::nullopt;
  // Trimming comes before unescaping, so a line feed written as "\n" at the edge of a value is
  // still two plain characters and survives.
  return std::pair{unescape_settings_value(trim_unicode_whitespace(line.substr(0, sep))),
                   unescape_settings_value(trim_unicode_whitespace(line.substr(sep + 1)))};
}

SettingEntries parse_settings_text(std::string_view text) {
  SettingEntries settings;
  for_each_line(text, [&](std::string_view line) {
    if (auto kv = parse_settings_line(line)) settings[kv->first] = std::move(kv->second);
  });
  return settings;
}

std::string format_settings_text(const SettingEntries& settings) {
  // The header line makes even an empty record a text that is not empty and ends in a line feed,
  // as read_ui_settings_file_checked expects of an undamaged file.
  std::string out(kSettingsHeader);
  out.push_back('\n');
  for (const auto& [key, value] : settings) {
    out += escape_settings_value(key);
    out.push_back('=');
    out += escape_settings_value(value);
    out.push_back('\n');
  }
  return out;
}

SettingsFileRead read_ui_settings_file_checked(const fs::path& app_data_dir) {
  SettingsFileRead read;
  const fs::path path = app_data_dir / kSettingsFileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file or folder is an ordinary first start; any other failure, such as denied
    // access, means there is a file that could not be read.
    read.damaged = errno != ENOENT && errno != ENOTDIR;
    return read;
  }
  // One byte past the limit tells a file that is too large.
  std::string text(kSettingsReadLimit + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file. On an error the bytes read so far are still parsed, but the
      // result is marked damaged.
      read.damaged = n < 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  if (text.size() > kSettingsReadLimit) {
    read.damaged = true;
    // Half of it at most, so the file written from it (with the defaults
    // added) is read whole at the next start.
    text.resize(kSettingsReadLimit / 2);
    // The cut may fall inside a line, so the text is shortened to just after its last line feed;
    // without one nothing is kept.
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  }
  // Written files are never empty and always end in a line feed.
  if (text.empty() || text.back() != '\n') read.damaged = true;
  // The flag is only ever raised here: once set by an earlier check or line, it stays set.
  for_each_line(text, [&](std::string_view line) { read.damaged = read.damaged || is_junk_line(line); });
  // A damaged line must not cost the endpoint secret or the identity code.
  read.settings = Settings::from_entries(parse_settings_text(blank_invalid_utf8_lines(text)));
  return read;
}

Settings read_ui_settings_file(const fs::path& app_data_dir) {
  return read_ui_settings_file_checked(app_data_dir).settings;
}

namespace {

// "<YYYYMMDD-HHMMSS>" or "<YYYYMMDD-HHMMSS>-<n>" after the copies' prefix,
// as (time, n); none for any other name.
std::optional<std::pair<std::string, int>> damaged_copy_order(std::string_view name) {
  const std::string prefix = std::string(kSettingsFileName) + ".bad-";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  constexpr size_t kStamp = 15;  // YYYYMMDD-HHMMSS
  // The length is tested first, so the fixed positions after it are within the name.
  if (name.size() < kStamp || name[8] != '-' || !digits(name.substr(0, 8)) ||
      !digits(name.substr(9, 6))) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(kStamp);
  // The first copy of a given second has no number and counts as 0, before "-1".
  if (rest.empty()) return std::pair{std::string(name), 0};
  // At most two digits, which covers the highest suffix move_damaged_settings_aside gives, "-99",
  // and keeps std::stoi in range.
  if (rest.size() > 3 || rest[0] != '-' || !digits(rest.substr(1))) return std::nullopt;
  return std::pair{std::string(name.substr(0, kStamp)), std::stoi(std::string(rest.substr(1)))};
}

// A file damaged at every start would otherwise leave a copy per start.
void remove_older_damaged_copies(const fs::path& app_data_dir) {
  std::vector<std::pair<std::pair<std::string, int>, fs::path>> copies;
  std::error_code ec;
  // An error ends the walk; the copies found until then are still sorted and pruned.
  for (fs::directory_iterator it(app_data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    if (auto order = damaged_copy_order(it->path().filename().string())) {
      copies.emplace_back(std::move(*order), it->path());
    }
  }
  if (copies.size() <= kKeptDamagedSettingsCopies) return;
  // Newest first. The stamps have a fixed width, so comparing them as text orders them by time;
  // within one second the numbers decide, which puts 10 after 9, as a text comparison would not.
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // With 7 copies and 5 to keep, the entries at 5 and 6, the two oldest, are removed. A failed
  // removal is ignored.
  for (size_t i = kKeptDamagedSettingsCopies; i < copies.size(); ++i) {
    std::error_code rec;
    fs::remove(copies[i].second, rec);
  }
}

}  // namespace

std::optional<fs::path> move_damaged_settings_aside(const fs::path& app_data_dir) {
  const fs::path from = app_data_dir / kSettingsFileName;
  // The time is taken once, so all tries share one stamp and differ only in the suffix.
  const std::string base = std::string(kSettingsFileName) + ".bad-" + file_timestamp();
  for (int n = 0; n < 100; ++n) {
    const fs::path to = app_data_dir / (n == 0 ? base : base + "-" + std::to_string(n));
    // Never over an earlier copy.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      remove_older_damaged_copies(app_data_dir);
      return to;
    }
    // Only a name already taken is worth another try; any other error would meet the next name as
    // well.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::error_code write_ui_settings_file(const fs::path& app_data_dir, const Settings& settings) {
  // The folder error alone does not stop the write: an existing folder we
  // cannot chmod is still the right place.
  (void)ensure_private_dir(app_data_dir);
  return replace_file_atomically(app_data_dir / kSettingsFileName,
                                 format_settings_text(settings.entries()));
}

std::optional<std::string> canonical_relay_url(std::string_view text) {
  const auto url = Url::try_parse(text);
  if (!url) return std::nullopt;
  const std::string scheme = url->scheme();
  if ((scheme != "http" && scheme != "https") || url->host().empty() || url->fragment() ||
      !url->username().empty() || !url->password().empty()) {
    return std::nullopt;
  }
  // The URL's own text is returned, not the input, so normalize_relay_list can find duplicates by
  // comparing strings.
  return url->to_string();
}

std::vector<std::string> normalize_relay_list(std::string_view text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    line = trim_unicode_whitespace(line);
    if (line.empty()) return;
    if (auto canonical = canonical_relay_url(line)) {
      if (std::find(out.begin(), out.end(), *canonical) == out.end()) {
        out.push_back(std::move(*canonical));
      }
    }
  });
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Line feeds stand only between lines: an empty list gives an empty text, and the last line
    // has none after it.
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

void generate_device_id(Settings& settings) {
  if (!settings.device_id.present()) settings.device_id.set(new_unique_id());
}

}  // namespace korva::desktop
