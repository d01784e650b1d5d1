/*
 * Runs the port-mapping service as one coroutine loop on a strand, and implements the client
 * handle that feeds it. Client calls put messages into a bounded channel and wake the loop; the
 * loop starts a mapping task or a probe task, and each leaves its outcome in a TaskState and wakes
 * the loop again. Probe answers are merged into a record that steers which protocol the next
 * mapping request uses, and events of the current mapping lead to new requests for the same
 * external address. The wake function and the watch must be taken from the service before it is
 * handed to its coroutine.
 */
#include "portmap/service.hpp"

// GCC 12 at -O2 wrongly reports coroutine frames freed by asio's awaitable
// operator delete as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>
#include <random>
#include <variant>
#include <vector>

#include "portmap/log.hpp"

namespace korva::portmap {
namespace {

using ProbeAnswer = Result<ProbeOutput, ProbeError>;
using MappingOutcome = Result<Mapping, MappingError>;
using UpnpFound = std::optional<std::pair<UpnpGateway, Clock::time_point>>;

constexpr std::size_t kChannelCapacity = 32;
// How long a protocol's last answer counts as current before a probe asks again.
constexpr auto kProbeFresh = std::chrono::seconds(600);
// Holds back direct PCP and NAT-PMP attempts right after a probe that gave no fresh answer.
// get_mapping reaches this test only with UPnP disabled.
constexpr auto kRecentProbe = std::chrono::seconds(5);

struct ProcureMapping {};
// An empty port means deactivation: the mapping is released and none is requested until a port is
// set.
struct UpdateLocalPort {
  std::optional<std::uint16_t> local_port;
};
struct ProbeRequest {
  std::shared_ptr<OneShotSender<ProbeAnswer>> result_tx;
};
using ServiceMessage = std::variant<ProcureMapping, UpdateLocalPort, ProbeRequest>;

std::string debug_port(const std::optional<std::uint16_t>& p) {
  return p ? fmt::format("Some({})", *p) : std::string("None");
}

std::string debug_message(const ServiceMessage& m) {
  if (std::holds_alternative<ProcureMapping>(m)) return "ProcureMapping";
  if (const auto* u = std::get_if<UpdateLocalPort>(&m)) {
    return fmt::format("UpdateLocalPort {{ local_port: {} }}", debug_port(u->local_port));
  }
  // ProbeRequest is the remaining alternative here; a new message type needs its own branch above.
  return "Probe { .. }";  // the sender is not shown
}

std::string debug_external(const std::optional<ExternalAddress>& a) {
  return a ? fmt::format("Some({})", to_string(*a)) : std::string("None");
}

// Puts the outermost error first, as in "outer: cause".
std::string text_of(const std::vector<std::string>& chain) {
  return fmt::format("{}", fmt::join(chain, ": "));
}

// How a spawned task ended, collected by the service when it is told.
template <class T>
struct TaskState {
  // Guards the fields below. They are written together under one lock, so a reader that sees done
  // also sees the final value and flags.
  std::mutex mutex;
  bool done = false;
  std::optional<T> value;
  bool panicked = false;
  bool cancelled = false;
};

// Awaits the task and turns every way it can end into a record: a value, a cancellation, or a
// failure counted as panicked. No exception of the task passes beyond this point, so the loop gets
// word of failed tasks through the same path as of successful ones.
template <class T>
Task<void> run_into_state(Task<T> task, std::shared_ptr<TaskState<T>> st,
                          std::function<void()> wake) {
  // The outcome is gathered in locals so that the mutex is not held across the co_await.
  std::optional<T> value;
  bool panicked = false;
  bool cancelled = false;
  try {
    value.emplace(co_await std::move(task));
  } catch (const boost::system::system_error& e) {
    (e.code() == boost::asio::error::operation_aborted ? cancelled : panicked) = true;
  } catch (const Error& e) {
    (e.code() == std::errc::operation_canceled ? cancelled : panicked) = true;
  } catch (...) {
    // Exceptions of unknown type count as a panic, like system errors other than a cancelled
    // operation.
    panicked = true;
  }
  {
    std::lock_guard lock(st->mutex);
    st->done = true;
    st->value = std::move(value);
    st->panicked = panicked;
    st->cancelled = cancelled;
  }
  // Called after done is set and the lock is released; a wake sent earlier could make the loop
  // look, find nothing and go back to sleep.
  wake();
}

// A running task of the service; abort() stops it.
template <class T>
class TaskSlot {
 public:
  TaskSlot(const asio::any_io_executor& ex, Task<T> task, std::function<void()> wake)
      : st_(std::make_shared<TaskState<T>>()),
        handle_(spawn_with_context(ex, run_into_state(std::move(task), st_, std::move(wake)))) {}

