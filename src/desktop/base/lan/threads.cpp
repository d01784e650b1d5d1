/*
 * Runs the three loops of LAN discovery: a listener that answers probes and reports neighbours, an
 * announcer that repeats this device's announcements, and a search of limited length. They read
 * this device's identity from a shared cell under its mutex. What they learn leaves as events on
 * the UI queue, so they never change the device list themselves. The listener and announcer run
 * until the shared running flag is cleared, while the search ends by the clock.
 */
#include "desktop/base/lan/threads.hpp"

#include <cerrno>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/lan/nearby.hpp"
#include "desktop/base/lan/sockets.hpp"

namespace korva::desktop {

namespace {

constexpr std::string_view kLogTarget = "korva::desktop::lan";
constexpr auto kListenerErrorPause = std::chrono::seconds(1);
constexpr int kListenerFallbackWait = 700;
constexpr auto kRefreshReadTimeout = std::chrono::milliseconds(250);

using SteadyClock = std::chrono::steady_clock;

// Returns a copy, so the lock is not held while datagrams are parsed or sent.
std::string own_id(LanSharedCell& cell) {
  const std::lock_guard lock(cell.mutex);
  return cell.value.device_id;
}

// The two announcements, or none while there is nothing to announce.
std::vector<std::string> announcements_of(LanSharedCell& cell) {
  const std::lock_guard lock(cell.mutex);
  // An empty list makes the callers' send loops do nothing. Check and build share one lock, so the
  // ticket cannot change between them for anyone who takes the mutex.
  if (cell.value.ticket.empty()) return {};
  return build_lan_announcements(cell.value, lan_model_text());
}

void count_drop(LanDropCounters& drops, LanDrop why, const boost::asio::ip::address_v4& from) {
  drops.add(why);
  // Own datagrams are counted but not logged: the announcer sends to the group the listener has
  // joined, so they can come back every round.
  if (why != LanDrop::own) {
    KORVA_LOG(debug, kLogTarget, "dropped datagram from {}: {} ({} so far)", from.to_string(),
              lan_drop_name(why), drops.get(why));
  }
}

std::string address_text(const UdpSocket::Received& r) {
  return r.from.to_string() + ":" + std::to_string(r.from_port);
}

// An interrupted read counts as a timeout too, because the socket itself is still good.
bool is_timeout(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// Each datagram is tried as a probe, then as a goodbye, then as an announcement; what fits none of
// these is counted as a drop. A broken socket is replaced without ending the loop.
void lan_listener(LanState lan, UiEventQueueHandle queue,
                  std::shared_ptr<LanDropCounters> drops) {
  if (!drops) drops = std::make_shared<LanDropCounters>();
  auto socket = open_lan_listener_socket(*lan.lan_running);
  if (!socket) return;
  std::vector<char> buffer(kLanReceiveBuffer);
  std::vector<AdapterInfo> adapters = list_adapters();
  SteadyClock::time_point adapters_due = SteadyClock::now() + kLanTargetRefreshEvery;

  while (lan.lan_running->load()) {
    // Asleep until a datagram comes or the threads are stopped.
    if (!lan.lan_wake->wait_readable(socket->fd(), kListenerFallbackWait)) continue;
    const auto received = socket->receive(buffer);
    if (!received) {
      if (is_timeout(errno)) continue;
      // The old socket gives up the port before a new one is opened, and the pause keeps a lasting
      // error from spinning the loop.
      socket.reset();
      std::this_thread::sleep_for(kListenerErrorPause);
      socket = open_lan_listener_socket(*lan.lan_running);
      if (!socket) return;
      continue;
    }
    // A view of the reported length would run past the end of the buffer.
    if (received->length > buffer.size()) {
      count_drop(*drops, LanDrop::oversized, received->from);
      continue;
    }
    const std::string_view datagram(buffer.data(), received->length);

    if (datagram == kLanProbe) {
      if (!lan.lan_discovery_allowed->load()) continue;
      // The adapter list is renewed only when a probe arrives and the list is at least 10 s old,
      // so a quiet network costs no queries.
      if (SteadyClock::now() >= adapters_due) {
        adapters = list_adapters();
        adapters_due = SteadyClock::now() + kLanTargetRefreshEvery;
      }
      // Answers go only where a neighbour can be: never off the local network.
      if (!is_local_sender(received->from, adapters)) {
        count_drop(*drops, LanDrop::not_ours, received->from);
        continue;
      }
      for (const std::string& announcement : announcements_of(*lan.lan_shared)) {
        // The answer goes to the port the probe came from, which for a search is the temporary
        // port of its own socket.
        socket->send_to(announcement, received->from, received->from_port);
      }
      continue;
    }

    // Read again for each datagram, so a changed device id takes effect without a restart.
    const std::string own = own_id(*lan.lan_shared);
    if (auto id = parse_lan_bye(datagram, own)) {
      push_ui_event(queue, LanDeviceGone{std::move(*id), address_text(*received)});
      continue;
    }
    LanDrop why = LanDrop::not_ours;
    if (auto announcement = parse_lan_announcement(datagram, own, &why)) {
      push_ui_event(queue, lan_device_seen(std::move(*announcement), address_text(*received)));
    } else {
      count_drop(*drops, why, received->from);
    }
  }
}

void lan_announcer(LanState lan) {
  auto socket = open_lan_announce_socket(*lan.lan_running);
  if (!socket) return;
  std::vector<BroadcastTarget> targets = list_broadcast_targets();
  SteadyClock::time_point targets_due = SteadyClock::now() + kLanTargetRefreshEvery;

  while (lan.lan_running->load()) {
    // Renewing the targets lets adapters that appear later be reached; with rounds of 2 s this
    // happens about every fifth round.
    if (SteadyClock::now() >= targets_due) {
      targets = list_broadcast_targets();
      targets_due = SteadyClock::now() + kLanTargetRefreshEvery;
    }
    if (lan.lan_discovery_allowed->load()) {
      for (const std::string& announcement : announcements_of(*lan.lan_shared)) {
        send_to_all_destinations(*socket, announcement, targets);
      }
    }
    // One sleep between rounds: a stop is seen when it ends, and a stopped
    // announcer sends nothing more.
    std::this_thread::sleep_for(kLanAnnounceEvery);
  }
}

// Takes no running flag, so it cannot be cancelled. Each way out posts LanRefreshFinished, which
// the event handler needs to clear its running mark.
void lan_refresh(std::shared_ptr<LanSharedCell> identity, UiEventQueueHandle queue,
                 std::shared_ptr<LanDropCounters> drops) {
  if (!drops) drops = std::make_shared<LanDropCounters>();
  auto socket = UdpSocket::bind(boost::asio::ip::address_v4::any(), 0);
  if (!socket) {
    push_ui_event(queue, LanRefreshFinished{});
    return;
  }
  socket->set_multicast_ttl(1);
  // Without a timeout a silent network would hold the read past the end of the window and stop
  // further probes.
  socket->set_read_timeout(kRefreshReadTimeout);
  const std::vector<BroadcastTarget> targets = list_broadcast_targets();
  const std::string own = own_id(*identity);

  const SteadyClock::time_point end = SteadyClock::now() + kLanRefreshWindow;
  // Due at once, so the first pass sends a probe. Later probes wait for the read to return: with
  // silent reads of 250 ms, the second goes out at about 750 ms, not 600.
  SteadyClock::time_point next_probe = SteadyClock::now();
  std::vector<char> buffer(kLanReceiveBuffer);
  while (SteadyClock::now() < end) {
    if (SteadyClock::now() >= next_probe) {
      send_lan_probe(*socket, targets);
      next_probe = SteadyClock::now() + kLanProbeEvery;
    }
    const auto received = socket->receive(buffer);
    if (!received) continue;
    if (received->length > buffer.size()) {
      count_drop(*drops, LanDrop::oversized, received->from);
      continue;
    }
    LanDrop why = LanDrop::not_ours;
    const std::string_view datagram(buffer.data(), received->length);
    if (auto announcement = parse_lan_announcement(datagram, own, &why)) {
      push_ui_event(queue, lan_device_seen(std::move(*announcement), address_text(*received)));
    } else if (datagram != kLanProbe) {
      count_drop(*drops, why, received->from);
    }
  }
  push_ui_event(queue, LanRefreshFinished{});
}

}  // namespace korva::desktop
