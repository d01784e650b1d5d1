#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "desktop/state/favorites.hpp"
#include "desktop/state/history_file.hpp"

namespace korva::desktop {

// Items for an entry that kept only its item names (older entries).
std::vector<HistoryItem> history_items_from_names(const HistoryRecord& record);

// One item a receive child reported: its path relative to the receive folder.
struct ReceivedItem {
  std::string path;
  std::string saved_kind;      // the kind of the saved-item line, or empty
  std::string requested_kind;  // the kind the request listed, or empty
};
std::vector<HistoryItem> history_items_from_received(std::span<const ReceivedItem> items,
                                                     std::string_view receive_folder);

// Whether `a` is listed before `b`: the larger number in `latest` first
// (missing counts 0); equal numbers keep their order under a stable sort.
bool order_keys_by_latest(const std::string& a, const std::string& b,
                          const std::map<std::string, uint64_t>& latest);

// A favourite with a current ticket first; then by lower-cased alias.
bool order_favorite_rows(const FavoriteDevice& a, const FavoriteDevice& b);

// Adds name -> (item count, total bytes) from one folder summary object.
void parse_folder_summary(const Json& object,
                          std::map<std::string, std::pair<uint64_t, uint64_t>>& folders);

}  // namespace korva::desktop
