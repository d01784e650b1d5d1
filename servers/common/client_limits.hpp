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
// /64, its /56, its /48 and its /32 (what one subscriber, one site or one
// provider usually holds). Someone with many addresses in one block shares
// that block's budget.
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
  return {{client_key(address), 1},
          {v6_block(v6, 7, "/56"), 4},
          {v6_block(v6, 6, "/48"), 8},
          {v6_block(v6, 4, "/32"), 16}};
}

// The blocks of the client named by `key` (a client_key), its own first;
// just the key itself when it names no address.
inline std::vector<ClientPrefix> prefixes_of_key(const std::string& key) {
  std::string text = key;
  if (text.size() > 3 && text.compare(text.size() - 3, 3, "/64") == 0) text.resize(text.size() - 3);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(text, ec);
  if (ec) return {{key, 1}};
  return client_prefixes(address);
}

// One open connection as the table below sees it.
struct ConnectionSlot {
  // The client's key and its blocks' (client_prefixes), own first.
  std::vector<std::string> keys;
  int fd = -1;
  // Has finished a request (at the relay: its handshake). Until then it is
  // the first to make room, oldest first: holding a connection without
  // asking anything is what a flood of silent connections does.
  bool served = false;
  // Waiting between requests: closing it costs its client little.
  bool idle = false;
  // In the middle of an answer: never closed to make room.
  bool busy = false;
  // Has done real work (at the relay: forwarded a datagram).
  bool worked = false;
  // When it was let in, went idle or last worked (whatever its owner keeps).
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool open = true;

  // The table's own: the lists it is in (its client's and blocks', in the
  // order of `keys`) and its place in each, and in the list of all.
  std::vector<std::vector<ConnectionSlot*>*> lists;
  std::vector<size_t> at;
  size_t at_all = 0;
  // How many connections its client holds now.
  size_t client_holds() const { return lists.empty() ? 0 : lists.front()->size(); }
};

