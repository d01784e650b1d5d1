#pragma once

// Batched UDP receives: one recvmmsg fills several buffers, and with receive
// offload (UDP_GRO) each buffer may hold a run of datagrams of one size from
// one sender, the last possibly shorter. These helpers take such a buffer
// apart again.

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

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

}  // namespace korva::p2p::udp_batch
