/*
 * Moves the caller into a fresh network namespace and sets up its loopback interface through ioctl
 * calls. enter_private_network() makes the namespace, going through a user namespace when
 * privileges are lacking; enter_private_lan() then adds two routes. A false result can come after
 * the move has already happened.
 */
#include "support/private_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korva::test {

namespace {

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short write counts as failure; the id maps have to arrive in a single write.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

bool loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
  if (ok) {
    // Adds to the flags just read, so the others are kept.
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
  }
  ::close(s);
  return ok;
}

// A route for `destination`/`mask` onto the loopback interface.
bool route_onto_loopback(in_addr_t destination, in_addr_t mask) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  rtentry route{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  dst->sin_family = AF_INET;
  // Callers pass host byte order; the kernel wants network order.
  dst->sin_addr.s_addr = htonl(destination);
  auto* genmask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  genmask->sin_family = AF_INET;
  genmask->sin_addr.s_addr = htonl(mask);
  // A mask of all ones names a single address, which needs the host flag.
  route.rt_flags = static_cast<unsigned short>(RTF_UP | (mask == 0xffffffffu ? RTF_HOST : 0));
  char device[] = "lo";
  route.rt_dev = device;
  // A route that already exists is as good as a new one.
  const bool ok = ::ioctl(s, SIOCADDRT, &route) == 0 || errno == EEXIST;
  ::close(s);
  return ok;
}

}  // namespace

bool enter_private_lan() {
  return enter_private_network() && route_onto_loopback(0xe0000000u, 0xf0000000u) &&
         route_onto_loopback(0xffffffffu, 0xffffffffu);
}

bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without privileges: a user namespace of our own first, mapping ourselves.
    const uid_t uid = ::geteuid();
    // Read before unshare: inside the new user namespace the ids are unmapped until the files
    // below are written.
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // The kernel refuses a gid_map from an unprivileged process until setgroups is denied.
    write_text("/proc/self/setgroups", "deny");
    // For uid 1000 this writes "0 1000 1": root inside stands for 1000 outside, for one id.
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")) return false;
    if (!write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) return false;
  }
  return loopback_up();
}

}  // namespace korva::test
