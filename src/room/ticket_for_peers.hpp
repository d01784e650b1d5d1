#pragma once

// The ticket a receiver gives out (printed, in rooms, in its identity
// record). A machine may list hundreds of interface addresses; the ticket
// carries a bounded choice of them, so it still fits the rendezvous
// service's records and a dialling peer does not try them all.

#include <cstddef>
#include <string>

#include "p2p/addr.hpp"
#include "p2p/ticket.hpp"

namespace korva::room {

// Direct addresses a ticket carries at most.
inline constexpr size_t kMaxTicketDirectAddrs = 24;
// A peer dials every one of them.
static_assert(kMaxTicketDirectAddrs <= p2p::kMaxDialAddrs);

// `addr` with its relays and other kinds kept, and of its direct addresses
// those most widely reachable first (public, then private and unique-local,
// then IPv4 link-local), then one loopback address per family (any reaches
// the same host), then IPv6 link-local and reserved ranges (p2p::reach_of),
// at most kMaxTicketDirectAddrs in all.
p2p::EndpointAddr address_for_peers(const p2p::EndpointAddr& addr);

// encode_ticket of address_for_peers.
std::string ticket_for_peers(const p2p::EndpointAddr& addr);

}  // namespace korva::room
