#pragma once

// What the handlers of one child line share: the job the line is about,
// and the lines every kind of job reads alike (an item's size and speed,
// the connection's path). A send's own lines are read in `send_lines`, a
// receive's in `receive_lines`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/records/job_records.hpp"
#include "desktop/base/records/job_state.hpp"
#include "lines/lines.hpp"

namespace korva::desktop {

struct AppState;
struct PreparedRequest;

// One child line's handling with everything it needs at hand.
struct LineContext {
  AppState& state;
  DesktopShell& shell;
  const std::string& key;
  std::string_view t;  // the trimmed line
  JobKind kind;
  // The job's record while its outcome is not recorded; null after.
  TransferJob* job;
  std::string row_key;
  // The request of a request line, read already; null when it was not.
  PreparedRequest* prepared;
  // The size of what a saved-item line names, looked at already.
  std::optional<uint64_t> saved_size;

  void apply(const JobEvent& event) {
    if (job) apply_job_event(*job, event);
  }
  void clear_current_row() {
    if (job) job->current_row_id.reset();
  }
  // Whether the pairing code was still being checked.
  bool forget_verification();
  // The peer reported its failure and the job fails with it: its rows, the
  // notice, the status line and the job's error say so. What they say.
  Message peer_failed();
};

// The lines every kind reads alike. `outgoing`: the job's rows are the
// outgoing ones.
struct CommonLines {
  LineContext& c;
  bool outgoing;

  TaskRow* current_row();
  void on(const lines::event::ItemFileMib& e);
  void on(const lines::event::ItemSizeBytes& e);
  void on(const lines::event::ItemProgress& e);
  void on(const lines::event::ItemSpeed& e);
  void on(const lines::event::PathChanged& e);
  // A line of another kind's child says nothing to this one.
  template <class Event>
  void on(const Event&) {}
};

// Runs the handler's function for the line's event.
template <class Handler>
void run_handler(Handler&& handler, const lines::ChildEvent& event) {
  std::visit([&](const auto& e) { handler.on(e); }, event);
}

// The job's bytes moved (its batch counts more): they went over the path
// selected now, which becomes the job's route.
void note_bytes_moved(AppState& state, TransferJob& job);

// MiB as the lines print them to bytes, saturating; negative gives 0.
uint64_t mib_to_bytes(double mib);

inline uint64_t add_bytes_capped(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace korva::desktop
