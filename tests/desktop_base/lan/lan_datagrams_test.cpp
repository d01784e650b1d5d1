#include "desktop/base/lan/datagrams.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/base64.hpp"
#include "desktop/base/lan/nearby.hpp"
#include "p2p/ticket.hpp"

namespace korva::desktop {
namespace {

using boost::asio::ip::address_v4;

const std::string kId = "1700000000000-4242-7";

std::string fresh_ticket() {
  return p2p::encode_ticket(p2p::EndpointAddr(p2p::SecretKey::generate().public_key()));
}

// An announcement with each field given as it goes on the wire.
std::string wire(std::string_view id, std::string_view name, std::string_view ticket,
                 std::string_view platform, std::string_view model) {
  return "KORVALINE2\t" + std::string(id) + "\t" + std::string(name) + "\t" +
         std::string(ticket) + "\t" + std::string(platform) + "\t" + std::string(model);
}

std::string b64(std::string_view text) { return base64url_encode(text); }

TEST(LanDatagrams, AnnouncementsAreTwoDatagramsDifferingInThePlatformWord) {
  const LanDiscoveryShared identity{kId, "Desk", "kv1.AB"};
  const auto datagrams = build_lan_announcements(identity, "ThinkPad");
  ASSERT_EQ(datagrams.size(), 2u);
  EXPECT_EQ(datagrams[0], "KORVALINE2\t1700000000000-4242-7\tRGVzaw\ta3YxLkFC\tpc\tVGhpbmtQYWQ");
  EXPECT_EQ(datagrams[1],
            "KORVALINE2\t1700000000000-4242-7\tRGVzaw\ta3YxLkFC\twindows_pc\tVGhpbmtQYWQ");
  // An empty model is an empty field, not a missing one.
  EXPECT_EQ(build_lan_announcements(identity, "")[0],
            "KORVALINE2\t1700000000000-4242-7\tRGVzaw\ta3YxLkFC\tpc\t");
}

TEST(LanDatagrams, BuiltAnnouncementParsesBackWithItsEndpoint) {
  const std::string ticket = fresh_ticket();
  const LanDiscoveryShared identity{kId, "  Desk  ", ticket};
  const auto datagrams = build_lan_announcements(identity, "Model X");
  const auto first = parse_lan_announcement(datagrams[0], "other-id");
  const auto second = parse_lan_announcement(datagrams[1], "other-id");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, kId);
  EXPECT_EQ(first->name, "Desk");
  EXPECT_EQ(first->ticket, ticket);
  EXPECT_EQ(first->platform, "other");
  EXPECT_EQ(second->platform, "windows_pc");
  EXPECT_EQ(first->model, "Model X");
  EXPECT_EQ(first->endpoint_id, *p2p::endpoint_id_of_ticket(ticket));
}

TEST(LanDatagrams, MalformedAnnouncementsAreDroppedWithTheirReason) {
  const std::string ticket = b64(fresh_ticket());
  const std::string name = b64("Desk");
  struct Case {
    const char* what;
    std::string bytes;
    LanDrop why;
  };
  const Case cases[] = {
      {"own id", wire(kId, name, ticket, "pc", ""), LanDrop::own},
      {"other magic", "KORVALINE3\t" + wire(kId, name, ticket, "pc", "").substr(11),
       LanDrop::not_ours},
      {"probe", "KORVALINE_DISCOVER2", LanDrop::not_ours},
      {"five fields", "KORVALINE2\tx\t" + name + "\t" + ticket + "\tpc", LanDrop::fields},
      {"seven fields", wire("x", name, ticket, "pc", "") + "\t", LanDrop::fields},
      {"padding", wire("x", "RGVzaw==", ticket, "pc", ""), LanDrop::base64},
      {"standard alphabet +", wire("x", "a+b", ticket, "pc", ""), LanDrop::base64},
      {"standard alphabet /", wire("x", name, ticket, "pc", "a/b"), LanDrop::base64},
      {"unused bits set", wire("x", "RGVzax", ticket, "pc", ""), LanDrop::base64},
      {"trailing line break", wire("x", name, ticket, "pc", "") + "\n", LanDrop::base64},
      {"invalid UTF-8 datagram", wire("x\xff", name, ticket, "pc", ""), LanDrop::utf8},
      {"name not UTF-8", wire("x", b64("\xc3\x28"), ticket, "pc", ""), LanDrop::utf8},
      {"model not UTF-8", wire("x", name, ticket, "pc", b64("\xe2\x82")), LanDrop::utf8},
      {"ticket too short", wire("x", name, b64("kv1"), "pc", ""), LanDrop::ticket},
      {"ticket upper case", wire("x", name, b64("KV1.abc"), "pc", ""), LanDrop::ticket},
      {"ticket prefix only", wire("x", name, b64("kv1."), "pc", ""), LanDrop::ticket},
      {"ticket not an address", wire("x", name, b64("kv1.bm9wZQ"), "pc", ""), LanDrop::ticket},
      {"oversized", wire("x", name, ticket, "pc", std::string(kLanReceiveBuffer, 'A')),
       LanDrop::oversized},
  };
  for (const Case& c : cases) {
    LanDrop why = LanDrop::own;
    EXPECT_FALSE(parse_lan_announcement(c.bytes, kId, &why)) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
}

TEST(LanDatagrams, FieldsAreCleanedForDisplay) {
  const std::string ticket = b64(fresh_ticket());
  struct Case {
    std::string raw_name, raw_model, name, model;
  };
  const Case cases[] = {
      {"KORVA Device", "", "设备 170000", ""},
      {"korva 设备", "", "设备 170000", ""},
      {"   ", "     ", "设备 170000", ""},
      {"Ki\tt\x01" "chen", "A\tB\nC", "Kitchen", "ABC"},
      {std::string(70, 'n'), std::string(100, 'm'), std::string(64, 'n'), std::string(80, 'm')},
  };
  for (const Case& c : cases) {
    const auto a = parse_lan_announcement(wire(kId, b64(c.raw_name), ticket, "linux",
                                               b64(c.raw_model)),
                                          "me");
    ASSERT_TRUE(a) << c.raw_name;
    EXPECT_EQ(a->name, c.name);
    EXPECT_EQ(a->model, c.model);
    EXPECT_EQ(a->platform, "linux");
  }
}

TEST(LanDatagrams, PlatformWordsMapExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"mac", "macos"},       {"macos", "macos"},           {"linux", "linux"},
      {"phone", "android"},   {"android", "android"},       {"iphone", "iphone"},
      {"ipad", "ipad"},       {"windows", "windows_pc"},    {"windows_pc", "windows_pc"},
      {"pc", "other"},        {"Linux", "other"},           {" linux", "other"},
      {"", "other"},
  };
  for (const auto& [word, key] : cases) EXPECT_EQ(normalize_platform(word), key) << word;
}

