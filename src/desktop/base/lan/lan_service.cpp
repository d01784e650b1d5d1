/*
 * Starts and stops the discovery threads, and changes the identity they share. The listener and
 * announcer get copies of LanState, whose shared pointers lead to the same flag, wake and identity
 * cell.
 */
#include "desktop/base/lan/lan_service.hpp"

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/lan/sockets.hpp"
#include "desktop/base/lan/threads.hpp"
#include "desktop/base/util/named_thread.hpp"

namespace korva::desktop {

void start_lan_threads(const LanState& lan, const UiEventQueueHandle& queue,
                       std::shared_ptr<LanDropCounters> drops) {
  // The exchange tests and sets in one step, so two callers cannot both start the threads.
  if (lan.lan_running->exchange(true)) return;
  // A signal left from an earlier stop would end the new listener's wait at once.
  lan.lan_wake->clear();
  try {
    start_named_thread("korva-line-lan-listener",
                       [lan, queue, drops] { lan_listener(lan, queue, drops); });
  } catch (const std::exception&) {
  }
  try {
    start_named_thread("korva-line-lan-announcer", [lan] { lan_announcer(lan); });
  } catch (const std::exception&) {
  }
}

void stop_lan_threads(const LanState& lan) {
  // The flag is cleared before the signal, so a woken thread finds it false.
  lan.lan_running->store(false);
  lan.lan_wake->signal();
}

void set_lan_identity(LanState& lan, std::string device_id, std::string device_name) {
  const std::lock_guard lock(lan.lan_shared->mutex);
  lan.lan_shared->value.device_id = std::move(device_id);
  lan.lan_shared->value.device_name = std::move(device_name);
}

void stop_lan_announcer(LanState& lan) {
  bool had_ticket = false;
  {
    const std::lock_guard lock(lan.lan_shared->mutex);
    had_ticket = !lan.lan_shared->value.ticket.empty();
    lan.lan_shared->value.ticket.clear();
  }
  // Sent after the lock is released, because send_lan_bye takes the same mutex, which is not
  // recursive.
  if (had_ticket) send_lan_bye(lan);
}

void send_lan_bye(const LanState& lan) {
  std::string id;
  {
    const std::lock_guard lock(lan.lan_shared->mutex);
    id = lan.lan_shared->value.device_id;
  }
  if (id.empty()) return;
  auto socket = UdpSocket::bind(boost::asio::ip::address_v4::any(), 0);
  if (!socket) return;
  socket->set_broadcast(true);
  // A TTL of 1 keeps multicast from being routed beyond the local network.
  socket->set_multicast_ttl(1);
  send_to_all_destinations(*socket, format_lan_bye(id), list_broadcast_targets());
}

bool spawn_lan_refresh_thread(const LanState& lan, const UiEventQueueHandle& queue,
                              std::shared_ptr<LanDropCounters> drops) {
  try {
    // Only the identity cell is captured, not the running flag or the wake.
    start_named_thread("korva-line-lan-refresh", [identity = lan.lan_shared, queue, drops] {
      lan_refresh(identity, queue, drops);
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace korva::desktop
