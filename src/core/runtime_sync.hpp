#pragma once

// Task-to-task values: Watch (a single-value broadcast cell, e.g. the cancel
// flag), Channel (bounded or unbounded queue) and OneShot (one value, once).
// All are thread-safe; a waiter resumes on its own executor. A cancelled wait
// consumes nothing and throws boost::system::system_error with
// asio::error::operation_aborted, as asio's own operations do.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/runtime_park.hpp"

namespace korva {

namespace detail {

template <class T>
class WatchState : public WaiterIds {
 public:
  using Waiter = ParkedPtr<void(error_code, bool)>;

  explicit WatchState(T initial) : value_(std::move(initial)) {}

  void on_cancel(std::uint64_t id, asio::cancellation_type_t) {
    Waiter w;
    {
      std::lock_guard lock(mutex);
      auto it = waiters.find(id);
      if (it == waiters.end()) return;
      w = std::move(it->second);
      waiters.erase(it);
    }
    w->resume(asio::error::operation_aborted, false);
  }

  void abandon(std::uint64_t id) {
    Waiter w;  // dropped after the lock is released
    std::lock_guard lock(mutex);
    if (auto it = waiters.find(id); it != waiters.end()) {
      w = std::move(it->second);
      waiters.erase(it);
    }
  }

  // Stores `v` (when `only_if_received`, only while a receiver exists) and
  // wakes every waiter.
  bool store(T v, bool only_if_received) {
    std::map<std::uint64_t, Waiter> woken;
    {
      std::lock_guard lock(mutex);
      if (only_if_received && receivers == 0) return false;
      value_ = std::move(v);
      ++version;
      woken.swap(waiters);
    }
    for (auto& [id, w] : woken) w->resume({}, true);
    return true;
  }

  void drop_sender() noexcept {
    std::map<std::uint64_t, Waiter> woken;
    {
      std::lock_guard lock(mutex);
      if (--senders > 0) return;
      woken.swap(waiters);
    }
    for (auto& [id, w] : woken) w->resume({}, false);
  }

  T value() {
    std::lock_guard lock(mutex);
    return value_;
  }

  std::mutex mutex;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  std::map<std::uint64_t, Waiter> waiters;

 private:
  T value_;
};

}  // namespace detail

template <class T>
class WatchReceiver;

// The writing side of a Watch. Copies share the cell; when the last one is
// gone the cell is closed and waiting receivers see changed() == false.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> st) : st_(std::move(st)) {}
  WatchSender(const WatchSender& o) : st_(o.st_) {
    if (st_) {
      std::lock_guard lock(st_->mutex);
      ++st_->senders;
    }
  }
  WatchSender(WatchSender&& o) noexcept : st_(std::move(o.st_)) {}
  WatchSender& operator=(WatchSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~WatchSender() {
    if (st_) st_->drop_sender();
  }

  // Stores `v` and wakes waiters; with no receiver left it stores nothing and
  // returns false.
  bool send(T v) const { return st_->store(std::move(v), true); }
  // Stores `v` whether or not anyone receives.
  void send_replace(T v) const { st_->store(std::move(v), false); }
  T borrow() const { return st_->value(); }
  std::size_t receiver_count() const {
    std::lock_guard lock(st_->mutex);
    return st_->receivers;
  }
  WatchReceiver<T> subscribe() const;

 private:
  std::shared_ptr<detail::WatchState<T>> st_;
};

// A reading side of a Watch. Each copy counts as a receiver and remembers
// which value it has seen.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> st, std::uint64_t seen)
      : st_(std::move(st)), seen_(seen) {}
  WatchReceiver(const WatchReceiver& o) : st_(o.st_), seen_(o.seen_) {
    if (st_) {
      std::lock_guard lock(st_->mutex);
      ++st_->receivers;
    }
  }
  WatchReceiver(WatchReceiver&& o) noexcept : st_(std::move(o.st_)), seen_(o.seen_) {}
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    std::swap(st_, o.st_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (st_) {
      std::lock_guard lock(st_->mutex);
      --st_->receivers;
    }
  }

