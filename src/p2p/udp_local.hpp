#pragma once

// Which of our addresses a datagram came to, so the answer leaves from it. A
// socket bound to the unspecified address otherwise answers from the address
// the route prefers, and on a host with several addresses that need not be
// the one that was asked: a NAT or firewall in front of the asker drops such
// an answer as coming from a stranger.

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <optional>

namespace korva::p2p::udp_local {

// One of our addresses: IPv4 ones are plain, also on a dual-stack socket.
struct LocalAddr {
  boost::asio::ip::address address;
  // The interface it came in on; a link-local IPv6 address needs it to leave.
  unsigned ifindex = 0;
  bool operator==(const LocalAddr&) const = default;
};

// Control space the arrival address takes in a received message, and the
// source address in a sent one.
inline constexpr size_t kControlSpace = CMSG_SPACE(sizeof(in6_pktinfo));

// Asks the kernel to report each datagram's destination address; `v6` when
// the socket is an IPv6 one (dual-stack or not). False when it refuses.
bool report_arrival(int fd, bool v6);

// The address a received datagram was sent to, read from its control
// messages; none when not reported, or when it was no unicast address of ours.
std::optional<LocalAddr> arrival(const msghdr& msg);

// Adds a control message to `msg` that makes it leave from `from`, after
// those already there (msg_controllen bytes of a buffer of `capacity` bytes
// at msg_control). `v6` as for report_arrival. False when it does not fit or
// the socket cannot send from an address of that family.
bool leave_from(msghdr& msg, size_t capacity, const LocalAddr& from, bool v6);

// Whether the address is still one of this host's (a send from one that went
// away fails, with EINVAL or ENETUNREACH).
bool is_ours(const LocalAddr& addr);

}  // namespace korva::p2p::udp_local
