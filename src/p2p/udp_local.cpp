/*
 * Learns which local address a UDP datagram came in on, and makes a datagram leave from a given
 * one, which matters on a host with several addresses. report_arrival() must have been set on the
 * socket before arrival() can find anything in a received message. leave_from() writes the same
 * kind of control message for sending, and is_ours() asks the kernel whether an address is still
 * local. LocalAddr passes between them, with IPv4 always in its plain form when it comes from
 * arrival().
 */
#include "p2p/udp_local.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korva::p2p::udp_local {

namespace asio = boost::asio;

bool report_arrival(int fd, bool v6) {
  const int one = 1;
  // On a dual-stack socket IPv6's report covers IPv4 datagrams too, as
  // v4-mapped addresses.
  if (v6) return ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one) == 0;
  return ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) == 0;
}

// The first packet-info message decides the result; other control messages are passed over.
// Nothing comes back when there is none.
std::optional<LocalAddr> arrival(const msghdr& msg) {
  if (!msg.msg_control) return std::nullopt;
  for (const cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm;
       cm = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(cm))) {
    LocalAddr out;
    if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO &&
        cm->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
      in_pktinfo info;
      // Copied out instead of read through a cast pointer, since control data need not be aligned
      // for the struct.
      std::memcpy(&info, CMSG_DATA(cm), sizeof info);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &info.ipi_addr, b.size());
      out.address = asio::ip::address_v4(b);
      out.ifindex = static_cast<unsigned>(info.ipi_ifindex);
    } else if (cm->cmsg_level == IPPROTO_IPV6 && cm->cmsg_type == IPV6_PKTINFO &&
               cm->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(cm), sizeof info);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &info.ipi6_addr, b.size());
      const asio::ip::address_v6 a(b);
      // Unwrapped to plain IPv4, so that leave_from() takes its IPv4 branch for it even on an IPv6
      // socket.
      if (a.is_v4_mapped()) {
        out.address = asio::ip::make_address_v4(asio::ip::v4_mapped, a);
      } else {
        out.address = a;
      }
      out.ifindex = info.ipi6_ifindex;
    } else {
      continue;
    }
    // Broadcast and multicast are answered from the route's choice: no
    // datagram can leave from them.
    if (out.address.is_unspecified() || out.address.is_multicast() ||
        (out.address.is_v4() && out.address.to_v4() == asio::ip::address_v4::broadcast())) {
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

// Appends one control message behind those already in the buffer. On entry msg_controllen must
// hold the bytes used so far, while `capacity` is the size of the whole buffer. When it returns
// false the message is untouched.
bool leave_from(msghdr& msg, size_t capacity, const LocalAddr& from, bool v6) {
  const bool from_v4 = from.address.is_v4();
  if (!from_v4 && !v6) return false;
  // CMSG_SPACE includes the header and the padding up to the next message: on 64-bit Linux an
  // in_pktinfo of 12 bytes takes 32, and its cmsg_len is 28.
  const size_t space = from_v4 ? CMSG_SPACE(sizeof(in_pktinfo)) : CMSG_SPACE(sizeof(in6_pktinfo));
  const size_t used = msg.msg_control ? msg.msg_controllen : 0;
  if (!msg.msg_control || used + space > capacity) return false;
  auto* cm = reinterpret_cast<cmsghdr*>(static_cast<char*>(msg.msg_control) + used);
  // Clears the padding too, so no stale bytes of the buffer go to the kernel.
  std::memset(cm, 0, space);
  if (from_v4) {
    // Also on an IPv6 socket, for a v4-mapped destination. The interface is
    // left to the route: only the source address is fixed.
    in_pktinfo info{};
    const auto b = from.address.to_v4().to_bytes();
    // When sending, the kernel takes the source from ipi_spec_dst, whereas arrival() reads
    // ipi_addr, the destination in the received header.
    std::memcpy(&info.ipi_spec_dst, b.data(), b.size());
    cm->cmsg_level = IPPROTO_IP;
    cm->cmsg_type = IP_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(cm), &info, sizeof info);
  } else {
    in6_pktinfo info{};
    const auto a = from.address.to_v6();
    const auto b = a.to_bytes();
    std::memcpy(&info.ipi6_addr, b.data(), b.size());
    // A link-local address means something just together with its interface; for others index 0
    // leaves the choice to the route.
    if (a.is_link_local()) info.ipi6_ifindex = from.ifindex;
    cm->cmsg_level = IPPROTO_IPV6;
    cm->cmsg_type = IPV6_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(cm), &info, sizeof info);
  }
  msg.msg_controllen = used + space;
  return true;
}

bool is_ours(const LocalAddr& addr) {
  // Binding asks the kernel the same question a send from it does (a whole
  // local range such as 127.0.0.0/8 included, which no interface lists).
  sockaddr_storage name{};
  socklen_t len = 0;
  if (addr.address.is_v4()) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&name);
    sin->sin_family = AF_INET;
    const auto b = addr.address.to_v4().to_bytes();
    std::memcpy(&sin->sin_addr, b.data(), b.size());
    len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&name);
    sin6->sin6_family = AF_INET6;
    const auto a = addr.address.to_v6();
    const auto b = a.to_bytes();
    std::memcpy(&sin6->sin6_addr, b.data(), b.size());
    // Linux refuses to bind a link-local address without a scope, and with an error other than the
    // one tested below.
    if (a.is_link_local()) sin6->sin6_scope_id = addr.ifindex;
    len = sizeof *sin6;
  }
  const int fd = ::socket(name.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: keep it
  // Just EADDRNOTAVAIL means the address is not local; after another failure it is kept. errno is
  // read here, before close() can overwrite it.
  const bool ours =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&name), len) == 0 || errno != EADDRNOTAVAIL;
  ::close(fd);
  return ours;
}

}  // namespace korva::p2p::udp_local
