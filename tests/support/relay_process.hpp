#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace korva::test {

// A korva-relay process on 127.0.0.1 with ephemeral TCP and STUN ports.
class RelayProcess {
 public:
  // `extra_args` go after "--listen 127.0.0.1:0 --stun-port 0" (e.g. TLS files).
  explicit RelayProcess(const std::vector<std::string>& extra_args = {});

  // "http://127.0.0.1:PORT/" (or https with TLS arguments).
  const std::string& url() const { return url_; }
  uint16_t port() const { return port_; }
  uint16_t stun_port() const { return stun_port_; }
  ChildProcess& process() { return *child_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::string url_;
  uint16_t port_ = 0;
  uint16_t stun_port_ = 0;
};

}  // namespace korva::test
