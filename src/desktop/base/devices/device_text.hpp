#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva::desktop {

// The name a peer is shown under: trimmed and cut to 64 characters; blank or
// an old default name gives "设备 " and the first 6 characters of its id.
std::string display_device_name(std::string_view name, std::string_view device_id);

// A text a peer chose (its device name, a file name it sent), made safe to
// show beside our own words: the controls that embed, override or isolate
// direction are shown escaped ("\u{202e}", core/escaped_path), so a name
// cannot reverse what follows it or hide its real extension; a text with
// right-to-left content is then wrapped in a first-strong isolate (U+2068 ...
// U+2069), so it cannot reorder the sentence around it. Any other text comes
// back unchanged.
std::string isolated_peer_text(std::string_view text);
// Whether isolated_peer_text changes the text.
bool needs_isolation(std::string_view text);

// One of our own sentences with peer-given names inside (a status line, a
// notice, an error, a notification): every direction control is shown escaped
// except the isolates isolated_peer_text puts around a name, so a name that
// came in raw cannot reorder the words around it.
std::string shown_sentence(std::string_view text);
// Whether shown_sentence changes the text.
bool has_stray_direction_controls(std::string_view text);

// A name the user may give this device or a favourite: 1 to 64 characters
// after trimming, no control characters (C0, DEL, C1).
bool is_valid_display_name(std::string_view text);

// "KORVALINE_BYE2" TAB id: the leaving device's id, unless it is our own.
std::optional<std::string> parse_lan_bye(std::string_view datagram, std::string_view own_id);
// The datagram a device sends when it leaves the local network.
std::string format_lan_bye(std::string_view device_id);

}  // namespace korva::desktop
