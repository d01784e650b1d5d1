#pragma once

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace korva::servers {

// The key under which the servers' limits count a client: the address text,
// or for IPv6 its /64, which one subscriber usually holds whole.
inline std::string client_key(const boost::asio::ip::address& address) {
  namespace ip = boost::asio::ip;
  if (address.is_v4()) return address.to_string();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return ip::address_v6(bytes).to_string() + "/64";
}

// Open connections per client, so that one client cannot use up the server's
// connections or descriptors and lock everyone else out. One thread only.
class ClientConnections {
 public:
  explicit ClientConnections(size_t per_client) : per_client_(per_client) {}

  // Counts one more connection of `key`; false (and nothing counted) at the cap.
  bool try_add(const std::string& key) {
    size_t& n = open_[key];
    if (n >= per_client_) return false;
    ++n;
    return true;
  }
  void remove(const std::string& key) {
    auto it = open_.find(key);
    if (it != open_.end() && --it->second == 0) open_.erase(it);
  }
  size_t open(const std::string& key) const {
    auto it = open_.find(key);
    return it == open_.end() ? 0 : it->second;
  }

 private:
  size_t per_client_;
  std::unordered_map<std::string, size_t> open_;
};

}  // namespace korva::servers
