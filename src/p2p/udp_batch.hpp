#pragma once

// Batched UDP receives: one recvmmsg fills several buffers, and with receive
// offload (UDP_GRO) each buffer may hold a run of datagrams of one size from
// one sender, the last possibly shorter. These helpers take such a buffer
// apart again, and tell when it arrived.

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>

namespace korva::p2p::udp_batch {

// The datagram size the kernel coalesced a read at (the UDP_GRO control
// message), or the read's whole length when it holds one datagram.
inline size_t gro_segment(const msghdr& msg, size_t len) {
  if (!msg.msg_control) return len;
  for (const cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm;
       cm = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(cm))) {
    if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO &&
        cm->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int g = 0;
      std::memcpy(&g, CMSG_DATA(cm), sizeof g);
      if (g > 0) return static_cast<size_t>(g);
    }
  }
  return len;
}

// Calls f(offset, length) for each datagram of a read of `len` bytes
// coalesced at `segment` bytes each; segment 0 means one datagram.
template <class F>
void for_each_datagram(size_t len, size_t segment, F&& f) {
  if (segment == 0 || segment >= len) {
    if (len > 0) f(size_t{0}, len);
    return;
  }
  for (size_t off = 0; off < len; off += segment) f(off, std::min(segment, len - off));
}

// The wall-clock time the kernel stamped a read with (SO_TIMESTAMPNS), if it did.
inline std::optional<timespec> wall_stamp(const msghdr& msg) {
  if (!msg.msg_control) return std::nullopt;
  for (const cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm;
       cm = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(cm))) {
    if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_TIMESTAMPNS &&
        cm->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec t;
      std::memcpy(&t, CMSG_DATA(cm), sizeof t);
      return t;
    }
  }
  return std::nullopt;
}

// Both clocks, read together once per receive call.
struct ReadClocks {
  std::chrono::steady_clock::time_point steady;
  timespec wall;
  // The socket's previous receive call: what is read now came after it.
  std::chrono::steady_clock::time_point floor;
};

// When a read's datagrams arrived, on the monotonic clock. The stamp is wall
// time, which may step: its age at the read (wall now less the stamp) is
// taken back from the monotonic now, and whatever a step made of it is kept
// between the previous receive call and now. No stamp: now.
inline std::chrono::steady_clock::time_point arrival_time(const std::optional<timespec>& stamp,
                                                          const ReadClocks& clocks) {
  if (!stamp) return clocks.steady;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const auto age = seconds(clocks.wall.tv_sec - stamp->tv_sec) +
                   nanoseconds(clocks.wall.tv_nsec - stamp->tv_nsec);
  if (age <= nanoseconds(0)) return clocks.steady;
  if (age >= clocks.steady - clocks.floor) return clocks.floor;
  return clocks.steady - age;
}

}  // namespace korva::p2p::udp_batch
