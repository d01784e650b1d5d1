/*
 * Holds one port mapping and the timer that runs through its two half lifetimes. update stores a
 * mapping, arms the timer and publishes the external address. A firing timer just sets a flag and
 * calls wake; poll_event then turns the flag into Renew and rearms, or the second time into
 * Expired and clears the mapping.
 */
#include "portmap/current_mapping.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>

#include "portmap/log.hpp"

namespace korva::portmap {

std::string MappingEvent::debug() const {
  return fmt::format("{} {{ external_ip: {}, external_port: {} }}",
                     kind == Kind::Renew ? "Renew" : "Expired", external.ip.to_string(),
                     external.port);
}

struct CurrentMapping::Timer {
  explicit Timer(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool fired = false;
};

CurrentMapping::CurrentMapping(asio::any_io_executor ex, std::function<void()> wake,
                               std::chrono::milliseconds min_wait)
    : ex_(std::move(ex)),
      wake_(std::move(wake)),
      min_wait_(min_wait),
      address_(make_watch<std::optional<ExternalAddress>>(std::nullopt).first) {}

CurrentMapping::~CurrentMapping() {
  if (timer_) timer_->timer.cancel();
}

void CurrentMapping::arm(std::chrono::seconds half_lifetime) {
  if (timer_) timer_->timer.cancel();
  auto t = std::make_shared<Timer>(ex_);
  t->timer.expires_after(std::max<std::chrono::steady_clock::duration>(half_lifetime, min_wait_));
  // The handler holds neither `this` nor the timer. A cancel can come too late for a handler
  // already queued without an error; the failed lock then stops it from reporting a timer that was
  // replaced.
  std::weak_ptr<Timer> weak = t;
  auto wake = wake_;
  t->timer.async_wait([weak, wake](boost::system::error_code ec) {
    auto t = weak.lock();
    if (ec || !t) return;  // replaced or dropped
    t->fired = true;
    wake();
  });
  timer_ = std::move(t);
}

std::optional<Mapping> CurrentMapping::update(std::optional<Mapping> mapping) {
  log_debug(kTargetCurrentMapping, "new port mapping " + debug_option(mapping));
  std::optional<ExternalAddress> external;
  if (mapping) {
    external = mapping->external();
    arm(mapping->half_lifetime());
  } else {
    if (timer_) timer_->timer.cancel();
    timer_.reset();
  }
  // A new mapping starts again in its first half.
  renewal_due_ = false;
  std::optional<Mapping> old = std::exchange(mapping_, std::move(mapping));
  // Watchers are woken only when the address really changes.
  if (address_.borrow() != external) address_.send_replace(external);
  return old;
}

std::optional<MappingEvent> CurrentMapping::poll_event() {
  if (!mapping_ || !timer_ || !timer_->fired) return std::nullopt;
  // Copied first, because update() below clears mapping_.
  ExternalAddress external = mapping_->external();
  if (!renewal_due_) {
    log_trace(kTargetCurrentMapping, "due for renewal " + mapping_->debug());
    // The new Timer starts with fired = false, so the next poll yields nothing until the second
    // half is over. With a half lifetime of 3600 s, Renew is due after one hour and Expired about
    // an hour after that poll.
    arm(mapping_->half_lifetime());
    renewal_due_ = true;
    return MappingEvent{MappingEvent::Kind::Renew, external};
  }
  log_trace(kTargetCurrentMapping, "mapping expired " + mapping_->debug());
  update(std::nullopt);  // the expired mapping is dropped, not released
  return MappingEvent{MappingEvent::Kind::Expired, external};
}

}  // namespace korva::portmap