// The open connections of all clients, with a cap per client, per block of
// addresses (the client's cap times the block's share) and in all. When a
// cap is reached a newcomer still gets in by closing, within the smallest
// block (or the whole table) that is full: a connection that has not
// finished a request, oldest first; else an idle one; else one of the client
// holding the most when that holds more than one more than the newcomer.
// With `quiet_after`, a served connection that has not worked for that long
// counts as idle, and one that has worked within it is kept. So neither a
// few clients, nor many silent or idle ones, nor one block of addresses can
// lock the others out. One thread only.
class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionTable(size_t max_total, size_t per_client, Clock::duration quiet_after = {})
      : max_total_(std::max<size_t>(1, max_total)),
        per_client_(std::max<size_t>(1, per_client)),
        quiet_after_(quiet_after) {}

  // A slot for a new connection from `client` (client_prefixes) on
  // descriptor `fd`, or null when it is to be refused. A connection closed
  // to make room is shut down (its owner sees the end of the stream) and no
  // longer counted.
  std::shared_ptr<ConnectionSlot> admit(const std::vector<ClientPrefix>& client, int fd) {
    if (client.empty()) return nullptr;
    const size_t mine = open(client.front().key);
    if (mine >= per_client_) return nullptr;
    // The smallest full scope: a victim there frees a place in every larger one.
    const std::vector<ConnectionSlot*>* scope = nullptr;
    for (size_t i = 1; i < client.size() && !scope; ++i) {
      auto it = members_.find(client[i].key);
      if (it != members_.end() && it->second.size() >= per_client_ * client[i].share) {
        scope = &it->second;
      }
    }
    if (!scope && total() >= max_total_) scope = &all_;
    if (scope) {
      ConnectionSlot* victim = victim_in(*scope, mine);
      if (!victim) return nullptr;
      ::shutdown(victim->fd, SHUT_RDWR);
      release(*victim);
    }
    auto slot = std::make_shared<ConnectionSlot>();
    slot->fd = fd;
    for (const auto& p : client) {
      slot->keys.push_back(p.key);
      auto& list = members_[p.key];
      slot->lists.push_back(&list);
      slot->at.push_back(list.size());
      list.push_back(slot.get());
    }
    slot->at_all = all_.size();
    all_.push_back(slot.get());
    return slot;
  }

  // The connection has ended (its descriptor is about to close). Idempotent.
  // The table keeps no slot alive: its owner holds it until this call.
  void release(ConnectionSlot& slot) {
    if (!slot.open) return;
    slot.open = false;
    for (size_t k = 0; k < slot.lists.size(); ++k) {
      auto& list = *slot.lists[k];
      // Every slot in this list has the same key at the same depth.
      ConnectionSlot* moved = list.back();
      list[slot.at[k]] = moved;
      moved->at[k] = slot.at[k];
      list.pop_back();
      if (list.empty()) members_.erase(slot.keys[k]);
    }
    slot.lists.clear();
    ConnectionSlot* moved = all_.back();
    all_[slot.at_all] = moved;
    moved->at_all = slot.at_all;
    all_.pop_back();
  }

  size_t total() const { return all_.size(); }
  // Open connections of a client or of a block.
  size_t open(const std::string& key) const {
    auto it = members_.find(key);
    return it == members_.end() ? 0 : it->second.size();
  }
  // Three quarters full or more: time to be less patient with slow clients.
  bool under_pressure() const { return total() * 4 >= max_total_ * 3; }

 private:
  bool is_idle(const ConnectionSlot& s, Clock::time_point now) const {
    return s.idle ||
           (s.served && quiet_after_.count() > 0 && now - s.since >= quiet_after_);
  }
  // Never closed to make room: answering, or working lately.
  bool is_kept(const ConnectionSlot& s, Clock::time_point now) const {
    return s.busy || (s.worked && quiet_after_.count() > 0 && now - s.since < quiet_after_);
  }

  // The connection in `scope` to close for a newcomer whose client holds
  // `newcomer_holds`, or null.
  ConnectionSlot* victim_in(const std::vector<ConnectionSlot*>& scope,
                            size_t newcomer_holds) const {
    const auto now = Clock::now();
    ConnectionSlot* unserved = nullptr;
    ConnectionSlot* idlest = nullptr;
    size_t idlest_holds = 0;
    for (ConnectionSlot* s : scope) {
      if (is_kept(*s, now)) continue;
      if (!s->served) {
        if (!unserved || s->since < unserved->since) unserved = s;
      } else if (is_idle(*s, now)) {
        // The longest-idle connection of the client holding the most.
        const size_t holds = s->client_holds();
        if (!idlest || holds > idlest_holds || (holds == idlest_holds && s->since < idlest->since)) {
          idlest = s;
          idlest_holds = holds;
        }
      }
    }
    if (unserved) return unserved;
    if (idlest) return idlest;
    return from_heaviest(scope, newcomer_holds, now);
  }

  // A connection of the client in `scope` holding the most, when it holds
  // more than `newcomer_holds` + 1: the one unused longest.
  ConnectionSlot* from_heaviest(const std::vector<ConnectionSlot*>& scope, size_t newcomer_holds,
                                Clock::time_point now) const {
    const std::vector<ConnectionSlot*>* heaviest = nullptr;
    for (ConnectionSlot* s : scope) {
      if (!heaviest || s->client_holds() > heaviest->size()) heaviest = s->lists.front();
    }
    if (!heaviest || heaviest->size() <= newcomer_holds + 1) return nullptr;
    ConnectionSlot* best = nullptr;
    for (ConnectionSlot* s : *heaviest) {
      if (is_kept(*s, now)) continue;
      if (!best || s->since < best->since) best = s;
    }
    return best;
  }

  size_t max_total_;
  size_t per_client_;
  Clock::duration quiet_after_;
  // Every open connection, and those of each client and block.
  std::vector<ConnectionSlot*> all_;
  std::unordered_map<std::string, std::vector<ConnectionSlot*>> members_;
};

}  // namespace korva::servers
