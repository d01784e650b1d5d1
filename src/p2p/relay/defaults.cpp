/*
 * Turns a semicolon-separated string into relay URLs. The built-in list goes through the same
 * parser as any other, so a bad entry in it throws when the defaults are asked for.
 */
#include "p2p/relay/defaults.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/build_config.hpp"
#include "core/error.hpp"

namespace korva::p2p::relay {

std::vector<RelayUrl> parse_relay_list(std::string_view list) {
  std::vector<RelayUrl> urls;
  while (!list.empty()) {
    const auto semi = list.find(';');
    auto entry = list.substr(0, semi);
    // npos marks the last entry, so the rest becomes empty and the loop ends; "a;;b" gives "a", ""
    // and "b".
    list = semi == std::string_view::npos ? std::string_view{} : list.substr(semi + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry.empty()) continue;
    auto url = RelayUrl::try_parse(entry);
    const auto scheme = url ? url->scheme() : std::string();
    if (!url || url->host().empty() ||
        (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss")) {
      throw Error(fmt::format("invalid relay URL in the relay list: {}", entry));
    }
    // Keeps the order of first appearance; the linear search suits short lists.
    if (std::find(urls.begin(), urls.end(), *url) == urls.end()) urls.push_back(*url);
  }
  return urls;
}

std::vector<RelayUrl> default_relay_urls() { return parse_relay_list(build::default_relays); }

}  // namespace korva::p2p::relay