  // A copy of the current value.
  T borrow() const { return st_->value(); }

  // Waits for a value newer than the last one this receiver saw and marks it
  // seen: true on a change, false once every sender is gone.
  Task<bool> changed() {
    auto st = st_;
    {
      std::lock_guard lock(st->mutex);
      if (st->version != seen_) {
        seen_ = st->version;
        co_return true;
      }
      if (st->senders == 0) co_return false;
    }
    const std::uint64_t seen = seen_;
    auto reg = [st, seen](typename detail::WatchState<T>::Waiter w, std::uint64_t id) {
      std::unique_lock lock(st->mutex);
      if (st->version != seen || st->senders == 0) {
        const bool newer = st->version != seen;
        lock.unlock();
        w->resume({}, newer);
        return;
      }
      st->waiters.emplace(id, std::move(w));
    };
    bool changed = co_await detail::park<void(detail::error_code, bool)>(st, std::move(reg));
    if (changed) {
      std::lock_guard lock(st->mutex);
      seen_ = st->version;
    }
    co_return changed;
  }

  bool has_changed() const {
    std::lock_guard lock(st_->mutex);
    return st_->version != seen_;
  }
  void mark_seen() {
    std::lock_guard lock(st_->mutex);
    seen_ = st_->version;
  }
  // True once every sender is gone.
  bool is_closed() const {
    std::lock_guard lock(st_->mutex);
    return st_->senders == 0;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> st_;
  std::uint64_t seen_;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::lock_guard lock(st_->mutex);
  ++st_->receivers;
  return WatchReceiver<T>(st_, st_->version);
}

// A new cell holding `initial`, with one sender and one receiver.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto st = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(st), WatchReceiver<T>(st, 0)};
}

namespace detail {

template <class T>
class ChannelState : public WaiterIds {
 public:
  using Receiver = ParkedPtr<void(error_code, std::optional<T>)>;
  using Sender = ParkedPtr<void(error_code, bool)>;
  struct PendingSend {
    Sender waiter;
    T value;
  };

  explicit ChannelState(std::size_t capacity) : capacity_(capacity) {}

  void on_cancel(std::uint64_t id, asio::cancellation_type_t) {
    Receiver r;
    Sender s;
    {
      std::lock_guard lock(mutex_);
      if (auto it = receivers_.find(id); it != receivers_.end()) {
        r = std::move(it->second);
        receivers_.erase(it);
      } else if (auto it2 = senders_.find(id); it2 != senders_.end()) {
        s = std::move(it2->second.waiter);
        senders_.erase(it2);
      }
    }
    if (r) r->resume(asio::error::operation_aborted, std::nullopt);
    if (s) s->resume(asio::error::operation_aborted, false);
  }

  void abandon(std::uint64_t id) {
    Receiver r;  // both dropped after the lock is released
    std::optional<PendingSend> ps;
    std::lock_guard lock(mutex_);
    if (auto it = receivers_.find(id); it != receivers_.end()) {
      r = std::move(it->second);
      receivers_.erase(it);
    } else if (auto it2 = senders_.find(id); it2 != senders_.end()) {
      ps.emplace(std::move(it2->second));
      senders_.erase(it2);
    }
  }

  enum class Offer { accepted, full, closed };

  // Hands `v` to a waiting receiver or queues it. On `full` or `closed`, `v`
  // is left untouched.
  Offer offer(T& v) {
    std::unique_lock lock(mutex_);
    return offer_locked(v, lock);
  }

  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    return take_locked(lock);
  }

