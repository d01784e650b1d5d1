#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace korva::test {

// A UDP port held on every IPv4 address while this lives, to make a fixed
// bind port busy.
class HeldUdpPort {
 public:
  HeldUdpPort() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(fd_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = std::to_string(ntohs(a.sin_port));
  }
  HeldUdpPort(const HeldUdpPort&) = delete;
  HeldUdpPort& operator=(const HeldUdpPort&) = delete;
  ~HeldUdpPort() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The port as decimal text, as the command line takes it.
  const std::string& text() const noexcept { return port_; }

 private:
  int fd_ = -1;
  std::string port_;
};

}  // namespace korva::test
