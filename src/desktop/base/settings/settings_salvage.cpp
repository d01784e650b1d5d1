#include "desktop/base/settings/settings_salvage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/utf8.hpp"
#include "desktop/base/settings/settings_file.hpp"

namespace korva::desktop {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_of_length(std::string_view text, size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), is_hex_digit);
}

// The longest run at the start of `text` of characters that pass `keep`.
template <class Keep>
std::string_view leading_run(std::string_view text, Keep keep) {
  size_t n = 0;
  while (n < text.size() && keep(text[n])) ++n;
  return text.substr(0, n);
}

// One value found in the text: the bytes after "key=" up to the line's end,
// and whether a line feed ends it (a value at the end of the text may be cut).
struct FoundValue {
  std::string_view raw;
  bool ended = false;
};

// Every value of `key`, in file order. A key counts where it begins the text
// or follows anything but a letter or digit (junk may stand before it on its
// line); the writer escapes every "=" inside a value, so no value holds one.
template <class Visit>
void for_each_value(std::string_view text, std::string_view key, Visit visit) {
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    if (at > 0 && is_ascii_alnum(text[at - 1])) continue;
    size_t pos = at + key.size();
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos >= text.size() || text[pos] != '=') continue;
    ++pos;
    const size_t end = text.find('\n', pos);
    const std::string_view rest = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    visit(FoundValue{rest, end != std::string_view::npos});
  }
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// A hexadecimal key of exactly `length` digits at the start of the value.
std::optional<std::string> hex_key_of(const FoundValue& found, size_t length) {
  const std::string_view run = leading_run(trim_blanks(found.raw), is_hex_digit);
  if (run.size() != length) return std::nullopt;
  return std::string(run);
}

std::optional<std::string> code_of(const FoundValue& found) {
  const std::string_view run = leading_run(trim_blanks(found.raw), is_ascii_alnum);
  if (!is_identity_code(run)) return std::nullopt;
  return std::string(run);
}

// A folder path whose line was written whole: a cut one would name another folder.
std::optional<std::string> folder_of(const FoundValue& found) {
  if (!found.ended) return std::nullopt;
  const std::string value = unescape_settings_value(trim_blanks(found.raw));
  if (value.empty() || !is_valid_utf8(value)) return std::nullopt;
  const bool control = std::any_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (control) return std::nullopt;
  return value;
}

// Where the object that opens at `open` closes; none when the text ends first.
std::optional<size_t> object_end(std::string_view json, size_t open) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = open; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i;
    }
  }
  return std::nullopt;
}

// The whole favourite objects of a stored array, however it ends.
void add_favorites_of(std::string_view json, FavoriteMap& favorites) {
  const FavoriteMap whole = parse_favorite_devices(json);
  if (!whole.empty()) {
    for (const auto& [id, device] : whole) favorites.insert_or_assign(id, device);
    return;
  }
  size_t at = json.find('{');
  while (at != std::string_view::npos) {
    const auto end = object_end(json, at);
    if (!end) return;
    const Json element = Json::parse(json.substr(at, *end - at + 1), nullptr, false);
    if (auto device = element.is_discarded() ? std::nullopt : parse_favorite_device(element)) {
      favorites.insert_or_assign(device->endpoint_id, std::move(*device));
      at = json.find('{', *end + 1);
    } else {
      at = json.find('{', at + 1);
    }
  }
}

void keep_last(std::optional<std::string>& slot, std::optional<std::string> value) {
  if (value) slot = std::move(value);
}

}  // namespace

bool is_endpoint_secret_text(std::string_view text) { return is_hex_of_length(text, 64); }
bool is_identity_token_text(std::string_view text) { return is_hex_of_length(text, 48); }

SettingsSalvage salvage_settings_text(std::string_view text) {
  SettingsSalvage out;
  for_each_value(text, setting_rows::remote_receive_secret::key, [&](const FoundValue& v) {
    keep_last(out.remote_receive_secret, hex_key_of(v, 64));
  });
  for_each_value(text, setting_rows::remote_receive_token::key, [&](const FoundValue& v) {
    keep_last(out.remote_receive_token, hex_key_of(v, 48));
  });
  for_each_value(text, setting_rows::remote_receive_code::key,
                 [&](const FoundValue& v) { keep_last(out.remote_receive_code, code_of(v)); });
  for_each_value(text, setting_rows::recv_out::key,
                 [&](const FoundValue& v) { keep_last(out.recv_out, folder_of(v)); });
  for_each_value(text, setting_rows::favorite_devices::key, [&](const FoundValue& v) {
    add_favorites_of(unescape_settings_value(trim_blanks(v.raw)), out.favorites);
  });
  return out;
}

SettingsSalvage salvage_settings_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(kSettingsSalvageLimit, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return salvage_settings_text(text);
}

void apply_settings_salvage(Settings& s, const SettingsSalvage& salvage) {
  const auto repair = [](auto& setting, bool whole, const std::optional<std::string>& found) {
    if (whole) return;
    if (found) {
      setting.set_text(*found);
    } else {
      setting.erase();
    }
  };
  repair(s.remote_receive_secret, is_endpoint_secret_text(s.remote_receive_secret.text()),
         salvage.remote_receive_secret);
  // An empty token is whole: the identity service has not issued one yet.
  repair(s.remote_receive_token,
         is_identity_token_text(s.remote_receive_token.text()) ||
             (s.remote_receive_token.present() && s.remote_receive_token.text().empty() &&
              !salvage.remote_receive_token),
         salvage.remote_receive_token);
  if (!is_identity_code(clean_identity_code(s.remote_receive_code.text())) &&
      salvage.remote_receive_code) {
    s.remote_receive_code.set_text(*salvage.remote_receive_code);
  }
  if (s.recv_out.text().empty() && salvage.recv_out) s.recv_out.set_text(*salvage.recv_out);

  FavoriteMap favorites = parse_favorite_devices(s.favorite_devices.text());
  const size_t read = favorites.size();
  for (const auto& [id, device] : salvage.favorites) favorites.try_emplace(id, device);
  if (favorites.size() != read) s.favorite_devices.set_text(format_favorite_devices(favorites));
}

}  // namespace korva::desktop
