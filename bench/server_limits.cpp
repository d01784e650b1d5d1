// The servers' admission work when full: a rendezvous store full of rooms
// taking a newcomer's room (one record dropped each time), and a connection
// table full of connections letting a newcomer in (one closed each time), at
// a tenth of the size and at full size. The time per newcomer should stay
// flat as the store or table grows; the ratio is printed.

#include <chrono>
#include <cstdio>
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

// Microseconds per newcomer let into a full table of `size` connections.
double full_table_us(size_t size, size_t newcomers) {
  servers::ConnectionTable table(size, 16);
  std::vector<std::shared_ptr<servers::ConnectionSlot>> open;
  open.reserve(size + newcomers);
  // One idle connection from each of `size` blocks.
  for (size_t i = 0; i < size; ++i) {
    open.push_back(table.admit(blocks_of(i * 200), -1));
    open.back()->served = true;
    open.back()->idle = true;
  }
  size_t admitted = 0;
  const auto start = BenchClock::now();
  for (size_t i = 0; i < newcomers; ++i) {
    auto slot = table.admit(blocks_of(5'000'000 + i * 200), -1);
    if (slot) {
      slot->served = true;
      slot->idle = true;
      open.push_back(std::move(slot));
      ++admitted;
    }
  }
  const double us = std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
  if (admitted != newcomers) std::printf("  (only %zu of %zu admitted)\n", admitted, newcomers);
  return us / static_cast<double>(newcomers);
}

void report(const char* name, double small_us, double full_us) {
  std::printf("%s: %.1f us per newcomer at full size, %.1f us at a tenth (ratio %.2f)\n", name,
              full_us, small_us, full_us / small_us);
}

}  // namespace

int main() {
  report("rendezvous_full_store_10000", full_store_us(1'000, 200), full_store_us(10'000, 200));
  report("connection_table_full_10000", full_table_us(1'000, 2'000), full_table_us(10'000, 2'000));
  return 0;
}
