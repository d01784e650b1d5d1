// Reading a history file at start-up: a healthy file of 500 entries, and
// corrupt files of one id repeated 20,000 and 100,000 times. The time per line
// should stay flat as the file grows.

#include <chrono>
#include <cstdio>
#include <string>

#include "desktop/base/history/history_file.hpp"

using namespace korva::desktop;
using BenchClock = std::chrono::steady_clock;

namespace {

std::string file_of(size_t lines, bool same_id) {
  HistoryRecord r;
  r.finished_at_ms = 1773136800000;
  r.direction = HistoryDirection::Received;
  r.kind = "file";
  r.title = "report.pdf";
  r.peer_name = "Desk";
  r.method = HistoryMethod::Direct;
  r.item_names = {"report.pdf"};
  r.items = {{"report.pdf", "file", "/home/u/Downloads/report.pdf", ""}};
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    r.id = same_id ? "dup" : "record-" + std::to_string(i);
    text += format_history_line(r);
    text += '\n';
  }
  return text;
}

void measure(const char* name, size_t lines, bool same_id) {
  const std::string text = file_of(lines, same_id);
  const auto start = BenchClock::now();
  const auto records = parse_history_text(text);
  const double ms = std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
  std::printf("%s: %.1f ms (%zu kept, %.2f us per line)\n", name, ms, records.size(),
              1000.0 * ms / static_cast<double>(lines));
}

}  // namespace

int main() {
  measure("history_load_500", 500, false);
  measure("history_load_20000_same_id", 20'000, true);
  measure("history_load_100000_same_id", 100'000, true);
  return 0;
}
