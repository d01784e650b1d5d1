#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A block of addresses an operator knows to be shared by many real users
// (an office, a school, a carrier's NAT): each address in it counts as
// `share` clients of its own, outside the blocks around it.
struct SharedBlock {
  boost::asio::ip::address network;
  unsigned bits = 0;
  unsigned share = 1;
};

namespace detail {

inline boost::asio::ip::address plain(const boost::asio::ip::address& a) {
  namespace ip = boost::asio::ip;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

template <size_t N>
bool same_prefix(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b,
                 unsigned bits) {
  for (unsigned i = 0; i < N && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    const unsigned mask = bits >= 8 ? 0xffu : (0xff00u >> bits) & 0xffu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

}  // namespace detail

inline bool contains(const SharedBlock& block, const boost::asio::ip::address& address) {
  const auto a = detail::plain(address);
  const auto n = detail::plain(block.network);
  if (a.is_v4() != n.is_v4()) return false;
  if (a.is_v4()) return detail::same_prefix(a.to_v4().to_bytes(), n.to_v4().to_bytes(), block.bits);
  return detail::same_prefix(a.to_v6().to_bytes(), n.to_v6().to_bytes(), block.bits);
}

// "ADDRESS[/BITS]=SHARE", e.g. "203.0.113.7=64" or "2001:db8:7::/48=32";
// none when malformed.
inline std::optional<SharedBlock> parse_shared_block(std::string_view text) {
  const auto eq = text.rfind('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view where = text.substr(0, eq), count = text.substr(eq + 1);
  SharedBlock b;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), b.share);
  if (count.empty() || ec != std::errc() || end != count.data() + count.size() || b.share == 0 ||
      b.share > 1000000) {
    return std::nullopt;
  }
  std::optional<std::string_view> bits;
  if (const auto slash = where.find('/'); slash != std::string_view::npos) {
    bits = where.substr(slash + 1);
    where = where.substr(0, slash);
  }
  boost::system::error_code bad;
  b.network = detail::plain(boost::asio::ip::make_address(std::string(where), bad));
  if (bad) return std::nullopt;
  const unsigned most = b.network.is_v4() ? 32 : 128;
  b.bits = most;
  if (bits) {
    auto [e, c] = std::from_chars(bits->data(), bits->data() + bits->size(), b.bits);
    if (bits->empty() || c != std::errc() || e != bits->data() + bits->size() || b.bits > most) {
      return std::nullopt;
    }
  }
  return b;
}

// The client's blocks, its own first: an IPv4 address, its /24 and its /16;
// an IPv6 /64, its /56, its /48 and its /32 (what one subscriber, one site
// or one provider usually holds). Someone with many addresses in one block
// shares that block's budget. An address in one of `shared` counts alone,
// with that block's share.
inline std::vector<ClientPrefix> client_prefixes(const boost::asio::ip::address& address,
                                                 const std::vector<SharedBlock>& shared = {}) {
  namespace ip = boost::asio::ip;
  for (const auto& s : shared) {
    if (contains(s, address)) return {{client_key(address), s.share}};
  }
  // The block of `a` (an address_v4 or address_v6) that keeps its first bytes.
  auto block = [](auto a, size_t bytes_kept, const char* suffix) {
    auto bytes = a.to_bytes();
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes_kept), bytes.end(), 0);
    return decltype(a)(bytes).to_string() + suffix;
  };
  const auto plain = detail::plain(address);
  if (plain.is_v4()) {
    const auto v4 = plain.to_v4();
    return {{v4.to_string(), 1}, {block(v4, 3, "/24"), 4}, {block(v4, 2, "/16"), 16}};
  }
  const auto v6 = plain.to_v6();
  return {{client_key(address), 1},
          {block(v6, 7, "/56"), 4},
          {block(v6, 6, "/48"), 8},
          {block(v6, 4, "/32"), 16}};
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

// While a server has room (its connections below three quarters of the
// cap, its store below three quarters full), a client or block may use this
// many times its share; under pressure, its share.
constexpr unsigned kRoomyFactor = 8;

// One open connection as the table below sees it.
struct ConnectionSlot {
  // The client's key and its blocks' (client_prefixes), own first, with
  // their shares.
  std::vector<std::string> keys;
  std::vector<unsigned> shares;
  int fd = -1;
  // Has finished a request (at the relay: its handshake). Until then it
  // makes room whenever a newcomer needs it.
  bool served = false;
  // Waiting between requests: closing it costs its client little.
  bool idle = false;
  // In the middle of an answer: never closed to make room.
  bool busy = false;
  // Has done real work (at the relay: forwarded a datagram to a peer).
  bool worked = false;
  // When it was let in, last finished a request or last worked (whatever
  // its owner keeps): the oldest has held its place longest for nothing.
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
// addresses (the client's cap times the block's share) and in all; while
// the table has room, kRoomyFactor times those caps. When a cap is reached
// a newcomer still gets in by closing, within the smallest block (or the
// whole table) that is full, a connection that is spare: one that has not
// finished a request, one idle between requests, or (with `quiet_after`)
// one that has neither finished a request nor worked for that long; else
// one in use. Either goes only to a newcomer whose client and blocks would
// then hold no more for their share than the connection's hold (a spare
// one), or less (one in use). The heaviest for its share goes first, then
// the one that has held its place longest. One that has worked within
// `quiet_after` is kept. So neither a few clients, nor many silent or idle
// ones, nor one block of addresses can lock the others out, and a client
// from elsewhere keeps its place, its handshake too, while a crowd churns.
// One thread only.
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
    const size_t factor = under_pressure() ? 1 : kRoomyFactor;
    auto cap = [&](const ClientPrefix& p) { return per_client_ * p.share * factor; };
    if (open(client.front().key) >= cap(client.front())) return nullptr;
    // The smallest full scope: a victim there frees a place in every larger one.
    const std::vector<ConnectionSlot*>* scope = nullptr;
    for (size_t i = 1; i < client.size() && !scope; ++i) {
      auto it = members_.find(client[i].key);
      if (it != members_.end() && it->second.size() >= cap(client[i])) scope = &it->second;
    }
    if (!scope && total() >= max_total_) scope = &all_;
    if (scope) {
      ConnectionSlot* victim = victim_in(*scope, client);
      if (!victim) return nullptr;
      ::shutdown(victim->fd, SHUT_RDWR);
      release(*victim);
    }
    auto slot = std::make_shared<ConnectionSlot>();
    slot->fd = fd;
    for (const auto& p : client) {
      slot->keys.push_back(p.key);
      slot->shares.push_back(std::max(1u, p.share));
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
  // Three quarters full or more: time to be less patient with slow clients
  // and to hold every client to its share.
  bool under_pressure() const { return total() * 4 >= max_total_ * 3; }

 private:
  // How much a client or block holds for its share; compared as fractions.
  struct Load {
    size_t held = 0;
    size_t share = 1;
    bool operator<(const Load& o) const { return held * o.share < o.held * share; }
  };

  // The heaviest of the slot's client and blocks.
  static Load load_of(const ConnectionSlot& s) {
    Load most;
    for (size_t k = 0; k < s.lists.size(); ++k) most = std::max(most, Load{s.lists[k]->size(), s.shares[k]});
    return most;
  }

  bool is_idle(const ConnectionSlot& s, Clock::time_point now) const {
    return s.idle ||
           (s.served && quiet_after_.count() > 0 && now - s.since >= quiet_after_);
  }
  // Never closed to make room: answering, or working lately.
  bool is_kept(const ConnectionSlot& s, Clock::time_point now) const {
    return s.busy || (s.worked && quiet_after_.count() > 0 && now - s.since < quiet_after_);
  }

  // What the newcomer's client and blocks (their lists in `lists`, null for
  // none yet) would hold for their share in place of `s`: a block both are
  // in holds as many as before.
  static Load load_instead_of(const ConnectionSlot& s, const std::vector<ClientPrefix>& newcomer,
                              const std::vector<const std::vector<ConnectionSlot*>*>& lists) {
    Load most;
    for (size_t i = 0; i < newcomer.size(); ++i) {
      const auto* list = lists[i];
      const bool shared = list && std::find(s.lists.begin(), s.lists.end(), list) != s.lists.end();
      const size_t held = (list ? list->size() : 0) + (shared ? 0 : 1);
      most = std::max(most, Load{held, std::max(1u, newcomer[i].share)});
    }
    return most;
  }

  // The connection in `scope` to close for a newcomer from `newcomer`, or null.
  ConnectionSlot* victim_in(const std::vector<ConnectionSlot*>& scope,
                            const std::vector<ClientPrefix>& newcomer) const {
    const auto now = Clock::now();
    std::vector<const std::vector<ConnectionSlot*>*> lists;
    for (const auto& p : newcomer) {
      auto it = members_.find(p.key);
      lists.push_back(it == members_.end() ? nullptr : &it->second);
    }
    ConnectionSlot* best = nullptr;
    bool best_spare = false;
    Load best_load;
    for (ConnectionSlot* s : scope) {
      if (is_kept(*s, now)) continue;
      const bool spare = !s->served || is_idle(*s, now);
      const Load load = load_of(*s);
      const bool better = !best || (spare != best_spare ? spare
                                    : best_load < load  ? true
                                    : load < best_load  ? false
                                                        : s->since < best->since);
      if (!better) continue;
      const Load after = load_instead_of(*s, newcomer, lists);
      // A connection in use goes only to even out who holds the most; a
      // spare one never to a heavier side, or a crowd from one block would
      // close the handshakes of clients that hold little.
      if (spare ? load < after : !(after < load)) continue;
      best = s;
      best_spare = spare;
      best_load = load;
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
