#pragma once

#include <string_view>
#include <vector>

#include "p2p/addr.hpp"

namespace korva::p2p::relay {

// The relays built in with the CMake list KORVA_DEFAULT_RELAYS. Empty unless
// the builder set it; an empty list means "default relays" uses no relay at all.
std::vector<RelayUrl> default_relay_urls();

// Parses a semicolon-separated list of relay URLs (blanks around entries and
// empty entries are skipped, duplicates dropped). Throws korva::Error naming
// the first entry that is not an http(s) or ws(s) URL with a host.
std::vector<RelayUrl> parse_relay_list(std::string_view list);

}  // namespace korva::p2p::relay
