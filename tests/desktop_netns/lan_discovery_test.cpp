#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/lan/datagrams.hpp"
#include "desktop/base/lan/lan_service.hpp"
#include "desktop/base/lan/nearby.hpp"
#include "desktop/base/lan/sockets.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/workers/identity_workers.hpp"
#include "desktop/base/state/state_text.hpp"
#include "p2p/ticket.hpp"
#include "support/scratch_dir.hpp"

namespace korva::desktop {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;

// Discovery datagrams go to a multicast group and broadcast addresses: only
// inside the namespace the launcher made, where those stay on loopback.
#define REQUIRE_LAN_NAMESPACE()                                              \
  do {                                                                       \
    const char* netns = std::getenv("KORVA_LAN_NETNS");                      \
    if (netns == nullptr || std::string_view(netns) != "1") {                \
      GTEST_SKIP() << "needs the network namespace of tests/support/lan-netns"; \
    }                                                                        \
  } while (0)

std::string fresh_ticket() {
  return p2p::encode_ticket(p2p::EndpointAddr(p2p::SecretKey::generate().public_key()));
}

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// One desktop's state with its local-network threads; its UI thread is the
// test, which hands each event to the dispatch.
struct Desk {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(now_ms());
  AppState state;
  DesktopShell shell;
  LanState& lan = state.lan;
  SendTargetMap& nearby = state.nearby_targets;
  std::shared_ptr<LanDropCounters> drops = std::make_shared<LanDropCounters>();
  std::string id;
  std::string ticket = fresh_ticket();
  int gone_events = 0;
  int refresh_finished = 0;
  std::vector<LanDeviceSeen> seen;

  explicit Desk(std::string device_id) : id(std::move(device_id)) {
    state.clock = clock;
    state.ui_event_queue = std::make_shared<UiEventQueue>();
    set_lan_identity(lan, id, "Desk " + id);
    lan.lan_discovery_allowed->store(true);
  }
  // The threads are detached: give them time to end, so the next test in
  // this process meets none of them.
  ~Desk() {
    stop_lan_threads(lan);
    std::this_thread::sleep_for(800ms);
  }

  void start() { start_lan_threads(lan, state.ui_event_queue, drops); }
  void serve() { set_lan_announcer_ticket(lan, ticket); }
  std::string endpoint() const { return *p2p::endpoint_id_of_ticket(ticket); }

