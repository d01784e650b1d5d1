// The connection table both servers admit clients through, and the address
// blocks their limits count by.
#include "common/client_limits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

namespace korva::servers {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lists the blocks an address belongs to, narrowest first. make_address throws on text that is not
// an address, so a typo in a case fails the test.
std::vector<ClientPrefix> blocks_of_address(const std::string& text) {
  return client_prefixes(boost::asio::ip::make_address(text));
}

// Reduces blocks to key and share, so one comparison covers content, order and number.
std::vector<std::pair<std::string, unsigned>> keys_and_shares(const std::vector<ClientPrefix>& blocks) {
  std::vector<std::pair<std::string, unsigned>> out;
  for (const auto& b : blocks) out.emplace_back(b.key, b.share);
  return out;
}

// The share says how many clients' worth a block may hold: an IPv4 /24 counts as 4 and a /16 as
// 16. An IPv4-mapped IPv6 address must give the plain IPv4 keys, or one client would be counted
// under two names.
TEST(ClientPrefixes, NestEachAddressInTheBlocksThatUsuallyShareAnOwner) {
  struct Case {
    const char* address;
    std::vector<std::pair<std::string, unsigned>> blocks;
  } cases[] = {
      {"198.51.100.23", {{"198.51.100.23", 1}, {"198.51.100.0/24", 4}, {"198.51.0.0/16", 16}}},
      {"::ffff:198.51.100.23",
       {{"198.51.100.23", 1}, {"198.51.100.0/24", 4}, {"198.51.0.0/16", 16}}},
      {"2001:db8:aa:bbcc:1:2:3:4",
       {{"2001:db8:aa:bbcc::/64", 1},
        {"2001:db8:aa:bb00::/56", 4},
        {"2001:db8:aa::/48", 8},
        {"2001:db8::/32", 16}}},
  };
  // The front key is a bare address for IPv4 but a /64 in text for IPv6, so prefixes_of_key has to
  // read both forms.
  for (const auto& c : cases) {
    EXPECT_EQ(keys_and_shares(blocks_of_address(c.address)), c.blocks) << c.address;
    // A stored client key gives its blocks back.
    EXPECT_EQ(keys_and_shares(prefixes_of_key(c.blocks.front().first)), c.blocks) << c.address;
  }
  // A key that does not parse still gives one block, not an empty list, so front() stays valid.
  EXPECT_EQ(prefixes_of_key("not an address").size(), 1u);
}

// An address inside a named block gets a single entry with the operator's number as its share, and
// the wider blocks drop out, so their caps no longer bind it.
TEST(ClientPrefixes, AnAddressAnOperatorNamesAsSharedCountsAsManyClientsOnItsOwn) {
  std::vector<SharedBlock> shared;
  for (const char* text : {"203.0.113.7=64", "198.51.100.0/24=10", "2001:db8:7::/48=32"}) {
    auto b = parse_shared_block(text);
    ASSERT_TRUE(b) << text;
    shared.push_back(*b);
  }
  struct Case {
    const char* address;
    std::vector<std::pair<std::string, unsigned>> blocks;
  } cases[] = {
      {"203.0.113.7", {{"203.0.113.7", 64}}},
      {"::ffff:203.0.113.7", {{"203.0.113.7", 64}}},
      {"198.51.100.200", {{"198.51.100.200", 10}}},
      {"2001:db8:7:1:2::3", {{"2001:db8:7:1::/64", 32}}},
      // Next door, nothing changes.
      {"203.0.113.8", {{"203.0.113.8", 1}, {"203.0.113.0/24", 4}, {"203.0.0.0/16", 16}}},
      {"2001:db8:8::1",
       {{"2001:db8:8::/64", 1},
        {"2001:db8:8::/56", 4},
        {"2001:db8:8::/48", 8},
        {"2001:db8::/32", 16}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys_and_shares(client_prefixes(boost::asio::ip::make_address(c.address), shared)),
              c.blocks)
        << c.address;
  }
  // Rejected in turn: no count, a zero count, a count that is no number, a length past 32 bits, an
  // empty length, a host name, a length past 128 bits and an empty address.
  for (const char* bad : {"203.0.113.7", "203.0.113.7=0", "203.0.113.7=x", "203.0.113.7/33=2",
                          "203.0.113.7/=2", "host=2", "2001:db8::/129=2", "=3"}) {
    EXPECT_FALSE(parse_shared_block(bad)) << bad;
  }
}

// A connection held before the newcomer arrives.
struct Held {
  std::string address = "127.0.0.1";
  // False stands for a connection that has not finished a request yet, such as one still in its
  // handshake.
  bool served = true;
  bool idle = false;
  // In the middle of an answer: such a connection stays open even when the table is full.
  bool busy = false;
  // With a quiet time set, work more recent than that protects a connection even if its client
  // holds the most.
  bool worked = false;
  int age_secs = 1;  // since it was let in, went idle or last worked
};

constexpr int kAdmitted = -1;  // let in without closing anyone
// Both markers are negative, so neither can equal an index into `held`.
constexpr int kRefused = -2;

struct EvictionCase {
  const char* name;
  // Where `held` fills this, a newcomer gets in only if someone is closed. Where it does not, only
  // the caps can stand in the way.
  size_t max_total;
  // The cap for a share of 1 once the table is under pressure; a block may hold this times its
  // share. While there is room the caps are looser by kRoomyFactor.
  size_t per_client;
  // With 30, a served connection aged 60 gives way, while one that worked a second ago stays.
  int quiet_secs;  // 0: none
  std::vector<Held> held;
  const char* newcomer;
  int closed;  // index into `held`, kAdmitted or kRefused
};

// `count` connections like `like`, from addresses prefix + n + suffix for n
// counting up from `from`.
std::vector<Held> many(const std::string& prefix, int from, int count, Held like,
                       const std::string& suffix = "") {
  std::vector<Held> out;
  for (int i = 0; i < count; ++i) {
    // The number is written in decimal and joined to the prefix as text: "fd00:1:0:1" with 0 and
    // "::1" becomes fd00:1:0:10::1, whose last group is then read as hex.
    like.address = prefix + std::to_string(from + i) + suffix;
    out.push_back(like);
  }
  return out;
}

// Entries of `b` land after those of `a`, so their index in `closed` is shifted by a.size().
std::vector<Held> join(std::vector<Held> a, const std::vector<Held>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case fills its own table, sets the state of the held connections by hand, lets one newcomer
// ask, and checks both the answer and which connection was closed.
TEST(ConnectionTable, ChoosesWhomToCloseForANewcomer) {
  const Held fresh{"", false};
  const Held answering{"127.0.0.1", true, false, true};
  const Held working{"127.0.0.1", true, false, false, true};
  const Held active{};
  // A crowd from one /16 holding the table, 19 for its share of 16,
  // against a client elsewhere that holds one (last).
  const auto crowd = many("127.1.", 1, 19, active, ".1");
  // Index 18 is the crowd's handshake, one second old; index 19 is the lighter client's, nine
  // seconds old. The cases using this list expect 18, so the weight of the holder decides before
  // age does.
  const auto crowd_mid_handshake =
      join(join(many("127.1.", 1, 18, active, ".1"), {{"127.1.50.1", false, false, false, false, 1}}),
           {{"127.2.0.1", false, false, false, false, 9}});
  // Three clients that hold one each, the second in the middle of its handshake.
  const std::vector<Held> one_mid_handshake = {
      {"127.1.0.1"}, {"127.2.0.1", false, false, false, false, 5}, {"127.3.0.1"}};
  // Caps tighten at three quarters of max_total. With 8 places and a cap of 2, five connections of
  // one client plus one elsewhere make 6, so that client's next is refused; with 100 places the
  // same five leave room for a sixth. The block cases fill a block and pass that mark together: 2
  // x 4 = 8 of 10 for a /24, 2 x 16 = 32 of 40 for a /16, 1 x 4 = 4 of 5 for a /56, 1 x 8 = 8 of
  // 10 for a /48 and 1 x 16 = 16 of 20 for a /32.
  const EvictionCase cases[] = {
      {"the connection that has held its place longest without finishing a request goes first",
       3,
       8,
       0,
       {{"127.0.1.1", false, false, false, false, 5},
        {"127.0.2.1", false, false, false, false, 9},
        {"127.0.3.1", true, true, false, false, 7}},
       "127.0.4.1",
       1},
      {"an idle connection that has waited longest goes before newer silent ones",
       3,
       8,
       0,
       {{"127.0.1.1", false, false, false, false, 5},
        {"127.0.3.1", true, true, false, false, 20},
        {"127.0.2.1", false, false, false, false, 3}},
       "127.0.4.1",
       1},
      {"one silent connection from each of many addresses cannot hold the table",
       8,
       8,
       0,
       many("127.0.", 10, 8, fresh, ".1"),
       "127.0.99.1",
       0},
      {"an idle connection goes before the heaviest client's",
       3,
       8,
       0,
       {{"127.0.1.1"}, {"127.0.1.1"}, {"127.0.2.1", true, true}},
       "127.0.3.1",
       2},
      {"a client holding two more than the newcomer gives its oldest up",
       3,
       8,
       0,
       {{"127.0.1.1", true, false, false, false, 1},
        {"127.0.1.1", true, false, false, false, 7},
        {"127.0.2.1"}},
       "127.0.3.1",
       1},
      {"a client holding only one more than the newcomer keeps all",
       3,
       8,
       0,
       {{"127.0.1.1"}, {"127.0.1.1"}, {"127.0.2.1"}},
       "127.0.2.1",
       kRefused},
      {"a connection in the middle of an answer is never closed",
       3,
       8,
       0,
       {answering, answering, answering},
       "127.0.2.1",
       kRefused},
      {"a client quiet for a while goes first",
       3,
       8,
       30,
       {{"127.0.1.1", true, false, false, false, 60},
        {"127.0.2.1", true, false, false, true, 1},
        {"127.0.2.1", true, false, false, true, 1}},
       "127.0.3.1",
       0},
      {"a served connection that has not finished its next request for a while makes room",
       2,
       8,
       3,
       {{"127.0.1.1", true, false, false, false, 10}, {"127.0.2.1", true, false, false, false, 1}},
       "127.0.3.1",
       0},
      {"clients behind one address that work lately are kept though they hold the most",
       4,
       8,
       30,
       {{"127.0.1.1"}, working, working, working},
       "127.0.3.1",
       kRefused},
      {"a slow first request from elsewhere outlasts the silent crowd of a /24",
       6,
       8,
       0,
       join({{"127.0.0.1", false, false, false, false, 10}},
            many("127.0.50.", 1, 5, {"", false, false, false, false, 2})),
       "127.0.60.1",
       1},
      {"while the table has room a client holds more than its share",
       100,
       2,
       0,
       std::vector<Held>(5, Held{}),
       "127.0.0.1",
       kAdmitted},
      {"under pressure a client is held to its share",
       8,
       2,
       0,
       join(std::vector<Held>(5, Held{}), many("127.0.", 30, 1, active, ".1")),
       "127.0.0.1",
       kRefused},
      {"a full /24 takes a newcomer only from itself",
       10,
       2,
       0,
       join(many("127.0.7.", 1, 7, active), many("127.0.7.", 50, 1, fresh)),
       "127.0.7.99",
       7},
      {"a full /24 with nobody to spare refuses its own newcomers",
       10,
       2,
       0,
       many("127.0.7.", 1, 8, active),
       "127.0.7.99",
       kRefused},
      {"a full /24 leaves others in", 10, 2, 0, many("127.0.7.", 1, 8, active), "127.0.8.1",
       kAdmitted},
      {"a full /16 refuses its own",
       40,
       2,
       0,
       many("127.9.", 1, 32, active, ".1"),
       "127.9.99.1",
       kRefused},
      {"a full /56 refuses its own",
       5,
       1,
       0,
       many("fd00:1:0:1", 0, 4, active, "::1"),
       "fd00:1:0:ff::1",
       kRefused},
      {"a full /48 refuses its own",
       10,
       1,
       0,
       many("fd00:1:0:", 1, 8, active, "00::1"),
       "fd00:1:0:ff00::1",
       kRefused},
      {"a full /32 refuses its own",
       20,
       1,
       0,
       many("fd00:1:", 1, 16, active, "::1"),
       "fd00:1:ff::1",
       kRefused},
      {"a full /32 leaves other /32s in", 20, 1, 0, many("fd00:1:", 1, 16, active, "::1"),
       "fd00:2::1", kAdmitted},
      {"a crowd's newcomer does not take a lighter client's handshake", 20, 16, 0,
       join(crowd, {{"127.2.0.1", false, false, false, false, 9}}), "127.1.99.1", kRefused},
      {"a crowd's newcomer does not take a lighter client's idle connection", 20, 16, 0,
       join(crowd, {{"127.2.0.1", true, true, false, false, 9}}), "127.1.99.1", kRefused},
      {"a crowd's newcomer does not take a lighter client's quiet connection", 20, 16, 30,
       join(crowd, {{"127.2.0.1", true, false, false, false, 60}}), "127.1.99.1", kRefused},
      {"a crowd's newcomer takes the crowd's own handshake", 20, 16, 0, crowd_mid_handshake,
       "127.1.99.1", 18},
      {"a client that would hold as much as the crowd takes a crowd's handshake", 20, 16, 0,
       crowd_mid_handshake, "127.3.0.1", 18},
      {"a newcomer that would hold as much takes a lighter client's handshake", 3, 8, 0,
       one_mid_handshake, "127.4.0.1", 1},
      {"a newcomer that would hold more does not take a handshake", 3, 8, 0, one_mid_handshake,
       "127.1.0.1", kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTable table(c.max_total, c.per_client, std::chrono::seconds(c.quiet_secs));
    std::vector<std::shared_ptr<ConnectionSlot>> slots;
    for (const auto& h : c.held) {
      auto slot = table.admit(blocks_of_address(h.address), -1);
      // Stops here on a refusal, since the slot is dereferenced next and a gap would shift the
      // indexes.
      ASSERT_TRUE(slot) << h.address;
      slot->served = h.served;
      slot->idle = h.idle;
      slot->busy = h.busy;
      slot->worked = h.worked;
      // Backdating stands in for waiting. It has to follow admit, and it works because the table
      // looks at this same slot object when it later chooses whom to close.
      slot->since = Clock::now() - std::chrono::seconds(h.age_secs);
      slots.push_back(slot);
    }
    const size_t before = table.total();
    auto newcomer = table.admit(blocks_of_address(c.newcomer), -1);
    if (c.closed == kRefused) {
      EXPECT_FALSE(newcomer);
      EXPECT_EQ(table.total(), before);
    } else {
      EXPECT_TRUE(newcomer);
    }
    for (size_t i = 0; i < slots.size(); ++i) {
      // Only the slot at `closed` may have lost its place. The cast keeps the comparison signed,
      // so for kAdmitted and kRefused every slot must still be open.
      EXPECT_EQ(slots[i]->open, static_cast<int>(i) != c.closed) << "connection " << i;
    }
  }
}

TEST(ConnectionTable, CountsClientsAndBlocksAndComesUnderPressureAtThreeQuarters) {
  ConnectionTable table(8, 4);
  std::vector<std::shared_ptr<ConnectionSlot>> slots;
  for (int i = 0; i < 5; ++i) {
    // Alternates between two addresses of one /24, starting with .1: three connections for .1 and
    // two for .2.
    slots.push_back(table.admit(blocks_of_address("127.0.5." + std::to_string(1 + i % 2)), -1));
    ASSERT_TRUE(slots.back());
    EXPECT_FALSE(table.under_pressure()) << i;
  }
  EXPECT_EQ(table.open("127.0.5.1"), 3u);
  EXPECT_EQ(table.open("127.0.5.0/24"), 5u);
  // The sixth of eight places is exactly three quarters, where pressure begins.
  slots.push_back(table.admit(blocks_of_address("127.0.6.1"), -1));
  EXPECT_TRUE(table.under_pressure());
  table.release(*slots.front());
  table.release(*slots.front());  // twice changes nothing
  EXPECT_EQ(table.total(), 5u);
  EXPECT_EQ(table.open("127.0.5.1"), 2u);
  EXPECT_FALSE(table.under_pressure());
  // Past its own cap a client is refused at once, whatever the table holds.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(table.admit(blocks_of_address("127.0.5.1"), -1));
  // The two admissions above bring .1 to its cap of 4 and the table to 7 of 8. A place is still
  // free, so the refusal comes from the cap alone.
  EXPECT_FALSE(table.admit(blocks_of_address("127.0.5.1"), -1));
}

// Connections leave in any order, and newcomers push others out, from
// clients whose blocks overlap: every client's and block's count stays
// that of its open connections, and within its cap.
TEST(ConnectionTable, KeepsEveryCountThroughAnyOrderOfLeaving) {
  constexpr size_t kTotal = 18, kPerClient = 2;
  ConnectionTable table(kTotal, kPerClient);
  // Enough addresses in one /24 and in one /56 to fill them.
  std::vector<std::string> addresses = {"127.0.8.1", "fd00:2::1"};
  for (int i = 1; i <= 6; ++i) addresses.push_back("127.0.7." + std::to_string(i));
  for (int i = 0; i < 6; ++i) addresses.push_back("fd00:1:0:" + std::to_string(i) + "::1");
  std::vector<std::shared_ptr<ConnectionSlot>> open;
  // A fixed seed repeats the same sequence on each run, so the step number in a failure can be
  // reached again.
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    // About two steps in three try to connect, which keeps the table near its limits, where
    // newcomers are refused or push others out.
    if (open.empty() || rng() % 3 != 0) {
      const auto& address = addresses[rng() % addresses.size()];
      // A refused newcomer gives null and is not recorded, so `open` mirrors what the table should
      // hold.
      if (auto slot = table.admit(blocks_of_address(address), -1)) open.push_back(slot);
    } else {
      const size_t i = rng() % open.size();
      table.release(*open[i]);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Those closed to make room.
    std::erase_if(open, [](const auto& slot) { return !slot->open; });
    ASSERT_EQ(table.total(), open.size()) << step;
    ASSERT_LE(table.total(), kTotal) << step;
    // Recounts from scratch at each step. One connection adds to each of its blocks, three for
    // IPv4 and four for IPv6.
    std::map<std::string, size_t> expected;
    for (const auto& slot : open) {
      for (const auto& key : slot->keys) ++expected[key];
    }
    for (const auto& address : addresses) {
      for (const auto& block : blocks_of_address(address)) {
        const auto it = expected.find(block.key);
        // A block whose last connection has left must read as zero.
        ASSERT_EQ(table.open(block.key), it == expected.end() ? 0 : it->second)
            << step << " " << block.key;
        // The looser cap is the one that holds at any moment: connections let in while there was
        // room may stay above the tight cap once pressure begins.
        ASSERT_LE(table.open(block.key), kPerClient * block.share * kRoomyFactor)
            << step << " " << block.key;
      }
    }
  }
}

}  // namespace
}  // namespace korva::servers