  void close() {
    std::map<std::uint64_t, Receiver> receivers;
    std::map<std::uint64_t, PendingSend> senders;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      receivers.swap(receivers_);
      senders.swap(senders_);
    }
    for (auto& [id, r] : receivers) r->resume({}, std::nullopt);
    for (auto& [id, s] : senders) s.waiter->resume({}, false);
  }

  // Parks a sender whose value did not fit (or delivers it if room appeared).
  void park_sender(Sender w, std::uint64_t id, T v) {
    std::unique_lock lock(mutex_);
    switch (offer_locked(v, lock)) {
      case Offer::accepted:
        w->resume({}, true);
        return;
      case Offer::closed:
        lock.unlock();
        w->resume({}, false);
        return;
      case Offer::full:
        senders_.emplace(id, PendingSend{std::move(w), std::move(v)});
        return;
    }
  }

  void park_receiver(Receiver w, std::uint64_t id) {
    std::unique_lock lock(mutex_);
    if (!buffer_.empty() || closed_) {
      auto v = take_locked(lock);
      w->resume({}, std::move(v));
      return;
    }
    receivers_.emplace(id, std::move(w));
  }

  bool is_closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return buffer_.size();
  }

 private:
  // Unlocks `lock` before resuming anyone.
  Offer offer_locked(T& v, std::unique_lock<std::mutex>& lock) {
    if (closed_) return Offer::closed;
    if (!receivers_.empty()) {
      auto r = std::move(receivers_.begin()->second);
      receivers_.erase(receivers_.begin());
      lock.unlock();
      r->resume({}, std::optional<T>(std::move(v)));
      return Offer::accepted;
    }
    if (capacity_ != 0 && buffer_.size() >= capacity_) return Offer::full;
    buffer_.push_back(std::move(v));
    lock.unlock();
    return Offer::accepted;
  }

  std::optional<T> take_locked(std::unique_lock<std::mutex>& lock) {
    if (buffer_.empty()) {
      lock.unlock();
      return std::nullopt;
    }
    std::optional<T> v(std::move(buffer_.front()));
    buffer_.pop_front();
    Sender admitted;
    if (!senders_.empty()) {
      auto it = senders_.begin();
      buffer_.push_back(std::move(it->second.value));
      admitted = std::move(it->second.waiter);
      senders_.erase(it);
    }
    lock.unlock();
    if (admitted) admitted->resume({}, true);
    return v;
  }

  std::mutex mutex_;
  const std::size_t capacity_;
  bool closed_ = false;
  std::deque<T> buffer_;
  std::map<std::uint64_t, Receiver> receivers_;
  std::map<std::uint64_t, PendingSend> senders_;
};

}  // namespace detail

// A multi-producer multi-consumer queue; copies share the same queue.
// capacity 0 means unbounded.
template <class T>
class Channel {
 public:
  // The executor is not kept: waiters resume on their own executors, and a
  // channel may outlive the runtime it was made on.
  Channel(const asio::any_io_executor&, std::size_t capacity)
      : st_(std::make_shared<detail::ChannelState<T>>(capacity)) {}

  // Waits while the queue is full; throws Error once the channel is closed.
  Task<void> send(T v) {
    auto st = st_;
    auto offered = st->offer(v);
    if (offered == detail::ChannelState<T>::Offer::accepted) co_return;
    if (offered == detail::ChannelState<T>::Offer::full) {
      auto reg = [st, v = std::move(v)](typename detail::ChannelState<T>::Sender w,
                                        std::uint64_t id) mutable {
        st->park_sender(std::move(w), id, std::move(v));
      };
      const bool accepted =
          co_await detail::park<void(detail::error_code, bool)>(st, std::move(reg));
      if (accepted) co_return;
    }
    throw Error("channel closed", std::make_error_code(std::errc::broken_pipe));
  }

  // False (and `v` dropped) when the queue is full or closed.
  bool try_send(T v) { return st_->offer(v) == detail::ChannelState<T>::Offer::accepted; }

  // The next value; nullopt once the channel is closed and drained.
  Task<std::optional<T>> receive() {
    auto st = st_;
    if (auto v = st->take()) co_return v;
    auto reg = [st](typename detail::ChannelState<T>::Receiver w, std::uint64_t id) {
      st->park_receiver(std::move(w), id);
    };
    co_return co_await detail::park<void(detail::error_code, std::optional<T>)>(st, std::move(reg));
  }

  std::optional<T> try_receive() { return st_->take(); }