TEST(LanDatagrams, BroadcastTargetsOfUpNonLoopbackAdapters) {
  const auto a = [](const char* text) { return boost::asio::ip::make_address_v4(text); };
  AdapterInfo lan{true, false, {a("192.168.1.20")}, {{a("192.168.1.0"), 24}}};
  AdapterInfo two{true, false, {a("10.1.2.3"), a("10.9.0.1")}, {{a("10.0.0.0"), 8},
                                                                {a("10.1.2.3"), 32},
                                                                {a("10.1.2.2"), 31}}};
  AdapterInfo down{false, false, {a("172.16.0.5")}, {{a("172.16.0.0"), 16}}};
  AdapterInfo loop{true, true, {a("127.0.0.1")}, {{a("127.0.0.0"), 8}}};
  const auto targets = broadcast_targets_of({lan, down, loop, two, lan});
  const std::vector<BroadcastTarget> expected = {
      {a("192.168.1.20"), a("192.168.1.255")},
      {a("10.1.2.3"), a("10.255.255.255")},
      {a("10.9.0.1"), a("10.255.255.255")},
  };
  EXPECT_EQ(targets, expected);
}

TEST(LanDatagrams, ProbesAreAnsweredOnlyToLocalSenders) {
  const auto a = [](const char* text) { return boost::asio::ip::make_address_v4(text); };
  const std::vector<AdapterInfo> adapters = {
      {true, false, {a("192.168.1.20")}, {{a("192.168.1.0"), 24}}},
      {true, false, {a("10.0.0.7")}, {{a("10.0.0.7"), 32}}},
  };
  EXPECT_TRUE(is_local_sender(a("192.168.1.99"), adapters));
  EXPECT_TRUE(is_local_sender(a("127.3.0.1"), adapters));
  EXPECT_TRUE(is_local_sender(a("10.0.0.7"), adapters));
  EXPECT_FALSE(is_local_sender(a("192.168.2.1"), adapters));
  EXPECT_FALSE(is_local_sender(a("8.8.8.8"), adapters));
  EXPECT_FALSE(is_local_sender(a("10.0.0.8"), adapters));
}

