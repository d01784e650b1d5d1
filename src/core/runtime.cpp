#include "core/runtime.hpp"

#include <algorithm>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>
#include <csignal>
#include <future>
#include <random>

#include "core/runtime_shutdown.hpp"

namespace korva {

namespace {

unsigned default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

Error build_failure(const std::exception& e) {
  std::error_code code;
  if (const auto* se = dynamic_cast<const std::system_error*>(&e)) code = se->code();
  if (const auto* be = dynamic_cast<const boost::system::system_error*>(&e)) code = be->code();
  return Error({std::string(kRuntimeBuildFailed), e.what()}, code);
}

}  // namespace

// The io_context itself may fail to build (no file descriptors left), as may
// any thread; both are reported the same way.
Runtime::Runtime(unsigned threads) try
    : ctx_(static_cast<int>(threads == 0 ? default_threads() : threads)),
      work_(std::in_place, ctx_.get_executor()),
      thread_count_(threads == 0 ? default_threads() : threads) {
  try {
    threads_.reserve(thread_count_);
    for (unsigned i = 0; i < thread_count_; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          try {
            ctx_.run();
            return;
          } catch (...) {
            // A handler that throws must not take the whole runtime down.
          }
        }
      });
    }
  } catch (const std::exception& e) {
    shutdown();
    throw build_failure(e);
  }
} catch (const Error&) {
  throw;
} catch (const std::exception& e) {
  throw build_failure(e);
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::in_runtime_thread() const noexcept {
  const auto me = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [me](const std::thread& t) { return t.get_id() == me; });
}

void Runtime::shutdown() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    finished_.notify_all();
  }
  work_.reset();
  ctx_.stop();
  if (in_runtime_thread()) return;
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

namespace detail {

bool ParkedRegistry::add(std::uint64_t key, std::function<void()> abandon) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  entries_.emplace(key, std::move(abandon));
  return true;
}

void ParkedRegistry::remove(std::uint64_t key) noexcept {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

bool ParkedRegistry::begin_resume(std::uint64_t key, bool& counted) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
  if (closed_) {
    // Only the thread tearing the context down may still post to it.
    counted = false;
    return std::this_thread::get_id() == closing_thread_;
  }
  ++resuming_;
  counted = true;
  return true;
}

void ParkedRegistry::end_resume() noexcept {
  std::lock_guard lock(mutex_);
  if (--resuming_ == 0) idle_.notify_all();
}

void ParkedRegistry::shutdown() {
  std::unordered_map<std::uint64_t, std::function<void()>> entries;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    closing_thread_ = std::this_thread::get_id();
    idle_.wait(lock, [this] { return resuming_ == 0; });
    entries.swap(entries_);
  }
  // Dropping a waiter may release others (a frame owning a sender, say); they
  // unregister themselves, so no lock is held here.
  for (auto& [key, abandon] : entries) abandon();
}

void keep_forever(std::unique_ptr<ParkedBase> waiter) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<ParkedBase>>();
  std::lock_guard lock(mutex);
  kept->push_back(std::move(waiter));
}

asio::thread_pool& blocking_pool() {
  // Deliberately never destroyed: blocking work may still be queued while
  // static destructors run at exit.
  static auto* pool = new asio::thread_pool(std::max(4u, 2 * default_threads()));
  return *pool;
}

bool coin_flip() {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return (gen() & 1u) != 0;
}

asio::any_io_executor serialised(const asio::any_io_executor& ex) {
  if (ex.target<asio::strand<asio::io_context::executor_type>>() != nullptr ||
      ex.target<asio::strand<asio::any_io_executor>>() != nullptr) {
    return ex;
  }
  return asio::make_strand(ex);
}

}  // namespace detail

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

bool finish_blocking_work(std::chrono::milliseconds limit) {
  asio::thread_pool& pool = detail::blocking_pool();
  // Work not started yet is dropped; work running ends on its own.
  pool.stop();
  auto joined = std::make_shared<std::promise<void>>();
  std::future<void> done = joined->get_future();
  std::thread([&pool, joined] {
    pool.join();
    joined->set_value();
  }).detach();
  return done.wait_for(limit) == std::future_status::ready;
}

Task<void> wait_for_ctrl_c() {
  asio::signal_set signals(co_await asio::this_coro::executor, SIGINT);
  co_await signals.async_wait(asio::use_awaitable);
}

}  // namespace korva
