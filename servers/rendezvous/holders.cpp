/*
 * Keeps an index of who holds how many records, so the one to give up for a newcomer is found near
 * the top of an ordered set. put() and erase() both go through count(), which updates held_
 * (records by age) and loads_ (blocks by weight) together; to_drop() only reads them.
 */
#include "holders.hpp"

#include <algorithm>

namespace korva::rendezvous {

void Holders::put(const std::string& code, const std::optional<std::string>& origin,
                  int64_t order) {
  erase(code);
  const Age age{order, next_++};
  records_.emplace(code, Record{origin, age});
  if (origin) count(*origin, code, age, true);
}

void Holders::erase(const std::string& code) {
  auto it = records_.find(code);
  if (it == records_.end()) return;
  if (it->second.origin) count(*it->second.origin, code, it->second.age, false);
  records_.erase(it);
}

void Holders::count(const std::string& origin, const std::string& code, const Age& age, bool add) {
  for (const auto& block : servers::prefixes_of_key(origin)) {
    auto [it, fresh] = held_.try_emplace(block.key);
    Held& h = it->second;
    if (fresh) h.share = block.share;
    // The set is ordered by the count, so the old entry has to go while the count still matches
    // it; changing the records first would leave a stale entry behind.
    if (!fresh) loads_.erase(Load{h.records.size(), h.share, block.key});
    if (add) {
      h.records.emplace(age, code);
    } else {
      h.records.erase({age, code});
    }
    if (h.records.empty()) {
      held_.erase(it);
    } else {
      loads_.insert(Load{h.records.size(), h.share, block.key});
    }
  }
}

std::optional<std::string> Holders::to_drop(
    const std::vector<servers::ClientPrefix>& newcomer) const {
  auto is_newcomers = [&](const std::string& key) {
    return std::any_of(newcomer.begin(), newcomer.end(),
                       [&](const auto& b) { return b.key == key; });
  };
  // The newcomer's own blocks are at most a few places from the top.
  auto heaviest = std::find_if(loads_.begin(), loads_.end(),
                               [&](const Load& l) { return !is_newcomers(l.key); });
  if (heaviest == loads_.end()) return std::nullopt;
  size_t newcomer_holds = 0;
  for (const auto& b : newcomer) {
    if (b.share != heaviest->share) continue;
    if (auto it = held_.find(b.key); it != held_.end()) newcomer_holds = it->second.records.size();
  }
  // With share 1 and a newcomer holding 9, a heaviest block with 10 gives nothing up, while one
  // with 11 loses its oldest.
  if (heaviest->count <= newcomer_holds + heaviest->share) return std::nullopt;
  return held_.at(heaviest->key).records.begin()->second;
}

}  // namespace korva::rendezvous
