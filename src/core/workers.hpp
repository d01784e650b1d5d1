#pragma once

// Work over many independent indices, spread over a few threads.

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace korva {

// Calls step(worker, i) for each i below `count` on `workers` threads (this
// one among them), each taking the next index in order; a worker whose step
// returns false stops. A step must not throw.
template <class Step>
void on_workers(size_t workers, size_t count, Step step) {
  std::atomic<size_t> next{0};
  auto work = [&](size_t worker) {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= count || !step(worker, i)) return;
    }
  };
  std::vector<std::jthread> others;
  for (size_t w = 1; w < workers; ++w) others.emplace_back(work, w);
  work(0);
}

}  // namespace korva
