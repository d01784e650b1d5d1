#pragma once

// A window-less desktop for job tests: the state, a shell that records what
// the jobs ask of the windows, and a pump that dispatches events until a
// condition holds.

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "desktop/base/refresh/task_rows.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "desktop_base/refresh_fixture.hpp"

namespace korva::desktop::test {

struct RecordingShell : DesktopShell {
  std::vector<std::pair<std::string, std::string>> notifications;
  int receive_service_starts = 0;
  int task_window_shows = 0;
  // False: as a desktop without a notification service.
  bool notify_works = true;
  bool notify(std::string_view title, std::string_view body) override {
    if (!notify_works) return false;
    notifications.emplace_back(title, body);
    return true;
  }
  void start_receive_service(AppState&) override { ++receive_service_starts; }
  // The send page's text box.
  std::string typed;
  std::string send_text() override { return typed; }
  void clear_send_text() override { typed.clear(); }
  void set_send_text(const std::string& text) override { typed = text; }
  void show_transfer_task_window() override { ++task_window_shows; }
};

class JobDesk {
 public:
  explicit JobDesk(std::string executable) {
    state.app_data_dir = dir.path();
    state.clock = clock;
    state.ui_event_queue = std::make_shared<UiEventQueue>();
    state.job_object_ready = true;
    state.job_object = std::make_shared<ProcessJob>();
    state.child_executable = std::move(executable);
    state.transfer_logs_enabled->store(true);
    state.settings.language.set_text("zh-CN");
    state.settings.device_name.set_text("Desk");
    state.settings.recv_out.set_text((dir / "inbox").string());
  }
  ~JobDesk() {
    state.job_object->kill_all();
    // Reap what the kill ended so no zombie outlives the test.
    for (const auto& [key, child] : state.children) {
      int status = 0;
      ::waitpid(child.pid, &status, 0);
    }
  }
  JobDesk(const JobDesk&) = delete;
  JobDesk& operator=(const JobDesk&) = delete;

  // Dispatches (on this thread, as the poll tick would) until `done` holds;
  // false after `limit`. Generous: some children push tens of megabytes
  // through their pipes, which a loaded machine makes slow.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(180)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      dispatch_ui_events(state, shell);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool log_has(std::string_view text) const {
    for (const auto& line : state.transfer_log.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The whole transfer log, a line each.
  std::string log_text() const {
    std::string all;
    for (const auto& line : state.transfer_log.lines()) all += line + "\n";
    return all;
  }

  TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AppState state;
  RecordingShell shell;
};

// Real children of this desk talk over loopback only: no relay, any free
// port, short probes, no observation period.
inline void use_loopback_transfers(JobDesk& desk, const std::string& device_name) {
  auto& s = desk.state.settings;
  s.device_name.set_text(device_name);
  s.tries.set_text("4");
  s.probe_secs.set_text("8");
  s.observe_secs.set_text("0");
  s.send_bind_port.set_text("0");
  s.recv_bind_port.set_text("0");
  s.send_no_relay.set_text("true");
  s.recv_no_relay.set_text("true");
}

// The request the job shows now, as its card and window name it; an id that
// answers nothing while it shows none.
inline RequestId shown_request(const AppState& state, std::string_view key) {
  for (const auto& r : state.pending_requests) {
    if (r.job_key == key) return r.id;
  }
  return {};
}

// Starts the receive service; its ticket, or empty when none came.
inline std::string start_lan_service(JobDesk& receiver) {
  if (!start_lan_receive_service(receiver.state)) return "";
  receiver.pump_until([&] { return !lan_shared_snapshot(receiver.state.lan).ticket.empty(); });
  return lan_shared_snapshot(receiver.state.lan).ticket;
}

// Runs both desks until a request the sender started reaches the receiver;
// false after a minute.
inline bool wait_for_request(JobDesk& sender, JobDesk& receiver) {
  return receiver.pump_until(
      [&] {
        dispatch_ui_events(sender.state, sender.shell);
        return !receiver.state.pending_requests.empty();
      },
      std::chrono::seconds(60));
}

struct Card {
  refresh::TaskGroupRow group;
  std::vector<refresh::TaskItemRow> items;
};

// The newest card of one direction, expanded, as the tasks window builds it
// (at the desk's time).
inline std::optional<Card> newest_card(const AppState& state, bool outgoing) {
  const refresh::TaskInputs in = refresh::task_inputs(state);
  refresh::KeySet expanded;
  for (const auto& r : outgoing ? in.outgoing : in.incoming) expanded.insert(r.job_key);
  FakeImages images;
  refresh::FileFactsCache facts{std::chrono::seconds(2), false};
  const refresh::Tr tr{"zh-CN", refresh_translator()};
  auto out = refresh::refresh_transfer_window(tr, outgoing ? in.outgoing : in.incoming, in.jobs,
                                              expanded, outgoing, facts, images,
                                              state.clock->now());
  if (out.groups.empty()) return std::nullopt;
  Card card{out.groups.front(), {}};
  for (auto& item : out.items) {
    if (item.job_key == card.group.job_key) card.items.push_back(std::move(item));
  }
  return card;
}

}  // namespace korva::desktop::test