  void pump() {
    for (UiEvent& event : state.ui_event_queue->drain()) {
      if (auto* s = std::get_if<LanDeviceSeen>(&event)) seen.push_back(*s);
      gone_events += std::holds_alternative<LanDeviceGone>(event);
      refresh_finished += std::holds_alternative<LanRefreshFinished>(event);
      handle_ui_event(state, shell, std::move(event));
    }
  }

  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pump();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
};

// Waits until some socket holds the discovery port and the discovery group
// is joined (a listener has bound and joined: datagrams sent to the group
// between the two would be lost, which a busy machine shows), judged from the
// kernel's tables so the port itself is not touched.
bool wait_for_listener() {
  const auto holds = [](const char* table, const std::string& entry) {
    std::ifstream in(table);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return text.find(entry) != std::string::npos;
  };
  // As the tables write them: the port in hex, the group's bytes in memory order.
  const std::string port = fmt::format(":{:04X} ", kLanDiscoveryPort);
  const std::string group = fmt::format("{:08X}", htonl(kLanDiscoveryGroup));
  for (int i = 0; i < 200; ++i) {
    if (holds("/proc/net/udp", port) && holds("/proc/net/igmp", group)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A plain socket for sending forged datagrams from a chosen loopback address.
UdpSocket forger(const char* from) {
  auto socket = UdpSocket::bind(make_address_v4(from), 0);
  EXPECT_TRUE(socket);
  in_addr interface{};
  interface.s_addr = htonl(make_address_v4(from).to_uint());
  ::setsockopt(socket->fd(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
  socket->set_broadcast(true);
  return std::move(*socket);
}

void send_to_group(UdpSocket& socket, std::string_view datagram) {
  socket.send_to(datagram, address_v4(kLanDiscoveryGroup), kLanDiscoveryPort);
}

// Everything that arrives on a socket within `window`.
std::vector<std::string> collect(UdpSocket& socket, std::chrono::milliseconds window) {
  socket.set_read_timeout(100ms);
  std::vector<std::string> got;
  std::vector<char> buffer(kLanReceiveBuffer);
  const auto end = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < end) {
    if (auto r = socket.receive(buffer)) got.emplace_back(buffer.data(), r->length);
  }
  return got;
}

TEST(LanDiscovery, TwoDesktopsSeeEachOtherGoStaleAndSayGoodbye) {
  REQUIRE_LAN_NAMESPACE();
  Desk a("1700000000000-1-0"), b("1700000000000-2-0");
  a.start();
  b.start();
  a.serve();
  b.serve();

  ASSERT_TRUE(a.wait_for([&] { return a.nearby.contains(b.id); }, 5s));
  ASSERT_TRUE(b.wait_for([&] { return b.nearby.contains(a.id); }, 5s));
  EXPECT_FALSE(a.nearby.contains(a.id));  // its own announcements are ignored
  const SendTarget& seen_b = a.nearby.at(b.id);
  EXPECT_EQ(seen_b.name, "Desk " + b.id);
  EXPECT_EQ(seen_b.ticket, b.ticket);
  EXPECT_EQ(seen_b.endpoint_id, b.endpoint());
  EXPECT_EQ(seen_b.source_address.rfind("127.0.0.1:", 0), 0u) << seen_b.source_address;

  // B leaves with a goodbye: A drops it at once.
  stop_lan_announcer(b.lan);
  ASSERT_TRUE(a.wait_for([&] { return !a.nearby.contains(b.id); }, 3s));

  // A stops announcing without a goodbye: B forgets it once it is silent.
  set_lan_announcer_ticket(a.lan, "");
  std::this_thread::sleep_for(2500ms);
  b.pump();
  b.state.selected_target_key = a.id;
  b.clock->advance(std::chrono::milliseconds(kNearbySilentMs));
  dispatch_ui_events(b.state, b.shell);
  ASSERT_TRUE(b.nearby.contains(a.id));
  b.clock->advance(1ms);
  dispatch_ui_events(b.state, b.shell);
  EXPECT_FALSE(b.nearby.contains(a.id));
  EXPECT_TRUE(b.state.selected_target_key.empty());
}

// The receiver cancels a receive: its service starts again under the same
// endpoint with a new ticket. A neighbour that chose it keeps it listed and
// chosen (no goodbye) and takes the new ticket in the old one's place.
TEST(LanDiscovery, AReceiveCancelledHereKeepsTheReceiverListedAndChosen) {
  REQUIRE_LAN_NAMESPACE();
  Desk a("1700000000000-1-0"), b("1700000000000-2-0");
  // As the desktop wires it: stopping the announcer says goodbye.
  b.state.stop_lan_announcer = [&b] { stop_lan_announcer(b.lan); };
  const p2p::SecretKey key = p2p::SecretKey::generate();
  b.ticket = p2p::encode_ticket(p2p::EndpointAddr(key.public_key()));
  a.start();
  b.start();
  b.serve();
  ASSERT_TRUE(a.wait_for([&] { return a.nearby.contains(b.id); }, 5s));
  a.state.selected_target_key = b.id;

  // B's receive service, whose child reads the cancel on its input.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  b.state.children[std::string(kReceiveServiceKey)].stdin_fd = input[1];
  b.state.jobs[std::string(kReceiveServiceKey)].kind = JobKind::ReceiveService;
  cancel_transfer(b.state, b.shell, std::string(kReceiveServiceKey));
  // The service again, reached at a new address.
  p2p::EndpointAddr again(key.public_key());
  again.addrs.insert(p2p::UdpAddr(make_address_v4("127.0.0.1"), 40123));
  const std::string next = p2p::encode_ticket(again);
  set_lan_announcer_ticket(b.lan, next);

  ASSERT_TRUE(a.wait_for(
      [&] { return a.nearby.contains(b.id) && a.nearby.at(b.id).ticket == next; }, 5s));
  EXPECT_EQ(a.gone_events, 0);
  EXPECT_EQ(a.state.selected_target_key, b.id);
  b.state.children.clear();
  ::close(input[0]);
  ::close(input[1]);
}

TEST(LanDiscovery, SpoofedAnnouncementAndGoodbyeChangeNothing) {
  REQUIRE_LAN_NAMESPACE();
  Desk a("1700000000000-1-0"), b("1700000000000-2-0");
  a.start();
  b.start();
  b.serve();
  ASSERT_TRUE(a.wait_for([&] { return a.nearby.contains(b.id); }, 5s));

  UdpSocket spoofer = forger("127.0.0.2");
  const LanDiscoveryShared impostor{b.id, "Desk " + b.id, fresh_ticket()};
  for (const std::string& datagram : build_lan_announcements(impostor, "")) {
    send_to_group(spoofer, datagram);
  }
  send_to_group(spoofer, format_lan_bye(b.id));
  ASSERT_TRUE(a.wait_for([&] { return a.gone_events > 0; }, 2s));
  ASSERT_TRUE(wait_for_listener());
  a.pump();
  ASSERT_TRUE(a.nearby.contains(b.id));
  EXPECT_EQ(a.nearby.at(b.id).endpoint_id, b.endpoint());
  EXPECT_EQ(a.nearby.at(b.id).ticket, b.ticket);
  // The impostor's datagrams did reach A: they were refused, not lost.
  const auto impostor_heard = std::count_if(a.seen.begin(), a.seen.end(), [&](const auto& s) {
    return s.source_address.rfind("127.0.0.2:", 0) == 0;
  });
  EXPECT_EQ(impostor_heard, 2);

  // B's own announcement repeated from elsewhere, and a goodbye from there:
  // B stays where it was first seen while it goes on announcing.
  const std::string at = a.nearby.at(b.id).source_address;
  for (const std::string& datagram : build_lan_announcements({b.id, "Desk " + b.id, b.ticket}, "")) {
    send_to_group(spoofer, datagram);
  }
  send_to_group(spoofer, format_lan_bye(b.id));
  ASSERT_TRUE(a.wait_for([&] { return a.gone_events > 1; }, 2s));
  ASSERT_TRUE(a.nearby.contains(b.id));
  EXPECT_EQ(a.nearby.at(b.id).source_address, at);
}

// A flood of made-up devices, each announcing once, from another address:
// the real neighbour heard twice keeps its place in the full list however
// long ago it last spoke, and so does a favourite heard once; the flood's
// own ids give way to each other, and the drops are counted for the panel.
TEST(LanDiscovery, AFloodOfOneTimeIdsCannotPushOutANeighbour) {
  REQUIRE_LAN_NAMESPACE();
  Desk a("1700000000000-1-0"), b("1700000000000-2-0"), f("1700000000000-3-0");
  a.start();
  b.start();
  f.start();
  a.state.favorites[f.endpoint()].endpoint_id = f.endpoint();
  b.serve();
  f.serve();
  const auto times = [&](const std::string& id) {
    const auto it = a.state.nearby_recall.heard.find(id);
    return it == a.state.nearby_recall.heard.end() ? 0u : it->second.times;
  };
  // Announcements come every 2 s; the test's clock keeps pace while it waits.
  ASSERT_TRUE(a.wait_for(
      [&] {
        a.clock->advance(50ms);
        return times(b.id) >= 2 && times(f.id) >= 1;
      },
      15s));
  // Both fall silent (no goodbye) before the flood begins.
  set_lan_announcer_ticket(b.lan, "");
  set_lan_announcer_ticket(f.lan, "");
  std::this_thread::sleep_for(2500ms);
  a.pump();
  ASSERT_TRUE(a.nearby.contains(b.id));
  ASSERT_TRUE(a.nearby.contains(f.id));

  UdpSocket flood = forger("127.0.0.3");
  constexpr size_t kFake = 3 * kNearbyLimit;
  constexpr size_t kChunk = 32;
  const auto fakes_heard = [&] {
    return std::count_if(a.seen.begin(), a.seen.end(), [](const LanDeviceSeen& s) {
      return s.source_address.rfind("127.0.0.3:", 0) == 0;
    });
  };
  for (size_t sent = 0; sent < kFake; sent += kChunk) {
    for (size_t i = sent; i < sent + kChunk; ++i) {
      const LanDiscoveryShared fake{fmt::format("1700000000000-9-{}", i), "Fake", fresh_ticket()};
      send_to_group(flood, build_lan_announcements(fake, "").front());
    }
    // In steps the listener keeps up with, so none is lost on the way.
    ASSERT_TRUE(a.wait_for([&] { return fakes_heard() >= static_cast<long>(sent + kChunk); }, 10s))
        << fakes_heard();
    ASSERT_TRUE(a.nearby.contains(b.id)) << "after " << sent + kChunk;
    ASSERT_TRUE(a.nearby.contains(f.id)) << "after " << sent + kChunk;
  }
  EXPECT_EQ(a.nearby.size(), kNearbyLimit);
  EXPECT_EQ(a.state.nearby_recall.dropped, kFake + 2 - kNearbyLimit);
}

// A flood of made-up ids that repeat from a fixed address, each as often as
// a real device announces: the neighbour that keeps its rhythm (from its own
// address, every 2 s of the desktop's clock) keeps its place throughout,
// though every id of the flood earns standing too.
TEST(LanDiscovery, AFloodOfRepeatingIdsCannotPushOutANeighbourInRhythm) {
  REQUIRE_LAN_NAMESPACE();
  Desk a("1700000000000-1-0");
  a.start();
  ASSERT_TRUE(wait_for_listener());
  UdpSocket neighbour = forger("127.0.0.2");
  UdpSocket flood = forger("127.0.0.3");
  const LanDiscoveryShared real{"1700000000000-2-0", "Neighbour", fresh_ticket()};
  constexpr size_t kFake = 3 * kNearbyLimit;
  constexpr size_t kChunk = 32;
  std::vector<LanDiscoveryShared> fakes;
  for (size_t i = 0; i < kFake; ++i) {
    fakes.push_back({fmt::format("1700000000000-9-{}", i), "Fake", fresh_ticket()});
  }
  const auto heard_from = [&](std::string_view host) {
    return std::count_if(a.seen.begin(), a.seen.end(),
                         [&](const LanDeviceSeen& s) { return s.source_address.starts_with(host); });
  };
  long neighbour_sent = 0;
  long fakes_sent = 0;
  const auto announce_neighbour = [&] {
    send_to_group(neighbour, build_lan_announcements(real, "").front());
    ++neighbour_sent;
    return a.wait_for([&] { return heard_from("127.0.0.2:") >= neighbour_sent; }, 10s);
  };
  // Its standing: heard twice, a round apart.
  ASSERT_TRUE(announce_neighbour());
  a.clock->advance(2s);
  ASSERT_TRUE(announce_neighbour());

  // Each round is a second of the desktop's clock; the neighbour announces
  // every other one.
  for (int round = 0; round < 6; ++round) {
    a.clock->advance(1s);
    if (round % 2 == 1) {
      ASSERT_TRUE(announce_neighbour()) << "round " << round;
    }
    for (size_t sent = 0; sent < kFake; sent += kChunk) {
      for (size_t i = sent; i < sent + kChunk; ++i) {
        send_to_group(flood, build_lan_announcements(fakes[i], "").front());
      }
      fakes_sent += kChunk;
      // In steps the listener keeps up with, so none is lost on the way.
      ASSERT_TRUE(a.wait_for([&] { return heard_from("127.0.0.3:") >= fakes_sent; }, 10s))
          << heard_from("127.0.0.3:");
      ASSERT_TRUE(a.nearby.contains(real.device_id)) << "round " << round << ", after " << sent;
      ASSERT_LE(a.nearby.size(), kNearbyLimit);
    }
  }
  const auto repeated = std::count_if(fakes.begin(), fakes.end(), [&](const auto& fake) {
    const auto it = a.state.nearby_recall.heard.find(fake.device_id);
    return it != a.state.nearby_recall.heard.end() && it->second.times >= 2;
  });
  EXPECT_EQ(repeated, static_cast<long>(kFake));
  EXPECT_EQ(a.nearby.size(), kNearbyLimit);
}

TEST(LanDiscovery, ProbesAreAnsweredOnlyWithATicketWhileAllowed) {
  REQUIRE_LAN_NAMESPACE();
  Desk b("1700000000000-2-0");
  b.lan.lan_discovery_allowed->store(false);
  b.start();
  b.serve();
  ASSERT_TRUE(wait_for_listener());

  UdpSocket prober = forger("127.0.0.1");
  send_to_group(prober, kLanProbe);
  EXPECT_TRUE(collect(prober, 800ms).empty());

  b.lan.lan_discovery_allowed->store(true);
  set_lan_announcer_ticket(b.lan, "");
  send_to_group(prober, kLanProbe);
  EXPECT_TRUE(collect(prober, 800ms).empty());

  b.serve();
  send_to_group(prober, kLanProbe);
  const auto answers = collect(prober, 800ms);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(parse_lan_announcement(answers[0], "me")->platform, "other");
  EXPECT_EQ(parse_lan_announcement(answers[1], "me")->platform, "windows_pc");
}

TEST(LanDiscovery, RefreshReportsAnswersThenItsEnd) {
  REQUIRE_LAN_NAMESPACE();
  Desk a("1700000000000-1-0"), b("1700000000000-2-0");
  b.start();
  b.serve();
  ASSERT_TRUE(wait_for_listener());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(spawn_lan_refresh_thread(a.lan, a.state.ui_event_queue));
  ASSERT_TRUE(a.wait_for([&] { return a.refresh_finished == 1; }, 9s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 6s);
  ASSERT_TRUE(a.nearby.contains(b.id));
  EXPECT_EQ(a.nearby.at(b.id).endpoint_id, b.endpoint());
  // Answers come to the probing socket only, a pair per probe, in the order
  // they were sent; the window may close between the two of its last pair.
  EXPECT_GE(a.seen.size() / 2, 5u);
  for (size_t i = 0; i < a.seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.seen[i].device_id, b.id);
    EXPECT_EQ(a.seen[i].platform, i % 2 == 0 ? Platform::Other : Platform::Windows);
  }
}

TEST(LanDiscovery, BadDatagramsAreCountedAndTheListenerGoesOn) {
  REQUIRE_LAN_NAMESPACE();
  Desk a("1700000000000-1-0");
  a.start();
  ASSERT_TRUE(wait_for_listener());
  UdpSocket sender = forger("127.0.0.1");
  const std::string ticket = fresh_ticket();
  const std::string good = build_lan_announcements({"peer", "Peer", ticket}, "")[0];
  // One at a time: a burst of large datagrams can overflow the socket's
  // buffer on a loaded machine, and the kernel's drops are not ours to count.
  const std::vector<std::pair<std::string, LanDrop>> bad = {
      {std::string(kLanReceiveBuffer + 1, 'x'), LanDrop::oversized},
      {good + "\textra", LanDrop::fields},
      {"KORVALINE2\tpeer\tUGVlcg==\tx\tpc\t", LanDrop::base64},
      {"KORVALINE2\tpeer\xff\tUGVlcg\tx\tpc\t", LanDrop::utf8},
      {build_lan_announcements({"peer", "Peer", "kv1.bm9wZQ"}, "")[0], LanDrop::ticket},
  };
  for (const auto& [datagram, reason] : bad) {
    send_to_group(sender, datagram);
    EXPECT_TRUE(a.wait_for([&, r = reason] { return a.drops->get(r) == 1u; }, 3s))
        << static_cast<int>(reason);
  }
  send_to_group(sender, good);
  ASSERT_TRUE(a.wait_for([&] { return a.nearby.contains("peer"); }, 3s));
  for (const auto& [datagram, reason] : bad) EXPECT_EQ(a.drops->get(reason), 1u);
}

TEST(LanDiscovery, GoodbyeGoesOutOncePerStoppedService) {
  REQUIRE_LAN_NAMESPACE();
  std::atomic<bool> running{true};
  auto ear = open_lan_listener_socket(running);
  ASSERT_TRUE(ear);
  Desk b("1700000000000-2-0");
  const auto byes = [&] {
    const auto got = collect(*ear, 600ms);
    return std::count(got.begin(), got.end(), format_lan_bye(b.id));
  };
  stop_lan_announcer(b.lan);  // no ticket: nothing to withdraw
  EXPECT_EQ(byes(), 0);
  b.serve();
  stop_lan_announcer(b.lan);
  stop_lan_announcer(b.lan);
  // Only loopback here: the group and 255.255.255.255, once each.
  EXPECT_EQ(byes(), 2);
  set_lan_identity(b.lan, "", "Desk");
  send_lan_bye(b.lan);
  EXPECT_TRUE(collect(*ear, 300ms).empty());
}

TEST(LanDiscovery, ListenerLetsGoOfItsPortWhenStopped) {
  REQUIRE_LAN_NAMESPACE();
  Desk a("1700000000000-1-0");
  a.start();
  ASSERT_TRUE(wait_for_listener());
  EXPECT_FALSE(UdpSocket::bind(address_v4::any(), kLanDiscoveryPort));
  stop_lan_threads(a.lan);
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  bool freed = false;
  while (!freed && std::chrono::steady_clock::now() < end) {
    freed = UdpSocket::bind(address_v4::any(), kLanDiscoveryPort).has_value();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(freed);
}

TEST(LanDiscovery, ListenerSocketRetriesWhileThePortIsTaken) {
  REQUIRE_LAN_NAMESPACE();
  auto squatter = UdpSocket::bind(address_v4::any(), kLanDiscoveryPort);
  ASSERT_TRUE(squatter);
  std::atomic<bool> running{true};
  auto opened = std::async(std::launch::async, [&] { return open_lan_listener_socket(running); });
  EXPECT_EQ(opened.wait_for(2500ms), std::future_status::timeout);
  running.store(false);
  ASSERT_EQ(opened.wait_for(2500ms), std::future_status::ready);
  EXPECT_FALSE(opened.get());
}

TEST(LanDiscovery, StartUpStartsTheThreadsAndAFirstSearch) {
  REQUIRE_LAN_NAMESPACE();
  test::ScratchDir dir;
  auto queue = std::make_shared<UiEventQueue>();
  auto hooks = background_startup_hooks(
      StartupServices::standard(dir.path(), [] { return std::string("Test box"); }));
  auto state = load_ui_settings(dir.path(), queue, false, nullptr, hooks);
  EXPECT_TRUE(state->lan.lan_running->load());
  EXPECT_TRUE(state->lan_refresh_running);
  EXPECT_FALSE(lan_shared_snapshot(state->lan).device_id.empty());
  DesktopShell shell;
  for (int i = 0; i < 90 && state->lan_refresh_running; ++i) {
    std::this_thread::sleep_for(100ms);
    dispatch_ui_events(*state, shell);
  }
  EXPECT_FALSE(state->lan_refresh_running);
  EXPECT_EQ(state->status.source, "就绪");
  stop_lan_threads(state->lan);
  std::this_thread::sleep_for(800ms);
}

}  // namespace
}  // namespace korva::desktop
