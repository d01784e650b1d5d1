#pragma once

// The send page's device lists and the pending-request list.

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/base/files/paths.hpp"
#include "desktop/base/i18n/message.hpp"
#include "desktop/base/refresh/inputs.hpp"
#include "desktop/base/refresh/rows.hpp"
#include "desktop/base/refresh/texts.hpp"

namespace korva::desktop::refresh {

using FavoriteTargets = std::map<std::string, FavoriteTarget, std::less<>>;

struct DeviceListInput {
  const FavoriteTargets* favorites = nullptr;  // by endpoint id
  std::span<const NearbyTarget> nearby;        // in key order
  // Endpoint ids of the remote devices waiting for a name.
  const std::set<std::string>* remote_candidate_ids = nullptr;
  const JobInputs* jobs = nullptr;
  const ChildInputs* children = nullptr;
  std::string_view selected_target_key;
};

struct DeviceListState {
  bool send_pairing_creating = false;
  std::vector<DeviceRow> nearby;
  std::vector<DeviceRow> favorites;
  std::vector<DeviceRow> online_favorites;
  std::vector<DeviceRow> offline_favorites;
};
DeviceListState build_device_lists(const Tr& tr, const DeviceListInput& in);

DeviceRow favorite_device_row(const Tr& tr, const FavoriteTarget& f,
                              std::string_view selected_target_key);
DeviceRow nearby_device_row(const Tr& tr, const NearbyTarget& t, const DeviceListInput& in);

// The lifecycle-log lines for what the device panel's nearby list gained and
// lost since `listed`, which then holds the keys of `rows`.
std::vector<std::string> nearby_list_changes(std::set<std::string, std::less<>>& listed,
                                             std::span<const DeviceRow> rows);

// "文本 {0} 字节  ·  图片 {1} 张  ·  文件夹 {2} 个  ·  文件 {3} 个  ·  共 {4}".
// What a request's summary counts of its items, read in place.
RequestItemCounts request_item_counts(std::span<const RequestItem> items);
std::string request_summary(const Tr& tr, const RequestInput& request);

// Pairing-code receives (sorted by key), then the requests not being
// accepted, in order.
std::vector<PendingRequestRow> build_pending_rows(
    const Tr& tr, const std::map<std::string, Message, std::less<>>& pairing_receives,
    std::span<const RequestInput> requests, const JobInputs& jobs);

// The first request that still waits for the user's answer, or null.
const RequestInput* request_to_show(std::span<const RequestInput> requests);

}  // namespace korva::desktop::refresh
