#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

// One of the nested address blocks a client belongs to, and how many
// clients' worth of a budget the block as a whole may use.
struct ClientPrefix {
  std::string key;
  unsigned share = 1;
};

// The client's blocks, its own first: an IPv4 address and its /24; an IPv6
// /64, its /56 and its /48 (what one subscriber or one site usually holds).
// Someone with many addresses in one block shares that block's budget.
inline std::vector<ClientPrefix> client_prefixes(const boost::asio::ip::address& address) {
  namespace ip = boost::asio::ip;
  auto v4_block = [](ip::address_v4 a) {
    auto bytes = a.to_bytes();
    bytes[3] = 0;
    return ip::address_v4(bytes).to_string() + "/24";
  };
  auto v6_block = [](ip::address_v6 a, size_t bytes_kept, const char* suffix) {
    auto bytes = a.to_bytes();
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes_kept), bytes.end(), 0);
    return ip::address_v6(bytes).to_string() + suffix;
  };
  if (address.is_v4() || address.to_v6().is_v4_mapped()) {
    const auto v4 =
        address.is_v4() ? address.to_v4() : ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return {{v4.to_string(), 1}, {v4_block(v4), 4}};
  }
  const auto v6 = address.to_v6();
  return {{client_key(address), 1}, {v6_block(v6, 7, "/56"), 4}, {v6_block(v6, 6, "/48"), 8}};
}

// One open connection as the table below sees it.
struct ConnectionSlot {
  std::string client;
  int fd = -1;
  // Waiting between requests: closing it costs its client nothing.
  bool idle = false;
  // In the middle of an answer: never closed to make room.
  bool busy = false;
  // When it was let in, went idle or was last used (whatever its owner keeps).
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool open = true;
};

// The open connections of all clients, with a cap per client and in all.
// When the total is reached a newcomer still gets in: an idle connection is
// closed for it, else one of the client holding the most when that client
// holds more than one more than the newcomer would. So a few clients, or many
// connections idling, cannot lock the others out. One thread only.
class ConnectionTable {
 public:
  ConnectionTable(size_t max_total, size_t per_client)
      : max_total_(std::max<size_t>(1, max_total)), per_client_(per_client) {}

  // A slot for a new connection of `client` on descriptor `fd`, or null when
  // it is to be refused. Connections closed to make room are shut down (their
  // owners see the end of the stream) and no longer counted.
  std::shared_ptr<ConnectionSlot> admit(const std::string& client, int fd) {
    const size_t mine = open(client);
    if (mine >= per_client_) return nullptr;
    if (total_ >= max_total_) {
      auto victim = idlest();
      if (!victim) victim = from_heaviest(mine);
      if (!victim) return nullptr;
      ::shutdown(victim->fd, SHUT_RDWR);
      release(*victim);
    }
    auto slot = std::make_shared<ConnectionSlot>();
    slot->client = client;
    slot->fd = fd;
    clients_[client].push_back(slot);
    ++total_;
    return slot;
  }

  // The connection has ended (its descriptor is about to close). Idempotent.
  void release(ConnectionSlot& slot) {
    if (!slot.open) return;
    slot.open = false;
    auto it = clients_.find(slot.client);
    if (it == clients_.end()) return;
    auto& list = it->second;
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == &slot; }),
        list.end());
    if (list.empty()) clients_.erase(it);
    --total_;
  }

  size_t total() const { return total_; }
  size_t open(const std::string& client) const {
    auto it = clients_.find(client);
    return it == clients_.end() ? 0 : it->second.size();
  }

 private:
  // The longest-idle connection of the client holding the most.
  std::shared_ptr<ConnectionSlot> idlest() const {
    std::shared_ptr<ConnectionSlot> best;
    size_t best_count = 0;
    for (const auto& [client, list] : clients_) {
      for (const auto& s : list) {
        if (!s->idle || s->busy) continue;
        if (!best || list.size() > best_count ||
            (list.size() == best_count && s->since < best->since)) {
          best = s;
          best_count = list.size();
        }
      }
    }
    return best;
  }

  // A connection of the client holding the most, when it holds more than
  // `newcomer_holds` + 1: idle ones first, then the one unused longest.
  std::shared_ptr<ConnectionSlot> from_heaviest(size_t newcomer_holds) const {
    const std::vector<std::shared_ptr<ConnectionSlot>>* heaviest = nullptr;
    for (const auto& [client, list] : clients_) {
      if (!heaviest || list.size() > heaviest->size()) heaviest = &list;
    }
    if (!heaviest || heaviest->size() <= newcomer_holds + 1) return nullptr;
    std::shared_ptr<ConnectionSlot> best;
    for (const auto& s : *heaviest) {
      if (s->busy) continue;
      if (!best || (s->idle && !best->idle) || (s->idle == best->idle && s->since < best->since)) {
        best = s;
      }
    }
    return best;
  }

  size_t max_total_;
  size_t per_client_;
  size_t total_ = 0;
  std::unordered_map<std::string, std::vector<std::shared_ptr<ConnectionSlot>>> clients_;
};

}  // namespace korva::servers
