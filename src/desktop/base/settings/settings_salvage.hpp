#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/base/devices/favorites.hpp"
#include "desktop/base/settings/settings.hpp"

namespace korva::desktop {

// A damaged settings file is searched this far for what it still holds.
inline constexpr size_t kSettingsSalvageLimit = 16 * 1024 * 1024;

// What a damaged settings file still tells of the values a device cannot make
// again: its identity (endpoint secret, token, code), its favourites and its
// receive folder. A value counts only when it is whole; it is found wherever
// its "key=" stands, also after junk on the same line or past invalid bytes.
// The last whole value of a key wins, as in the file.
struct SettingsSalvage {
  std::optional<std::string> remote_receive_secret;
  std::optional<std::string> remote_receive_token;
  std::optional<std::string> remote_receive_code;
  std::optional<std::string> recv_out;
  // Every whole favourite, also from an array cut short or broken by junk.
  FavoriteMap favorites;
};

SettingsSalvage salvage_settings_text(std::string_view text);
// The first kSettingsSalvageLimit bytes of the file; nothing when unreadable.
SettingsSalvage salvage_settings_file(const std::filesystem::path& path);

// Whether the text is a whole endpoint secret (64 hexadecimal digits) or
// identity token (48).
bool is_endpoint_secret_text(std::string_view text);
bool is_identity_token_text(std::string_view text);

// Puts what was salvaged into settings read from a damaged file where they
// hold no whole value of their own: the identity, the receive folder, and the
// favourites they lack. A secret or token that is not whole is dropped, so
// that the start-up rules make what is missing instead of handing a broken
// key to the receive service.
void apply_settings_salvage(Settings& settings, const SettingsSalvage& salvage);

}  // namespace korva::desktop
