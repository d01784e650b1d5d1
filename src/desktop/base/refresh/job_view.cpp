/*
 * Turns the desktop's job records and task rows into the inputs a refresh reads. `task_inputs`
 * indexes the jobs first and then looks up each row's record in that index by the row's key. The
 * index holds pointers into the state, so its result must be used before the state's job
 * containers change. Row texts are copied, the records are not.
 */
#include "desktop/base/refresh/job_view.hpp"

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop::refresh {

TaskRowInput task_row_input(const TaskRow& r, const TransferJob* record) {
  TaskRowInput t;
  t.job_key = r.row_key;
  t.name = isolated_peer_text(r.display_name);
  t.said_name = r.said_name;
  t.relative_path = r.item_name;
  // What an unfinished item waits for is its job's state.
  const TaskStatus status = row_status(r.state, record);
  t.state = task_state(status);
  t.status_text = std::string(task_status_source_text(status));
  t.error = r.message;
  t.local_path = r.local_path;
  t.row_id = r.row_id;
  t.size = r.size;
  t.folder_item_count = r.entry_count;
  t.folder_done_count = r.saved_count;
  t.bytes_done = r.bytes_done;
  t.created_ms = r.created_at_ms;
  t.kind = r.kind;
  return t;
}

JobInputs job_inputs(const AppState& s) {
  std::map<std::string, bool, std::less<>> pairing_ready;
  // Pairings are keyed by their own key, so their readiness is regrouped by job key for the lookup
  // below.
  for (const auto& [key, p] : s.pairings) pairing_ready[p.job_key] = p.ready;
  JobInputs jobs;
  for (const auto& [key, job] : s.jobs) {
    // Ended jobs are left out here; their rows can still find a record through `ended_records`
    // below.
    if (job.ended()) continue;
    JobInput j;
    j.record = &job;
    j.cancellable = !stopping(job);
    if (auto it = pairing_ready.find(key); it != pairing_ready.end()) j.pairing_ready = it->second;
    // The copy under the row key has to come before the move on the next line. Both entries point
    // to the same record.
    if (!job.row_key.empty() && job.row_key != key) jobs[job.row_key] = j;
    jobs[key] = std::move(j);
  }
  // The rows of a job whose outcome is recorded read its record as it ended.
  for (const auto& [row_key, job] : s.ended_records) {
    JobInput j;
    j.record = &job;
    j.cancellable = false;
    // `try_emplace` leaves an existing entry alone, so a running job wins over an ended record
    // with the same row key.
    jobs.try_emplace(row_key, j);
  }
  return jobs;
}

bool lan_receive_ready(const AppState& s) {
  const TransferJob* service = s.live_job(kReceiveServiceKey);
  // All three must hold: a tracked child, a live job record and a room reported as ready.
  return s.children.contains(kReceiveServiceKey) && service && service->room_ready;
}

TaskStatus shown_row_status(const AppState& s, const TaskRow& r) {
  return row_status(r.state, rows_record(s.jobs, s.ended_records, r.row_key));
}

TaskInputs task_inputs(const AppState& s) {
  TaskInputs in;
  in.jobs = job_inputs(s);
  // Yields null for a row without a job, and `row_status` then gets no record to go by.
  const auto record_of = [&](const TaskRow& r) {
    const JobInput* job = find_job(&in.jobs, r.row_key);
    return job == nullptr ? nullptr : job->record;
  };
  for (const auto& r : s.outgoing_tasks) in.outgoing.push_back(task_row_input(r, record_of(r)));
  for (const auto& r : s.incoming_tasks) in.incoming.push_back(task_row_input(r, record_of(r)));
  return in;
}

}  // namespace korva::desktop::refresh