LanDeviceSeen seen(std::string id, std::string endpoint, std::string from) {
  LanDeviceSeen e;
  e.device_id = std::move(id);
  e.device_name = "Desk";
  e.ticket = "kv1." + endpoint;
  e.platform = Platform::Linux;
  e.source_address = std::move(from);
  e.endpoint_id = std::move(endpoint);
  return e;
}

TEST(NearbyDevices, AFreshEntryIsReplacedOnlyByItsOwnEndpoint) {
  SendTargetMap targets;
  ASSERT_TRUE(record_lan_device_seen(targets, seen("dev", "E1", "192.168.1.5:47777"), 1000));
  // Another endpoint claiming the id changes nothing while the entry is fresh.
  EXPECT_FALSE(record_lan_device_seen(targets, seen("dev", "E2", "192.168.1.6:47777"), 2000));
  EXPECT_EQ(targets.at("dev").endpoint_id, "E1");
  EXPECT_EQ(targets.at("dev").updated_at_ms, 1000u);
  // The same endpoint refreshes it from its own address, another port too.
  EXPECT_TRUE(record_lan_device_seen(targets, seen("dev", "E1", "192.168.1.5:5000"), 3000));
  EXPECT_EQ(targets.at("dev").updated_at_ms, 3000u);
  // Out of its rhythm it may only be slow: still not another endpoint's.
  EXPECT_FALSE(record_lan_device_seen(targets, seen("dev", "E2", "192.168.1.6:47777"),
                                      3000 + kNearbyRhythmMs + 1));
  EXPECT_EQ(targets.at("dev").endpoint_id, "E1");
  // Once it went silent, a new endpoint may take the id.
  EXPECT_TRUE(record_lan_device_seen(targets, seen("dev", "E2", "192.168.1.6:47777"),
                                     3000 + kNearbySilentMs + 1));
  EXPECT_EQ(targets.at("dev").endpoint_id, "E2");
}

