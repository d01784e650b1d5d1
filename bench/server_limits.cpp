// The servers' admission work when full: a rendezvous store full of rooms
// taking a newcomer's room (one record dropped each time), and a connection
// table full of connections letting a newcomer in (one closed each time), at
// a tenth of the size and at full size: connections idle, relay clients that
// sent a datagram to a made-up id, connections trickling their next
// request, silent ones churned by a crowd, and an office behind one
// address. The time per newcomer should stay near flat as the table grows;
// the ratio is printed. Then whether a slow first request outlasts a crowd.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api.hpp"
#include "common/client_limits.hpp"
#include "store.hpp"

using namespace korva;
using BenchClock = std::chrono::steady_clock;

namespace {

// The n-th of many IPv4 addresses, 200 to a /24.
std::string address_of(size_t n) {
  return "10." + std::to_string(n / 40000 % 250) + "." + std::to_string(n / 200 % 200) + "." +
         std::to_string(n % 200 + 1);
}

using Slots = std::vector<std::shared_ptr<servers::ConnectionSlot>>;

std::vector<servers::ClientPrefix> blocks_of(size_t n) {
  return servers::client_prefixes(boost::asio::ip::make_address(address_of(n)));
}

// Microseconds per room created in a full store of `records` rooms.
double full_store_us(size_t records, size_t newcomers) {
  rendezvous::ApiConfig config;
  config.requests_per_min = 0;
  config.rooms_per_hour = 0;
  config.misses_per_min = 0;
  config.max_rooms = records;
  int64_t now = 1'700'000'000'000;
  rendezvous::Store store(":memory:");
  rendezvous::Api api(store, config, [&now] { return now; });
  size_t code = 0;
  auto create = [&](size_t from) {
    rendezvous::ApiRequest r;
    r.method = "POST";
    r.target = "/room";
    r.body = R"({"code":"R)" + std::to_string(1000000 + code++) + R"("})";
    r.prefixes = blocks_of(from);
    r.client = r.prefixes.front().key;
    now += 1;
    return api.handle(r).status;
  };
  // Full, with one /24 holding the most.
  for (size_t i = 0; i < records; ++i) create(i % 5 == 0 ? i % 200 : 1000 + i);
  size_t admitted = 0;
  const auto start = BenchClock::now();
  for (size_t i = 0; i < newcomers; ++i) admitted += create(5'000'000 + i * 200) == 201;
  const double us = std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
  if (admitted != newcomers) std::printf("  (only %zu of %zu admitted)\n", admitted, newcomers);
  return us / static_cast<double>(newcomers);
}

// How the connections of a full table behave, and who the newcomers are.
struct TableCase {
  const char* name;
  // The n-th connection that fills the table, with its state set.
  std::function<void(size_t n, servers::ConnectionTable&, Slots&)> fill;
  // The n-th newcomer's blocks.
  std::function<std::vector<servers::ClientPrefix>(size_t n)> newcomer;
};

// Microseconds per newcomer let into a full table of `size` connections,
// and how many were let in.
std::pair<double, size_t> full_table_us(const TableCase& c, size_t size, size_t newcomers,
                                        Slots& open) {
  servers::ConnectionTable table(size, 16, std::chrono::seconds(30));
  open.reserve(size + newcomers);
  for (size_t i = 0; i < size; ++i) c.fill(i, table, open);
  size_t admitted = 0;
  const auto start = BenchClock::now();
  for (size_t i = 0; i < newcomers; ++i) {
    auto slot = table.admit(c.newcomer(i), -1);
    if (slot) {
      open.push_back(std::move(slot));
      ++admitted;
    }
  }
  const double us = std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
  return {us / static_cast<double>(newcomers), admitted};
}

void report(const char* name, double small_us, double full_us) {
  std::printf("%s: %.1f us per newcomer at full size, %.1f us at a tenth (ratio %.2f)\n", name,
              full_us, small_us, full_us / small_us);
}

void report_table(const TableCase& c, size_t newcomers) {
  Slots small_open, full_open;
  const auto small = full_table_us(c, 1'000, newcomers, small_open);
  const auto full = full_table_us(c, 10'000, newcomers, full_open);
  report(c.name, small.first, full.first);
  std::printf("  let in %zu of %zu at full size, %zu at a tenth\n", full.second, newcomers,
              small.second);
}

// The four attacks on a full table and an office that fills one address,
// each with newcomers from elsewhere (or from that office).
std::vector<TableCase> table_cases() {
  using P = std::vector<servers::ClientPrefix>;
  auto in = [](servers::ConnectionTable& t, Slots& open, const P& p, bool served, bool idle) {
    auto slot = t.admit(p, -1);
    if (!slot) return;
    slot->served = served;
    slot->idle = idle;
    open.push_back(std::move(slot));
  };
  auto fresh = [](size_t n) { return blocks_of(5'000'000 + n * 200); };
  // Addresses 40 to a /24 of 10.30.0.0/16 and on through the /16s.
  auto crowd = [](size_t n) {
    return servers::client_prefixes(boost::asio::ip::make_address(
        "10." + std::to_string(30 + n / 10240) + "." + std::to_string(n / 40 % 256) + "." +
        std::to_string(1 + n % 40)));
  };
  return {
      {"connection_table_idle_10000",
       [=](size_t n, auto& t, auto& open) { in(t, open, blocks_of(n * 200), true, true); }, fresh},
      {"connection_table_made_up_peer_10000",
       // Relay clients in that sent one datagram to nobody: no work.
       [=](size_t n, auto& t, auto& open) { in(t, open, crowd(n), true, false); }, fresh},
      {"connection_table_trickled_request_10000",
       // Served connections in the middle of their next request.
       // The crowd's newcomers may only even out what the /16s hold.
       [=](size_t n, auto& t, auto& open) { in(t, open, crowd(n), true, false); },
       [=](size_t n) { return crowd(20'000 + n); }},
      {"connection_table_slow_first_request_10000",
       // Silent connections, the crowd's newcomers after them.
       [=](size_t n, auto& t, auto& open) { in(t, open, crowd(n), false, false); },
       [=](size_t n) { return crowd(20'000 + n); }},
      {"connection_table_office_10000",
       // One address holding an eighth of the table; more of it arrive.
       [=](size_t n, auto& t, auto& open) {
         in(t, open, n % 8 ? blocks_of(n * 200) : blocks_of(1), true, true);
       },
       [=](size_t) { return blocks_of(1); }},
  };
}

// A real client whose first request comes late keeps its place while the
// crowd's newcomers churn through a full table: how many it outlasted.
void report_slow_client() {
  constexpr size_t kSize = 10'000, kNewcomers = 20'000;
  servers::ConnectionTable table(kSize, 16);
  Slots open;
  auto slow = table.admit(blocks_of(7'000'000), -1);
  for (size_t i = 1; i < kSize; ++i) {
    open.push_back(table.admit(servers::client_prefixes(boost::asio::ip::make_address(
                                   "10." + std::to_string(30 + i / 10240) + "." +
                                   std::to_string(i / 40 % 256) + "." + std::to_string(1 + i % 40))),
                               -1));
  }
  size_t outlasted = 0;
  for (size_t i = 0; i < kNewcomers && slow->open; ++i, ++outlasted) {
    auto n = table.admit(servers::client_prefixes(boost::asio::ip::make_address(
                             "10." + std::to_string(40 + i / 10240) + "." +
                             std::to_string(i / 40 % 256) + "." + std::to_string(1 + i % 40))),
                         -1);
    if (n) open.push_back(std::move(n));
  }
  std::printf("slow_first_request: outlasted %zu of %zu newcomers of the crowd (%s)\n", outlasted,
              kNewcomers, slow->open ? "still in" : "closed");
}

}  // namespace

int main() {
  report("rendezvous_full_store_10000", full_store_us(1'000, 200), full_store_us(10'000, 200));
  for (const auto& c : table_cases()) report_table(c, 2'000);
  report_slow_client();
  return 0;
}
