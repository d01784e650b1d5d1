#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/client_limits.hpp"

namespace korva::rendezvous {

// Who holds the records of one table: each record's origin (a client_key)
// and its age, counted per client and per block of addresses, so that a
// full store finds the record to drop for a newcomer without reading the
// table. Kept by the Store beside every write. One thread only.
class Holders {
 public:
  // Inserts or replaces the record `code`. `order`: lower is older. A
  // record without an origin is counted in size() but never dropped.
  void put(const std::string& code, const std::optional<std::string>& origin, int64_t order);
  void erase(const std::string& code);
  size_t size() const { return records_.size(); }

  // The record to delete so that a newcomer from `newcomer` (its blocks,
  // own first) fits: the oldest of the client or block holding the most for
  // its share, of those the newcomer is not part of, when that holds more
  // than the newcomer's own of the same size plus its share. None: nobody
  // holds that much more than the newcomer.
  std::optional<std::string> to_drop(const std::vector<servers::ClientPrefix>& newcomer) const;

 private:
  using Age = std::pair<int64_t, uint64_t>;  // order, then insertion
  struct Record {
    std::optional<std::string> origin;
    Age age;
  };
  struct Held {
    unsigned share = 1;
    std::set<std::pair<Age, std::string>> records;  // oldest first
  };
  // Heaviest first: most records for its share, then most records.
  struct Load {
    size_t count;
    unsigned share;
    std::string key;
    bool operator<(const Load& o) const {
      const size_t mine = count * o.share, theirs = o.count * share;
      if (mine != theirs) return mine > theirs;
      if (count != o.count) return count > o.count;
      return key < o.key;
    }
  };

  void count(const std::string& origin, const std::string& code, const Age& age, bool add);

  std::unordered_map<std::string, Record> records_;
  std::unordered_map<std::string, Held> held_;  // by client or block
  std::set<Load> loads_;
  uint64_t next_ = 0;
};

}  // namespace korva::rendezvous
