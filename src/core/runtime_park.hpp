#pragma once

// Low-level building blocks shared by the runtime primitives: a coroutine
// parked on a shared state, resumed later from any thread on its own executor,
// and cancellable through its cancellation slot without consuming anything.

#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

namespace korva {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

// Beware: g++ 12 destroys a lambda written directly as an argument inside a
// co_await expression twice (captured values included: a double free, or a
// shared_ptr count gone wrong). Name the lambda first:
//   auto work = [path] { return read_file(path); };
//   auto bytes = co_await run_blocking(std::move(work));
// Lambdas capturing only references are harmless, and so are other temporaries.

namespace detail {

using boost::system::error_code;

// What a task of type T yields when it succeeds (void becomes monostate).
template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

class ParkedBase {
 public:
  virtual ~ParkedBase() = default;
};

// Keeps a waiter that can be neither resumed nor destroyed (its context is
// gone while work on another thread may still use its frame) until exit.
void keep_forever(std::unique_ptr<ParkedBase> waiter);

template <class Sig>
class Parked;

// A suspended coroutine's completion handler, type-erased so that states can
// queue waiters of any handler type.
template <class... Args>
class Parked<void(Args...)> : public ParkedBase {
 public:
  // Resumes the waiter on its own executor (never inline), with `args`.
  virtual void resume(Args... args) = 0;
};

template <class Sig>
using ParkedPtr = std::unique_ptr<Parked<Sig>>;

// Every parked waiter is known to the execution context it resumes on. When
// that context shuts down, its waiters are taken out of their states and
// destroyed (and their coroutines with them), so a state that outlives the
// context neither leaks them nor resumes them onto a dead context.
class ParkedRegistry : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit ParkedRegistry(asio::execution_context& ctx) : service(ctx) {}

  // False once the context has shut down.
  bool add(std::uint64_t key, std::function<void()> abandon);
  void remove(std::uint64_t key) noexcept;

  // Resumes come from any thread: the context must not be torn down while one
  // is posting to it. begin_resume() unregisters `key` and returns false when
  // the context is already going (from another thread than the one taking it
  // down); end_resume(true) must follow a successful begin_resume.
  bool begin_resume(std::uint64_t key, bool& counted);
  void end_resume() noexcept;

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::condition_variable idle_;
  int resuming_ = 0;
  bool closed_ = false;
  std::thread::id closing_thread_;
  std::unordered_map<std::uint64_t, std::function<void()>> entries_;
};

template <class Handler, class Sig>
class ParkedHandler;

template <class Handler, class... Args>
class ParkedHandler<Handler, void(Args...)> final : public Parked<void(Args...)> {
 public:
  ParkedHandler(Handler h, std::uint64_t id)
      : work_(asio::prefer(asio::get_associated_executor(h),
                           asio::execution::outstanding_work.tracked)),
        handler_(std::move(h)),
        registry_(&asio::use_service<ParkedRegistry>(
            asio::query(asio::get_associated_executor(handler_), asio::execution::context))),
        id_(id) {}
  ~ParkedHandler() override {
    if (registered_) registry_->remove(id_);
  }
  ParkedHandler(const ParkedHandler&) = delete;
  ParkedHandler& operator=(const ParkedHandler&) = delete;

  // Lets the context's shutdown call `abandon` while this waiter is parked.
  void register_abandon(std::function<void()> abandon) {
    registered_ = registry_->add(id_, std::move(abandon));
  }

  void resume(Args... args) override {
    bool counted = false;
    const bool open = registry_->begin_resume(id_, counted);
    registered_ = false;
    if (!open) {
      // The context is being torn down by another thread: its coroutine can be
      // neither run nor destroyed from here.
      keep_forever(std::make_unique<Kept>(std::move(handler_), std::move(work_)));
      return;
    }
    {
      auto ex = work_;
      asio::post(ex, [work = std::move(work_), h = std::move(handler_),
                      ... a = std::move(args)]() mutable {
        // The slot's cancel handler belongs to this wait; it must not outlive it.
        auto slot = asio::get_associated_cancellation_slot(h);
        if (slot.is_connected()) slot.clear();
        std::move(h)(std::move(a)...);
      });
    }
    if (counted) registry_->end_resume();
  }

 private:
  using Work =
      std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                         asio::execution::outstanding_work.tracked))>;
  struct Kept : ParkedBase {
    Kept(Handler h, Work w) : handler(std::move(h)), work(std::move(w)) {}
    Handler handler;
    Work work;
  };

  Work work_;
  Handler handler_;
  ParkedRegistry* registry_;
  std::uint64_t id_;
  bool registered_ = false;
};

// Ids for parked waiters (unique in the process), so a cancellation or an
// abandonment can find (or miss) its own waiter.
class WaiterIds {
 public:
  static std::uint64_t next_waiter_id() noexcept {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
};

// Suspends the calling coroutine. `reg(ParkedPtr<Sig>, id)` is called once with
// the parked waiter: it either resumes it at once or stores it in `st`. When
// the coroutine is cancelled, `st->on_cancel(id, type)` is called on the
// coroutine's own executor; it resumes the waiter (if still stored) with an
// error, or does nothing if the waiter was already resumed. When the
// coroutine's execution context shuts down first, `st->abandon(id)` takes the
// waiter out (if still stored) and drops it.
template <class Sig, class State, class Register>
auto park(std::shared_ptr<State> st, Register reg) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, Sig>(
      [](auto handler, std::shared_ptr<State> st, Register reg) {
        using Handler = decltype(handler);
        const std::uint64_t id = WaiterIds::next_waiter_id();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([st, id](asio::cancellation_type_t type) { st->on_cancel(id, type); });
        }
        auto parked = std::make_unique<ParkedHandler<Handler, Sig>>(std::move(handler), id);
        parked->register_abandon([weak = std::weak_ptr<State>(st), id] {
          if (auto alive = weak.lock()) alive->abandon(id);
        });
        reg(ParkedPtr<Sig>(std::move(parked)), id);
      },
      asio::use_awaitable, std::move(st), std::move(reg));
}

// Runs `task` and hands its outcome to `sink(std::optional<Value<T>>,
// std::exception_ptr)`. The task's own frame is gone by the time `sink` runs.
template <class T, class Sink>
Task<void> run_into(Task<T> task, Sink sink) {
  std::optional<Value<T>> value;
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value.emplace();
    } else {
      value.emplace(co_await std::move(task));
    }
  } catch (...) {
    error = std::current_exception();
  }
  sink(std::move(value), error);
}

}  // namespace detail
}  // namespace korva