  // The loop polls this after each wake, so it takes the lock just long enough to read the flag.
  bool done() const {
    std::lock_guard lock(st_->mutex);
    return st_->done;
  }
  void abort() { handle_.abort(); }
  TaskState<T>& state() { return *st_; }

 private:
  // Must stay declared before handle_, whose initializer copies this pointer into the running
  // coroutine. The shared ownership lets a task finish writing its state after the slot is gone.
  std::shared_ptr<TaskState<T>> st_;
  JoinHandle<void> handle_;
};

struct ProbeRecord {
  // Starts 600 seconds in the past, so a new service does not count as recently probed (600 is not
  // below 5).
  Clock::time_point last_probe = Clock::now() - kProbeFresh;
  UpnpFound last_upnp_gateway;
  // In a record returned by run_probe, an empty time means the protocol was not asked or did not
  // answer.
  std::optional<Clock::time_point> last_pcp;
  std::optional<Clock::time_point> last_nat_pmp;
};

// Tries UPnP, then PCP, then NAT-PMP, one after the other, and returns the first mapping obtained.
// The arguments are taken by value because the coroutine runs as its own task after get_mapping
// has returned.
Task<MappingOutcome> procure_upnp_first(Ipv4 local_ip, std::uint16_t local_port, Ipv4 gateway,
                                        std::optional<ExternalAddress> preferred, Protocol protocol,
                                        std::optional<UpnpGateway> upnp_gateway, bool pcp_fallback,
                                        bool nat_pmp_fallback, PortMapEnvironment env) {
  std::optional<std::uint16_t> preferred_port;
  // PCP can be given the whole preferred address; UPnP and NAT-PMP take just its port.
  if (preferred) preferred_port = preferred->port;
  auto upnp = co_await request_upnp_mapping(local_ip, local_port, std::move(upnp_gateway),
                                            preferred_port, protocol, env.upnp);
  if (upnp) co_return upnp;
  log_debug(kTargetService, "UPnP mapping failed", upnp.error().report());
  // Holds the error of the last protocol tried. If UPnP and PCP fail and the NAT-PMP fallback is
  // off, the caller sees the PCP error.
  MappingError kept = upnp.error();
  if (pcp_fallback) {
    auto pcp = co_await request_pcp_mapping(local_ip, local_port, gateway, preferred, protocol,
                                            env.gateway_ports);
    if (pcp) co_return pcp;
    log_debug(kTargetService, "PCP mapping failed after UPnP; trying NAT-PMP",
              pcp.error().report());
    kept = pcp.error();
  }
  if (nat_pmp_fallback) {
    auto pmp = co_await request_nat_pmp_mapping(local_ip, local_port, gateway, preferred_port,
                                                protocol, env.gateway_ports);
    if (pmp) co_return pmp;
    log_debug(kTargetService, "NAT-PMP mapping failed after UPnP", pmp.error().report());
    kept = pmp.error();
  }
  co_return kept;
}

// Asks the enabled protocols that have no fresh answer in output. The result is a separate record
// that the loop merges later, so this task never touches the service's own fields.
Task<ProbeRecord> run_probe(PortMapConfig config, ProbeOutput output, Ipv4 local_ip, Ipv4 gateway,
                            PortMapEnvironment env) {
  ProbeRecord record;
  // Taken at the start, so the time spent probing counts towards the window of kRecentProbe.
  record.last_probe = Clock::now();
  // One after the other: each has its own short deadline.
  if (config.enable_upnp && !output.upnp) {
    record.last_upnp_gateway = co_await probe_upnp(env.upnp);
    log_trace(kTargetService, "tick: upnp probe ready");
  }
  if (config.enable_nat_pmp && !output.nat_pmp) {
    record.last_nat_pmp = co_await probe_nat_pmp(local_ip, gateway, env.gateway_ports);
    log_trace(kTargetService, "tick: nat_pmp probe ready");
  }
  if (config.enable_pcp && !output.pcp) {
    record.last_pcp = co_await probe_pcp(local_ip, gateway, env.gateway_ports);
    log_trace(kTargetService, "tick: pcp probe ready");
  }
  co_return record;
}

}  // namespace

std::string ProbeError::display() const {
  switch (kind) {
    case Kind::ChannelFull:
      return "Mapping channel is full";
    case Kind::ChannelClosed:
      return "Mapping channel is closed";
    case Kind::NoGateway:
      return "No gateway found for probe";
    case Kind::Ipv6Gateway:
      return "gateway found is ipv6, ignoring";
    case Kind::Join:
      return fmt::format("Probe task stopped. is_panic: {}, is_cancelled: {}", is_panic,
                         is_cancelled);
  }
  // Reached only if kind holds a value outside the enumeration.
  return "";
}

std::string ProbeError::debug_alt() const {
  // Indexed by the numeric value of Kind, so the order here must follow the enumeration.
  static constexpr const char* kNames[] = {"ChannelFull", "ChannelClosed", "NoGateway",
                                           "Ipv6Gateway", "Join"};
  if (kind == Kind::Join) {
    return fmt::format("Join {{ is_panic: {}, is_cancelled: {}, meta: {} }}", is_panic,
                       is_cancelled, render_meta(meta));
  }
  return fmt::format("{} {{ meta: {} }}", kNames[static_cast<int>(kind)], render_meta(meta));
}

// Owns the mapping, the probe record and the running tasks. Tasks receive copies of what they need
// and the wake callbacks hold a weak pointer, so neither keeps the service alive.
class PortMapService {
 public:
  PortMapService(asio::any_io_executor strand, PortMapConfig config, PortMapEnvironment env,
                 Channel<ServiceMessage> msgs)
      : strand_(std::move(strand)),
        config_(config),
        env_(std::move(env)),
        msgs_(std::move(msgs)),
        waker_(std::make_shared<Waker>(strand_)),
        current_(strand_, wake_fn(), env_.min_renewal_wait) {}

