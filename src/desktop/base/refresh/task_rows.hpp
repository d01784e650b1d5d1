#pragma once

// The transfer tasks window: one group per job, the current item of an
// expanded job, and the counters the windows show.

#include <set>
#include <span>
#include <string>
#include <vector>

#include "desktop/base/i18n/message.hpp"
#include "desktop/base/refresh/file_facts.hpp"
#include "desktop/base/refresh/image_source.hpp"
#include "desktop/base/refresh/inputs.hpp"
#include "desktop/base/refresh/rows.hpp"
#include "desktop/base/refresh/texts.hpp"

namespace korva::desktop::refresh {

using KeySet = std::set<std::string, std::less<>>;

struct TaskRowsOut {
  std::vector<TaskGroupRow> groups;
  std::vector<TaskItemRow> items;
};

// The groups and current items of one direction, newest job first, in the
// run's language.
TaskRowsOut refresh_transfer_window(const Tr& tr, std::span<const TaskRowInput> rows,
                                    const JobInputs& jobs, const KeySet& expanded, bool outgoing,
                                    FileFactsCache& facts, ImageSource& images,
                                    FileFactsCache::Clock::time_point now);

// "传输速度 …" of a speed in bytes per second; unknown (none) reads 0 MB/s.
std::string speed_text(const Tr& tr, std::optional<double> bytes_per_second);
// "剩余约 …" of a number of seconds.
std::string remaining_time_text(const Tr& tr, uint64_t seconds);

struct TasksWindowState {
  std::vector<TaskGroupRow> groups;  // both directions, newest first
  std::vector<TaskItemRow> outgoing_items;
  std::vector<TaskItemRow> incoming_items;
};
TasksWindowState build_tasks_window(const Tr& tr, std::span<const TaskRowInput> outgoing,
                                    std::span<const TaskRowInput> incoming, const JobInputs& jobs,
                                    const KeySet& expanded_outgoing,
                                    const KeySet& expanded_incoming, FileFactsCache& facts,
                                    ImageSource& images, FileFactsCache::Clock::time_point now);

struct TaskCounters {
  uint64_t outgoing = 0;          // distinct unfinished outgoing jobs
  uint64_t incoming = 0;          // distinct peers with unfinished incoming work
  uint64_t tasks = 0;             // what the task button counts, requests among them
  // What the tasks window lists and counts: its cards and the code receives.
  // A request is answered in the main window; the tasks window draws none.
  uint64_t listed = 0;
  uint64_t running_incoming = 0;  // distinct unfinished incoming jobs
  uint64_t pending = 0;           // requests not being accepted, plus pairing receives
  bool has_failed = false;
  bool has_tasks = false;
};
TaskCounters count_tasks(std::span<const TaskRowInput> outgoing,
                         std::span<const TaskRowInput> incoming,
                         std::span<const RequestInput> requests,
                         const std::map<std::string, Message, std::less<>>& pairing_receives,
                         const JobInputs& jobs);

}  // namespace korva::desktop::refresh
