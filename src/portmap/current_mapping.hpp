#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "portmap/mapping.hpp"

namespace korva::portmap {

using ExternalAddressWatch = WatchReceiver<std::optional<ExternalAddress>>;

struct MappingEvent {
  enum class Kind : std::uint8_t { Renew, Expired };
  Kind kind;
  ExternalAddress external;

  std::string debug() const;
};

// The mapping in force: publishes its external address, and raises Renew
// after half its lifetime and Expired one half lifetime later unless a new
// mapping arrived in between. Lives on the service's strand.
class CurrentMapping {
 public:
  // `wake` is called (on `ex`) when an event may be ready. No timer is ever
  // shorter than `min_wait`, so a gateway granting tiny lifetimes cannot
  // drive a tight renewal loop.
  CurrentMapping(asio::any_io_executor ex, std::function<void()> wake,
                 std::chrono::milliseconds min_wait);
  ~CurrentMapping();
  CurrentMapping(const CurrentMapping&) = delete;
  CurrentMapping& operator=(const CurrentMapping&) = delete;

  // Makes `mapping` current (or clears it) and returns the one it replaces.
  std::optional<Mapping> update(std::optional<Mapping> mapping);
  // The next event if one is due; nothing while no mapping is held.
  std::optional<MappingEvent> poll_event();

  const std::optional<Mapping>& mapping() const noexcept { return mapping_; }
  ExternalAddressWatch watch() const { return address_.subscribe(); }

 private:
  struct Timer;
  void arm(std::chrono::seconds half_lifetime);

  asio::any_io_executor ex_;
  std::function<void()> wake_;
  std::chrono::milliseconds min_wait_;
  WatchSender<std::optional<ExternalAddress>> address_;
  std::optional<Mapping> mapping_;
  std::shared_ptr<Timer> timer_;
  bool renewal_due_ = false;
};

}  // namespace korva::portmap