  // Stops unfinished work but sends no release to the gateway; that would need a co_await, which a
  // destructor cannot do.
  ~PortMapService() {
    if (mapping_task_) mapping_task_->abort();
    if (probe_task_) probe_task_->abort();
  }

  ExternalAddressWatch watch() const { return current_.watch(); }

  // Handles at most one event per round and sleeps only after a round in which all four sources
  // had nothing. It ends when the channel is closed and has no message left.
  Task<void> run() {
    log_debug(kTargetService, "portmap starting");
    std::minstd_rand rng(std::random_device{}());
    for (;;) {
      // A fair wait: each round starts with a random source.
      const unsigned start = rng() % 4;
      bool handled = false;
      // With start 3 the order is mapping event, message, mapping task, probe task. The random
      // start keeps a busy source from starving the others.
      for (unsigned i = 0; i < 4 && !handled; ++i) {
        switch ((start + i) % 4) {
          case 0: {
            auto msg = msgs_.try_receive();
            if (msg) {
              log_trace(kTargetService, fmt::format("tick: msg Some({})", debug_message(*msg)));
              // Awaited inside the loop: while a release waits for the gateway, other messages and
              // finished tasks wait too, which keeps port changes strictly in order.
              co_await handle_message(std::move(*msg));
              handled = true;
            } else if (msgs_.is_closed()) {
              log_trace(kTargetService, "tick: msg None");
              log_debug(kTargetService, "portmap service channel dropped. Likely shutting down.");
              co_return;
            }
            break;
          }
          case 1:
            if (mapping_task_ && mapping_task_->done()) {
              log_trace(kTargetService, "tick: mapping ready");
              auto slot = std::move(*mapping_task_);
              // The slot is emptied before the result is handled, so the finished task is not seen
              // as done again in the next round.
              mapping_task_.reset();
              on_mapping_result(slot.state());
              handled = true;
            }
            break;
          case 2:
            if (probe_task_ && probe_task_->done()) {
              log_trace(kTargetService, "tick: probe ready");
              auto slot = std::move(*probe_task_);
              probe_task_.reset();
              auto requesters = std::move(probe_requesters_);
              // A moved-from vector has an unspecified content, so it is cleared before new
              // requesters are collected.
              probe_requesters_.clear();
              on_probe_result(slot.state(), requesters);
              handled = true;
            }
            break;
          default:
            if (auto event = current_.poll_event()) {
              log_trace(kTargetService, "tick: mapping event " + event->debug());
              // Asks for the external address of the event again, so that a renewal can keep the
              // address already published.
              get_mapping(event->external);
              handled = true;
            }
            break;
        }
      }
      if (!handled) {
        // A wake may arrive while a message handler is suspended and nobody waits on the timer. It
        // leaves pending set, and the loop then looks again instead of sleeping.
        if (!waker_->pending) {
          // The timer never runs out by itself; it serves as a signal that the wake function
          // triggers by cancelling it.
          waker_->timer.expires_at(asio::steady_timer::time_point::max());
          // Being cancelled is the normal way to wake up, so the error comes back as a value and
          // not as an exception.
          co_await waker_->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        // Cleared before the next round starts, so a wake during that round is remembered for the
        // check above.
        waker_->pending = false;
      }
    }
  }

 private:
  // Wakes the loop from any thread; a wake before the wait is not lost.
  std::function<void()> wake_fn() {
    return [strand = strand_, weak = std::weak_ptr<Waker>(waker_)] {
      // The flag and the timer are touched on the strand only, which is why the wake is posted
      // instead of done on the calling thread. If the service has ended by then, the weak pointer
      // is empty and nothing happens.
      asio::post(strand, [weak] {
        if (auto w = weak.lock()) {
          w->pending = true;
          w->timer.cancel();
        }
      });
    };
  }

 public:
  std::function<void()> waker() { return wake_fn(); }

 private:
  Task<void> handle_message(ServiceMessage msg) {
    if (std::holds_alternative<ProcureMapping>(msg)) {
      // Passing the unchanged port leads to the branch that asks for a mapping only when none is
      // current.
      co_await update_local_port(local_port_);
    } else if (auto* u = std::get_if<UpdateLocalPort>(&msg)) {
      co_await update_local_port(u->local_port);
    } else {
      handle_probe_request(std::get<ProbeRequest>(msg).result_tx);
    }
  }

  // Returns the local address and the gateway, both IPv4, read anew from the default route at each
  // call so that a network change is noticed.
  Result<std::pair<Ipv4, Ipv4>, ProbeError> ip_and_gateway() {
    auto route = env_.default_route();
    if (!route.gateway) return ProbeError{ProbeError::Kind::NoGateway};
    Ipv4 local = Ipv4::loopback();
    bool usable = false;
    if (route.local && route.local->is_v4()) {
      auto v4 = route.local->to_v4();
      auto first = v4.to_bytes()[0];
      // Refuses the unspecified address, loopback (first byte 127) and multicast (first byte 224
      // to 239). An IPv6 or missing local address also ends up as localhost.
      usable = !v4.is_unspecified() && first != 127 && !(first >= 224 && first <= 239);
      if (usable) local = v4;
    }
    if (!usable) {
      std::string found = route.local ? fmt::format("Some({})", route.local->to_string()) : "None";
      log_debug(
          kTargetService,
          fmt::format("no address suitable for port mapping found ({}), using localhost", found));
    }
    if (route.gateway->is_v6()) return ProbeError{ProbeError::Kind::Ipv6Gateway};
    return std::pair{local, route.gateway->to_v4()};
  }

  // Reduces the recorded times to yes or no. An answer from second 0 counts at second 599 and no
  // longer at second 600.
  ProbeOutput probe_output() const {
    const auto now = Clock::now();
    auto fresh = [&](const std::optional<Clock::time_point>& t) {
      return t && *t + kProbeFresh > now;
    };
    return ProbeOutput{
        probe_.last_upnp_gateway && probe_.last_upnp_gateway->second + kProbeFresh > now,
        fresh(probe_.last_pcp), fresh(probe_.last_nat_pmp)};
  }

  // Picks one protocol path and starts it as the mapping task, without waiting for it. With no
  // local port, no usable gateway or no path to try it returns early and leaves a running task
  // alone.
  void get_mapping(std::optional<ExternalAddress> preferred) {
    if (!local_port_) return;
    auto addrs = ip_and_gateway();
    if (!addrs) {
      log_debug(kTargetService, "can't get mapping: " + addrs.error().display());
      return;
    }
    auto [local_ip, gateway] = addrs.value();
    const std::uint16_t port = *local_port_;
    log_debug(kTargetService, fmt::format("getting a port mapping for {}:{} -> {}",
                                          local_ip.to_string(), port, debug_external(preferred)));
    const auto output = probe_output();
    const bool recently_probed = Clock::now() - probe_.last_probe < kRecentProbe;
    std::optional<std::uint16_t> preferred_port;
    if (preferred) preferred_port = preferred->port;
    const auto protocol = config_.protocol;
    std::optional<Task<MappingOutcome>> task;
    // A protocol that answered a recent probe goes first, PCP before NAT-PMP. Without such an
    // answer enabled UPnP is tried even unprobed, so the default configuration starts with
    // procure_upnp_first.
    if (output.pcp) {
      task = request_pcp_mapping(local_ip, port, gateway, preferred, protocol, env_.gateway_ports);
    } else if (output.nat_pmp) {
      task = request_nat_pmp_mapping(local_ip, port, gateway, preferred_port, protocol,
                                     env_.gateway_ports);
    } else if (output.upnp || config_.enable_upnp) {
      std::optional<UpnpGateway> known;
      // The last gateway is passed on even when its answer is no longer fresh; with none known,
      // the UPnP request starts with a discovery.
      if (probe_.last_upnp_gateway) known = probe_.last_upnp_gateway->first;
      task = procure_upnp_first(local_ip, port, gateway, preferred, protocol, known,
                                config_.enable_pcp, config_.enable_nat_pmp, env_);
    } else if (!recently_probed && config_.enable_pcp) {
      task = request_pcp_mapping(local_ip, port, gateway, preferred, protocol, env_.gateway_ports);
    } else if (!recently_probed && config_.enable_nat_pmp) {
      task = request_nat_pmp_mapping(local_ip, port, gateway, preferred_port, protocol,
                                     env_.gateway_ports);
    }
    if (!task) return;
    // One request at a time: the newer one replaces a request still under way, whose result is
    // then no longer collected.
    if (mapping_task_) mapping_task_->abort();
    mapping_task_.emplace(strand_, std::move(*task), wake_fn());
  }

  // Sends the release by the same protocol that created the mapping and wraps its error in the
  // common MappingError.
  Task<Result<Ok, MappingError>> release(Mapping mapping) {
    if (auto* u = std::get_if<UpnpMapping>(&mapping.record)) {
      auto r = co_await release_upnp_mapping(*u, env_.upnp);
      if (!r) co_return MappingError::upnp(r.error());
    } else if (auto* p = std::get_if<PcpMapping>(&mapping.record)) {
      auto r = co_await release_pcp_mapping(*p, env_.gateway_ports);
      if (!r) co_return MappingError::pcp(r.error());
    } else {
      auto r = co_await release_nat_pmp_mapping(std::get<NatPmpMapping>(mapping.record),
                                                env_.gateway_ports);
      if (!r) co_return MappingError::nat_pmp(r.error());
    }
    co_return Ok{};
  }

  // Moves the service to a new port, or to none. The order matters: the port is replaced first,
  // then the request for the old port is stopped, then the old mapping is withdrawn and released,
  // and only then is a new one requested.
  Task<void> update_local_port(std::optional<std::uint16_t> new_local_port) {
    if (new_local_port == local_port_) {
      // With the port unchanged an existing mapping is left as it is. If there is none, the new
      // request replaces one that is still running.
      if (!current_.mapping()) get_mapping(std::nullopt);
      co_return;
    }
    auto old_port = std::exchange(local_port_, new_local_port);
    if (mapping_task_) {
      // A finished result that the loop has not yet collected is dropped as well, because it
      // forwards to the old port.
      auto slot = std::move(*mapping_task_);
      mapping_task_.reset();
      if (!slot.done()) {
        log_debug(kTargetService,
                  fmt::format("canceled mapping task due to local port update. Old: {} New: {}",
                              debug_port(old_port), debug_port(new_local_port)));
      }
      slot.abort();
    }
    if (current_.mapping()) {
      // Copied before the update below empties the current mapping.
      const auto external = current_.mapping()->external();
      // Withdraws the mapping before the network exchange, so it is no longer current while the
      // gateway is being asked.
      auto old = current_.update(std::nullopt);
      auto r = co_await release(std::move(*old));
      // A failed release is logged and does not stop the request for the new port.
      if (!r) log_debug(kTargetService, "failed to release mapping " + text_of(r.error().chain()));
      // Tries to keep the old external address for the new port. After a deactivation there is no
      // port, and the call returns at once.
      get_mapping(external);
    } else {
      get_mapping(std::nullopt);
    }
  }

  // Takes over the mapping of a finished task. On failure the current mapping stays as it is, and
  // nothing is retried here; the next attempt comes from a message or a mapping event.
  void on_mapping_result(TaskState<MappingOutcome>& st) {
    std::lock_guard lock(st.mutex);
    if (!st.value) {
      // Built only for its text, which tells a cancelled task from one that threw.
      ProbeError join{ProbeError::Kind::Join, st.panicked, st.cancelled};
      log_debug(kTargetService, "failed to get a port mapping", join.display());
      return;
    }
    if (!st.value->ok()) {
      log_debug(kTargetService, "failed to get a port mapping", st.value->error().report());
      return;
    }
    current_.update(std::move(st.value->value()));  // a replaced mapping is just dropped
  }

  void handle_probe_request(std::shared_ptr<OneShotSender<ProbeAnswer>> tx) {
    // Requests that arrive during a probe join it and get the same answer, so the gateway is not
    // asked twice.
    if (probe_task_) {
      probe_requesters_.push_back(std::move(tx));
      return;
    }
    const auto output = probe_output();
    // Answers from the record only if all three protocols are fresh. Otherwise run_probe asks just
    // the enabled ones that are not.
    if (output.upnp && output.pcp && output.nat_pmp) {
      tx->send(output);
      return;
    }
    auto addrs = ip_and_gateway();
    if (!addrs) {
      log_debug(kTargetService, "could not start probe: " + addrs.error().display());
      tx->send(addrs.error());
      return;
    }
    probe_task_.emplace(strand_,
                        run_probe(config_, output, addrs.value().first, addrs.value().second, env_),
                        wake_fn());
    // Added after the start without a suspension in between; the loop cannot collect the result
    // before this method returns.
    probe_requesters_.push_back(std::move(tx));
  }

  // Merges the new answers into the stored record and answers everyone who waited. A failed task
  // changes nothing in the record and gives each requester a Join error.
  void on_probe_result(TaskState<ProbeRecord>& st,
                       std::vector<std::shared_ptr<OneShotSender<ProbeAnswer>>>& requesters) {
    std::lock_guard lock(st.mutex);
    if (!st.value) {
      ProbeError err{ProbeError::Kind::Join, st.panicked, st.cancelled};
      for (auto& r : requesters) r->send(err);
      return;
    }
    auto& rec = *st.value;
    if (rec.last_upnp_gateway) {
      const auto& old = probe_.last_upnp_gateway;
      if (!old || old->first != rec.last_upnp_gateway->first) {
        log_debug(kTargetService,
                  fmt::format("upnp gateway changed {} -> {}", old ? old->first.url() : "None",
                              rec.last_upnp_gateway->first.url()));
      }
      probe_.last_upnp_gateway = rec.last_upnp_gateway;
    }
    // A protocol without a new answer keeps its old time and so fades out after kProbeFresh
    // instead of being dropped at once.
    if (rec.last_pcp) probe_.last_pcp = rec.last_pcp;
    if (rec.last_nat_pmp) probe_.last_nat_pmp = rec.last_nat_pmp;
    probe_.last_probe = rec.last_probe;
    // Computed after the merge, so it also covers protocols that were skipped because their
    // earlier answer was still fresh.
    const auto output = probe_output();
    log_trace(kTargetService, fmt::format("probe output upnp={} pcp={} nat_pmp={}", output.upnp,
                                          output.pcp, output.nat_pmp));
    for (auto& r : requesters) r->send(output);  // one that went away is skipped
  }

  asio::any_io_executor strand_;
  PortMapConfig config_;
  PortMapEnvironment env_;
  Channel<ServiceMessage> msgs_;
  // Shared between the service and its wake callbacks; the flag remembers a wake that comes while
  // nobody waits on the timer.
  struct Waker {
    explicit Waker(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    bool pending = false;
  };
  // Must stay declared before current_, whose constructor receives wake_fn() and with it this
  // pointer.
  std::shared_ptr<Waker> waker_;
  // Empty until a port is set and after a deactivation; get_mapping then does nothing.
  std::optional<std::uint16_t> local_port_;
  CurrentMapping current_;
  std::optional<TaskSlot<MappingOutcome>> mapping_task_;
  std::optional<TaskSlot<ProbeRecord>> probe_task_;
  std::vector<std::shared_ptr<OneShotSender<ProbeAnswer>>> probe_requesters_;
  ProbeRecord probe_;
};

namespace {

// Holds the service by value in the coroutine frame, so it lives as long as its loop runs.
Task<void> run_service(std::shared_ptr<PortMapService> service) { co_await service->run(); }

}  // namespace

// Shared by the copies of a client. Its destructor ends the service, so the last copy to go stops
// the loop.
struct PortMapClient::Core {
  Core(asio::any_io_executor ex)
      : msgs(ex, kChannelCapacity),
        watch(make_watch<std::optional<ExternalAddress>>(std::nullopt).second) {}
  ~Core() {
    // The channel is closed before the wake so that the loop, once awake, finds it closed and can
    // end. The wake function is still empty if construction failed early.
    msgs.close();
    if (wake) wake();
    service.abort();
  }

  // Never waits. When the channel already holds kChannelCapacity messages or is closed, the
  // message is dropped with a trace line and the caller is not told.
  void post(ServiceMessage msg, std::string_view failure) {
    if (msgs.try_send(std::move(msg))) {
      wake();
      return;
    }
    log_trace(kTargetService,
              fmt::format("{} {}", failure,
                          msgs.is_closed() ? "channel closed" : "no available capacity"));
  }

  Channel<ServiceMessage> msgs;
  std::function<void()> wake;
  JoinHandle<void> service;
  ExternalAddressWatch watch;
};

PortMapClient::PortMapClient(asio::any_io_executor ex, PortMapConfig config,
                             PortMapEnvironment env) {
  // The loop, its tasks and its wakes all run on this strand, so the service's fields need no lock
  // even on a multi-threaded executor.
  auto strand = asio::any_io_executor(asio::make_strand(ex));
  core_ = std::make_shared<Core>(strand);
  auto service = std::make_shared<PortMapService>(strand, config, std::move(env), core_->msgs);
  core_->watch = service->watch();
  core_->wake = service->waker();
  // Moves the last local reference away, so the watch and the wake function have to be fetched
  // above this line.
  core_->service = spawn_with_context(strand, run_service(std::move(service)));
}

void PortMapClient::procure_mapping() {
  core_->post(ProcureMapping{}, "Failed to request mapping");
}

void PortMapClient::update_local_port(std::uint16_t local_port) {
  core_->post(UpdateLocalPort{local_port}, "Failed to update local port");
}

void PortMapClient::deactivate() {
  core_->post(UpdateLocalPort{std::nullopt}, "Failed to deactivate port mapping");
}

// Sends a request with a one-shot sender and waits for the answer. A full or closed channel is
// reported at once.
Task<Result<ProbeOutput, ProbeError>> PortMapClient::probe() {
  // Keeps the core, and with it the service, alive while this coroutine waits, even if the client
  // handle goes away.
  auto core = core_;
  auto channel = make_oneshot<ProbeAnswer>();
  auto sender = std::make_shared<OneShotSender<ProbeAnswer>>(std::move(channel.first));
  OneShotReceiver<ProbeAnswer> rx = std::move(channel.second);
  if (!core->msgs.try_send(ProbeRequest{sender})) {
    co_return ProbeError{core->msgs.is_closed() ? ProbeError::Kind::ChannelClosed
                                                : ProbeError::Kind::ChannelFull};
  }
  // Leaves the message as the sender's holder, so that its loss ends the wait below with an Error
  // instead of leaving it pending.
  sender.reset();
  core->wake();
  try {
    co_return co_await rx.wait();
  } catch (const Error&) {
    // The service ended before answering.
  }
  co_return ProbeError{ProbeError::Kind::ChannelClosed};
}

ExternalAddressWatch PortMapClient::watch_external_address() const { return core_->watch; }

}  // namespace korva::portmap
