#pragma once

// A list its copies share, copied only when one of them is changed: a
// history entry of 100,000 items costs as much to copy as one of a single
// item. What is worked out from a list's contents once (`Facts`) is kept with
// the contents, so any thread may work it out first and every copy then
// finds it ready.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace korva::desktop {

// A list without facts of its own.
struct NoListFacts {
  template <class T>
  static NoListFacts of(std::span<const T>) {
    return {};
  }
};

// Each version of a list's contents gets a number no other version had.
inline uint64_t next_list_serial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class T, class Facts = NoListFacts>
class SharedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;
  using size_type = size_t;

  SharedList() = default;
  SharedList(std::vector<T> items) { assign(std::move(items)); }  // NOLINT: implicit on purpose
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& vector() const { return block_ ? block_->items : empty_vector(); }
  operator std::span<const T>() const { return vector(); }  // NOLINT: implicit on purpose

  const_iterator begin() const { return vector().begin(); }
  const_iterator end() const { return vector().end(); }
  size_t size() const { return block_ ? block_->items.size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const { return block_->items[i]; }
  const T& front() const { return block_->items.front(); }
  const T& back() const { return block_->items.back(); }

  // 0 for a list never given contents; otherwise the same number exactly while the
  // contents are the same version (copies share it).
  uint64_t serial() const { return block_ ? block_->serial : 0; }
  // Whether both share one version of their contents.
  bool shares(const SharedList& other) const { return block_ == other.block_; }

  // Worked out once per version of the contents, by whichever thread asks
  // first; later calls only read.
  const Facts& facts() const {
    if (!block_) {
      static const Facts kNone = Facts::of(std::span<const T>());
      return kNone;
    }
    Block* b = block_.get();
    std::call_once(b->once, [b] {
      b->facts.emplace(Facts::of(std::span<const T>(b->items)));
      b->asked.store(true, std::memory_order_release);
    });
    return *b->facts;
  }

  // Whether facts() has worked them out for this version already.
  bool facts_ready() const { return block_ && block_->facts_asked(); }

  void assign(std::vector<T> items) {
    block_ = items.empty() ? nullptr : std::make_shared<Block>(std::move(items));
  }
  void clear() { block_.reset(); }
  void push_back(T item) { edit().push_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return edit().emplace_back(std::forward<Args>(args)...);
  }
  void reserve(size_t n) { edit().reserve(n); }
  void swap(SharedList& other) noexcept { block_.swap(other.block_); }
  // The contents to change in place; a new version from then on.
  std::vector<T>& edit() {
    if (!block_) {
      block_ = std::make_shared<Block>(std::vector<T>());
    } else if (block_.use_count() > 1 || block_->facts_asked()) {
      block_ = std::make_shared<Block>(std::vector<T>(block_->items));
    } else {
      block_->serial = next_list_serial();
    }
    return block_->items;
  }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.block_ == b.block_ || a.vector() == b.vector();
  }
  friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.vector() == b; }

 private:
  struct Block {
    explicit Block(std::vector<T> v) : items(std::move(v)), serial(next_list_serial()) {}
    // Facts once worked out hold for this version only: a change makes a new one.
    bool facts_asked() const { return asked.load(std::memory_order_acquire); }
    std::vector<T> items;
    uint64_t serial;
    std::once_flag once;
    std::optional<Facts> facts;
    std::atomic<bool> asked{false};
  };
  static const std::vector<T>& empty_vector() {
    static const std::vector<T> kEmpty;
    return kEmpty;
  }

  std::shared_ptr<Block> block_;
};

}  // namespace korva::desktop
