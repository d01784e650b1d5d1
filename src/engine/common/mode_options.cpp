/*
 * Gets the ticket text from either form of send target, without resolving anything itself.
 */
#include "engine/common/mode_options.hpp"

namespace korva::engine::common {

std::string send_target_ticket(const SendTarget& target) {
  if (const auto* t = std::get_if<TicketTarget>(&target)) return t->ticket;
  return std::get<RoomTarget>(target).resolved_ticket.value_or(std::string());
}

}  // namespace korva::engine::common
