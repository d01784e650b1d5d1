/*
 * Walks the map in key order, matching the target's name rather than its key, and returns a
 * pointer into the map.
 */
#include "desktop/base/records/send_list.hpp"

namespace korva::desktop {

const SendTarget* find_device_with_route(const SendTargetMap& targets, std::string_view name) {
  for (const auto& [key, target] : targets) {
    (void)key;
    if (target.name == name && (target.ticket || target.host_job_key)) return &target;
  }
  return nullptr;
}

}  // namespace korva::desktop
