#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korva::desktop {

// Letters upper-cased, everything but A-Z and 0-9 dropped.
std::string normalize_typed_code(std::string_view text);

// What a pairing-code field keeps: the first 8 characters of the normal form.
std::string filter_pairing_code(std::string_view text);
// A pairing code is 6 to 8 letters or digits once normalised.
bool is_pairing_code_input(std::string_view text);
std::string filter_identity_code(std::string_view text);
// An identity code is exactly 10 letters or digits once normalised.
bool is_identity_code_input(std::string_view text);

// A value a child reads as an option's argument or a positional: never
// empty, never starting with "-" (it would be read as an option), no NUL
// or line break.
bool is_safe_child_arg(std::string_view value);

// A relay server address: http or https with a host, no white space, no
// fragment, no user name or password (the list is stored and handed to
// children as it is). The canonical text, or none.
std::optional<std::string> checked_relay_url(std::string_view text);
bool url_has_credentials(std::string_view text);

// Why received files cannot go into `folder` (a message source text with
// the path as {0}), or empty when they can.
std::string_view receive_folder_problem(const std::filesystem::path& folder);

}  // namespace korva::desktop

namespace korva::desktop {

// A favourite's name: the first 20 user-perceived characters (a base
// character with its combining marks, joiners and modifiers counts once).
std::string clamp_favorite_name(std::string_view text);
// Trimmed, 1 to 20 user-perceived characters, no control character.
bool is_valid_favorite_name(std::string_view text);
// User-perceived characters, counted as the favourite name rule counts them.
size_t count_user_characters(std::string_view text);

}  // namespace korva::desktop