// Anyone can repeat a listed device's announcement, endpoint and all, from
// another address. The device keeps the address it was first seen at while
// it goes on announcing there; it moves only when it announces from the new
// address and has stopped at the old one.
TEST(NearbyDevices, AnAddressIsKeptUntilTheDeviceMoves) {
  const std::string home = "192.168.1.5:47777";
  const std::string spoof = "192.168.1.66:47777";
  struct Case {
    std::string name;
    uint64_t last_from_home;  // when the device last announced at home
    uint64_t from_elsewhere;  // when the copy or the moved device is heard
    bool moves;
  };
  const Case cases[] = {
      {"a copy while the device announces", 10000, 10500, false},
      {"a copy right after one of its rounds", 10000, 10000 + kNearbyRhythmMs, false},
      {"the device, gone quiet at home", 10000, 10000 + kNearbyRhythmMs + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendTargetMap targets;
    NearbyRecall recall;
    for (uint64_t t = 0; t <= c.last_from_home; t += 2000) {
      ASSERT_TRUE(record_lan_device_seen(targets, seen("dev", "E1", home), t, nullptr, &recall));
    }
    EXPECT_EQ(record_lan_device_seen(targets, seen("dev", "E1", spoof), c.from_elsewhere, nullptr,
                                     &recall),
              c.moves);
    EXPECT_EQ(targets.at("dev").source_address, c.moves ? spoof : home);
    EXPECT_EQ(targets.at("dev").updated_at_ms, c.moves ? c.from_elsewhere : c.last_from_home);
    // A refused copy costs the device none of its standing either.
    EXPECT_EQ(recall.heard.at("dev").times, c.moves ? 1u : c.last_from_home / 2000 + 1);
    // Nor can the copier say goodbye for it.
    EXPECT_EQ(record_lan_device_gone(targets, {"dev", spoof}), c.moves);
  }
}

// A neighbour that keeps its rhythm against floods of made-up ids that repeat
// from fixed addresses: it stays listed whatever their number and pace, the
// list stays at its bound, and one that stopped announcing gives way.
TEST(NearbyDevices, ANeighbourInRhythmKeepsItsPlaceAgainstRepeatingIds) {
  struct Case {
    std::string name;
    size_t ids;
    uint64_t per_second;
    size_t addresses;  // the flood's ids spread over this many addresses
    bool neighbour_stops;
  };
  const Case cases[] = {
      {"400 ids at 300 a second from one address", 400, 300, 1, false},
      {"2,000 ids at 3,000 a second from one address", 2000, 3000, 1, false},
      {"2,000 ids at 3,000 a second, each its own address", 2000, 3000, 2000, false},
      {"more ids than the memory holds", 2 * kNearbyRecallLimit, 3000, 64, false},
      {"the neighbour stops announcing", 2000, 3000, 1, true},
  };
  const auto no_favorites = [](std::string_view) { return false; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendTargetMap targets;
    NearbyRecall recall;
    const auto hear = [&](const std::string& id, const std::string& from, uint64_t now) {
      record_lan_device_seen(targets, seen(id, "E" + id, from), now, nullptr, &recall, no_favorites);
    };
    // The neighbour joins first and announces every 2 s throughout.
    constexpr uint64_t kFloodFrom = 5000;
    constexpr uint64_t kFloodUntil = 5000 + 25000;
    constexpr uint64_t kStopsAt = 10000;
    for (uint64_t t = 0; t < kFloodFrom; t += 2000) hear("neighbour", "192.168.1.5:47777", t);
    const uint64_t step_us = 1000000 / c.per_second;
    uint64_t next_neighbour = kFloodFrom - kFloodFrom % 2000 + 2000;
    size_t sent = 0;
    bool gone_in_time = false;
    for (uint64_t us = kFloodFrom * 1000; us < kFloodUntil * 1000; us += step_us, ++sent) {
      const uint64_t now = us / 1000;
      const bool announcing = !c.neighbour_stops || now < kStopsAt;
      if (now >= next_neighbour) {
        if (announcing) hear("neighbour", "192.168.1.5:47777", now);
        next_neighbour += 2000;
      }
      const size_t i = sent % c.ids;
      hear("fake-" + std::to_string(i), "10.9." + std::to_string(i % c.addresses / 250) + "." +
                                            std::to_string(i % c.addresses % 250) + ":47777",
           now);
      ASSERT_LE(targets.size(), kNearbyLimit);
      ASSERT_LE(recall.heard.size(), kNearbyRecallLimit);
      if (announcing) {
        ASSERT_TRUE(targets.contains("neighbour")) << "at " << now << " ms";
      } else if (!targets.contains("neighbour")) {
        // Pushed out once out of rhythm, long before it would go silent.
        EXPECT_GT(now, kStopsAt + kNearbyRhythmMs - 2000);
        EXPECT_LT(now, kStopsAt + kNearbySilentMs);
        gone_in_time = true;
        break;
      }
    }
    EXPECT_EQ(targets.size(), kNearbyLimit);
    EXPECT_EQ(gone_in_time, c.neighbour_stops);
  }
}

TEST(NearbyDevices, GoodbyeCountsOnlyFromTheRecordedAddress) {
  SendTargetMap targets;
  record_lan_device_seen(targets, seen("dev", "E1", "192.168.1.5:47777"), 1000);
  EXPECT_FALSE(record_lan_device_gone(targets, {"dev", "192.168.1.66:47777"}));
  EXPECT_FALSE(record_lan_device_gone(targets, {"dev", "192.168.1.55:5000"}));
  EXPECT_FALSE(record_lan_device_gone(targets, {"other", "192.168.1.5:5000"}));
  EXPECT_EQ(targets.size(), 1u);
  // The port does not matter: goodbyes leave from another socket.
  EXPECT_TRUE(record_lan_device_gone(targets, {"dev", "192.168.1.5:5000"}));
  EXPECT_TRUE(targets.empty());
  record_lan_device_seen(targets, seen("v6", "E3", "[fe80::1]:47777"), 1000);
  EXPECT_FALSE(record_lan_device_gone(targets, {"v6", "[fe80::2]:47777"}));
  EXPECT_TRUE(record_lan_device_gone(targets, {"v6", "[fe80::1]:6000"}));
}

// A neighbour announcing 100,000 made-up devices: the list stays at its bound,
// holds the devices heard last, and a pairing target is never pushed out.
TEST(NearbyDevices, ManyAnnouncementsKeepTheFreshestWithinTheBound) {
  SendTargetMap targets;
  SendTarget pairing;
  pairing.key = "host:1";
  targets.emplace(pairing.key, pairing);
  std::mt19937_64 random(42);
  std::vector<std::string> keys;
  std::set<std::string> evicted_keys;
  for (uint64_t i = 0; i < 100000; ++i) {
    keys.push_back(std::to_string(random()));
    std::string evicted;
    ASSERT_TRUE(record_lan_device_seen(targets, seen(keys.back(), "E" + keys.back(), "10.0.0.1:1"),
                                       1000 + i, &evicted));
    if (!evicted.empty()) evicted_keys.insert(evicted);
    ASSERT_LE(targets.size(), kNearbyLimit + 1);
  }
  EXPECT_EQ(targets.size(), kNearbyLimit + 1);
  EXPECT_TRUE(targets.contains("host:1"));
  for (size_t i = keys.size() - kNearbyLimit; i < keys.size(); ++i) {
    EXPECT_TRUE(targets.contains(keys[i])) << i;
  }
  EXPECT_EQ(evicted_keys.size(), keys.size() - kNearbyLimit);
  EXPECT_FALSE(evicted_keys.contains("host:1"));
}

// A flood that repeats each made-up id within the silent time: the memory of
// heard ids stays at its bound though every id in it was heard twice lately.
TEST(NearbyDevices, RepeatedFloodIdsKeepTheMemoryBounded) {
  SendTargetMap targets;
  NearbyRecall recall;
  const auto no_favorites = [](std::string_view) { return false; };
  const auto hear = [&](size_t i, uint64_t now) {
    const std::string id = "flood-" + std::to_string(i);
    record_lan_device_seen(targets, seen(id, "E" + id, "10.0.0.9:1"), now, nullptr, &recall,
                           no_favorites);
  };
  // The memory fills with ids each heard twice, all within the silent time.
  for (size_t i = 0; i < kNearbyRecallLimit; ++i) hear(i, 1000 + i);
  for (size_t i = 0; i < kNearbyRecallLimit; ++i) hear(i, 2000 + kNearbyRecallLimit + i);
  ASSERT_EQ(recall.heard.size(), kNearbyRecallLimit);
  // Newcomers still find room, and the memory does not grow.
  const uint64_t later = 3000 + 2 * kNearbyRecallLimit;
  for (size_t i = kNearbyRecallLimit; i < 2 * kNearbyRecallLimit; ++i) {
    hear(i, later + i);
    ASSERT_LE(recall.heard.size(), kNearbyRecallLimit) << i;
  }
  EXPECT_TRUE(recall.heard.contains("flood-" + std::to_string(2 * kNearbyRecallLimit - 1)));
}

}  // namespace
}  // namespace korva::desktop
