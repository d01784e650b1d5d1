#pragma once

// The send page: list rows, counters and size summaries, the chosen target
// and whether the send button can be used.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/base/refresh/file_facts.hpp"
#include "desktop/base/refresh/image_source.hpp"
#include "desktop/base/refresh/inputs.hpp"
#include "desktop/base/refresh/rows.hpp"
#include "desktop/base/refresh/texts.hpp"

namespace korva::desktop::refresh {

// One SendItemRow per file, folder and text entry, `id` counting every entry
// (clipboard images get no row).
std::vector<SendItemRow> build_send_list_rows(const Tr& tr, std::span<const SendEntry> list,
                                              FileFactsCache& facts, ImageSource& images,
                                              FileFactsCache::Clock::time_point now);

struct SendListState {
  uint64_t image_count = 0;
  uint64_t item_count = 0;
  uint64_t file_count = 0;  // the files added, those below the folders among them
  uint64_t folder_count = 0;
  std::string size_summary;
  std::vector<ClipboardImageRow> image_rows;
  std::vector<SendItemRow> rows;
  std::string added_summary;
};
SendListState build_send_list_state(const Tr& tr, std::span<const SendEntry> list,
                                    FileFactsCache& facts, ImageSource& images,
                                    FileFactsCache::Clock::time_point now);

struct SendTargetInput {
  std::string_view send_text;
  std::string_view selected_target_key;
  const std::map<std::string, FavoriteTarget, std::less<>>* favorites = nullptr;
  std::span<const NearbyTarget> nearby;  // in key order
  const JobInputs* jobs = nullptr;
  const ChildInputs* children = nullptr;
};
struct SendTargetState {
  std::string active_pairing_text;
  std::string target_label;
  bool pairing_ready = false;
  // The chosen device can take a send now (online favourite, reachable
  // nearby device, ready pairing with its input open).
  bool target_ready = false;
  bool send_ready = false;
};
SendTargetState build_send_target_state(const Tr& tr, const SendTargetInput& in,
                                        std::span<const SendEntry> list, FileFactsCache& facts,
                                        FileFactsCache::Clock::time_point now);

}  // namespace korva::desktop::refresh
