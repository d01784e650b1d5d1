// The baseline of desktop_startup: the least a Qt Quick window costs on this
// machine. A window of the desktop's size with a few texts and nothing else,
// drawn by the renderer the desktop would choose, started, shown and left
// idle under the same X server.
//
// With --ticks it also does what the idle desktop must: every 2 s a round of
// the local-network announcer (its two announcements, about 280 bytes each,
// to the discovery group and to the limited broadcast), received on loopback
// by a listener asleep in poll until a datagram or its stop comes, as the
// desktop's own listener receives its announcements; the adapter list read
// every 10 s. On a port of its own, so no desktop hears it, and only inside
// the bench's own network namespace (never onto a real network). The floor
// of the desktop's idle CPU on this machine.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include "desktop/gui/app/scene_graph.hpp"

namespace {

constexpr uint32_t kGroup = 0xEFFF4D4D;  // the discovery group, 239.255.77.77
constexpr auto kRound = std::chrono::seconds(2);
constexpr int kAdaptersEveryRounds = 5;
constexpr size_t kAnnouncementSize = 280;

sockaddr_in address(uint32_t host_order, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host_order);
  a.sin_port = htons(port);
  return a;
}

// The announcer's rounds and the listener that hears them, for as long as
// the object lives.
class Rounds {
 public:
  Rounds() {
    listen_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in any = address(INADDR_ANY, 0);
    (void)::bind(listen_, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    (void)::getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    ip_mreq group{};
    group.imr_multiaddr.s_addr = htonl(kGroup);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    (void)::setsockopt(listen_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);

    send_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1, ttl = 1;
    (void)::setsockopt(send_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    (void)::setsockopt(send_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);

    listener_ = std::thread([this] { listen(); });
    announcer_ = std::thread([this] { announce(); });
  }
  ~Rounds() {
    running_.store(false);
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    listener_.join();
    announcer_.join();
    ::close(listen_);
    ::close(send_);
    ::close(stop_);
  }
  Rounds(const Rounds&) = delete;
  Rounds& operator=(const Rounds&) = delete;

 private:
  void listen() {
    std::vector<char> buffer(60000);
    pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (running_.load()) {
      if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) continue;
      (void)::recv(listen_, buffer.data(), buffer.size(), 0);
    }
  }

  void announce() {
    const std::string announcement(kAnnouncementSize, 'a');
    const sockaddr_in to[2] = {address(kGroup, port_), address(INADDR_BROADCAST, port_)};
    for (int round = 0; running_.load(); ++round) {
      if (round % kAdaptersEveryRounds == 0) {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) ::freeifaddrs(list);
      }
      for (int i = 0; i < 2 && own_network_; ++i) {
        for (const sockaddr_in& a : to) {
          (void)::sendto(send_, announcement.data(), announcement.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&a), sizeof a);
        }
      }
      std::this_thread::sleep_for(kRound);
    }
  }

  int listen_ = -1;
  int send_ = -1;
  int stop_ = ::eventfd(0, EFD_CLOEXEC);
  uint16_t port_ = 0;
  const bool own_network_ = std::getenv("KORVA_LAN_NETNS") != nullptr;
  std::atomic<bool> running_{true};
  std::thread listener_;
  std::thread announcer_;
};

}  // namespace

int main(int argc, char** argv) {
  korva::desktop::choose_scene_graph_backend();
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QQmlApplicationEngine engine;
  engine.loadData(R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 960; height: 640; visible: true
    title: "baseline"
    Item { objectName: "mainShell"; anchors.fill: parent }
    Column {
        x: 20; y: 20; spacing: 8
        Repeater {
            model: 12
            Label { text: "A line of text " + index }
        }
        Button { text: "A button" }
    }
}
)");
  if (engine.rootObjects().isEmpty()) return 1;
  const bool ticks = argc > 1 && std::strcmp(argv[1], "--ticks") == 0;
  std::optional<Rounds> rounds;
  if (ticks) rounds.emplace();
  return QGuiApplication::exec();
}