  // Wakes every waiter; queued values can still be received.
  void close() { st_->close(); }
  bool is_closed() const { return st_->is_closed(); }
  std::size_t size() const { return st_->size(); }

 private:
  std::shared_ptr<detail::ChannelState<T>> st_;
};

namespace detail {

template <class T>
class OneShotState : public WaiterIds {
 public:
  using Waiter = ParkedPtr<void(error_code, std::optional<T>)>;

  void on_cancel(std::uint64_t id, asio::cancellation_type_t) {
    Waiter w;
    {
      std::lock_guard lock(mutex);
      if (!waiter || waiter_id != id) return;
      w = std::move(waiter);
    }
    w->resume(asio::error::operation_aborted, std::nullopt);
  }

  void abandon(std::uint64_t id) {
    Waiter w;  // dropped after the lock is released
    std::lock_guard lock(mutex);
    if (waiter && waiter_id == id) w = std::move(waiter);
  }

  std::mutex mutex;
  std::optional<T> value;
  bool sent = false;
  bool sender_alive = true;
  bool receiver_alive = true;
  Waiter waiter;
  std::uint64_t waiter_id = 0;
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> st) : st_(std::move(st)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    OneShotSender(std::move(o)).swap(*this);
    return *this;
  }
  ~OneShotSender() {
    if (!st_) return;
    typename detail::OneShotState<T>::Waiter w;
    {
      std::lock_guard lock(st_->mutex);
      st_->sender_alive = false;
      if (!st_->sent) w = std::move(st_->waiter);
    }
    if (w) w->resume({}, std::nullopt);
  }

  // Delivers `v`; false when already sent or the receiver is gone.
  bool send(T v) {
    if (!st_) return false;
    typename detail::OneShotState<T>::Waiter w;
    {
      std::lock_guard lock(st_->mutex);
      if (st_->sent || !st_->receiver_alive) return false;
      st_->sent = true;
      if (st_->waiter) {
        w = std::move(st_->waiter);
      } else {
        st_->value.emplace(std::move(v));
      }
    }
    if (w) w->resume({}, std::optional<T>(std::move(v)));
    return true;
  }

  bool is_receiver_alive() const {
    std::lock_guard lock(st_->mutex);
    return st_->receiver_alive;
  }

 private:
  void swap(OneShotSender& o) noexcept { std::swap(st_, o.st_); }
  std::shared_ptr<detail::OneShotState<T>> st_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> st) : st_(std::move(st)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    OneShotReceiver(std::move(o)).swap(*this);
    return *this;
  }
  ~OneShotReceiver() {
    if (!st_) return;
    std::lock_guard lock(st_->mutex);
    st_->receiver_alive = false;
  }

  // The value sent; throws Error("sender dropped") when the sender went away
  // without sending.
  Task<T> wait() {
    auto st = st_;
    std::optional<T> v;
    {
      std::lock_guard lock(st->mutex);
      if (st->value) {
        v = std::move(st->value);
        st->value.reset();
      } else if (st->sent) {
        throw Error("value already taken");
      } else if (!st->sender_alive) {
        throw Error("sender dropped");
      }
    }
    if (!v) {
      auto reg = [st](typename detail::OneShotState<T>::Waiter w, std::uint64_t id) {
        std::unique_lock lock(st->mutex);
        if (st->value || !st->sender_alive || st->sent) {
          std::optional<T> now = std::move(st->value);
          st->value.reset();
          lock.unlock();
          w->resume({}, std::move(now));
          return;
        }
        st->waiter = std::move(w);
        st->waiter_id = id;
      };
      v = co_await detail::park<void(detail::error_code, std::optional<T>)>(st, std::move(reg));
      if (!v) throw Error("sender dropped");
    }
    co_return std::move(*v);
  }

 private:
  void swap(OneShotReceiver& o) noexcept { std::swap(st_, o.st_); }
  std::shared_ptr<detail::OneShotState<T>> st_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto st = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(st), OneShotReceiver<T>(st)};
}

}  // namespace korva
