#include "desktop/base/refresh/job_view.hpp"

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop::refresh {

TaskState task_state(TaskStatus status) {
  switch (status) {
    case TaskStatus::WaitingForReceiver:
      return TaskState::AwaitingApproval;
    case TaskStatus::Transferring:
    case TaskStatus::RelayTransferring:
    case TaskStatus::RelaySending:
    case TaskStatus::RelayReceiving:
      return TaskState::Transferring;
    case TaskStatus::Cancelling:
      return TaskState::Cancelling;
    case TaskStatus::Done:
      return TaskState::Done;
    case TaskStatus::Failed:
      return TaskState::Failed;
    case TaskStatus::Cancelled:
      return TaskState::Cancelled;
    case TaskStatus::ReceiverDeclined:
      return TaskState::Declined;
    default:
      return TaskState::Waiting;
  }
}

TaskRowInput task_row_input(const TaskRow& r) {
  TaskRowInput t;
  t.job_key = r.row_key;
  // A source text may still carry a name ("来自：{0}").
  t.name = r.name_is_source_text ? shown_sentence(r.display_name) : isolated_peer_text(r.display_name);
  t.name_is_source_text = r.name_is_source_text;
  t.relative_path = r.item_name;
  t.state = task_state(r.status);
  t.status_text = std::string(task_status_source_text(r.status));
  t.error_text = r.message;
  t.method = r.method == TransferMethod::Relay ? "relay" : "P2P";
  t.local_path = r.local_path;
  t.peer_label = isolated_peer_text(r.peer_name);
  t.row_id = r.row_id;
  t.size = r.size;
  t.folder_item_count = r.entry_count;
  t.folder_done_count = r.saved_count;
  t.bytes_done = r.bytes_done;
  t.speed = r.speed;
  t.created_ms = r.created_at_ms;
  t.kind = r.kind;
  return t;
}

JobInput job_input(const TransferJob& job) {
  JobInput j;
  j.peer_id = job.peer_name;
  j.pairing_code = job.pairing_code;
  j.plan_sent = job.transfer_begun;
  j.current_row_id = job.current_row_id;
  j.message = job.message;
  for (const auto& [folder, totals] : job.folders) j.folder_items[folder] = totals.files;
  for (const auto& [folder, names] : job.folder_saved_names) j.folder_done[folder] = names.size();
  j.completed_paths.insert(job.finished_items.begin(), job.finished_items.end());
  j.file_count = job.total_files;
  j.total_items = job.entry_count;
  j.total_bytes = job.total_bytes;
  j.text_bytes = job.total_text_bytes;
  j.image_count = job.image_count;
  j.done_bytes = job.bytes_done;
  return j;
}

JobInputs job_inputs(const AppState& s) {
  std::map<std::string, bool, std::less<>> pairing_ready;
  for (const auto& [key, p] : s.pairings) pairing_ready[p.job_key] = p.ready;
  JobInputs jobs;
  for (const auto& [key, job] : s.jobs) {
    if (job.ended()) continue;
    JobInput j = job_input(job);
    j.cancellable = !job.marks.cancelling;
    if (auto it = pairing_ready.find(key); it != pairing_ready.end()) j.pairing_ready = it->second;
    if (!job.row_key.empty() && job.row_key != key) jobs[job.row_key] = j;
    jobs[key] = std::move(j);
  }
  return jobs;
}

bool lan_receive_ready(const AppState& s) {
  const TransferJob* service = s.live_job(kReceiveServiceKey);
  return s.children.contains(kReceiveServiceKey) && service && service->room_ready;
}

TaskInputs task_inputs(const AppState& s) {
  TaskInputs in;
  for (const auto& r : s.outgoing_tasks) in.outgoing.push_back(task_row_input(r));
  for (const auto& r : s.incoming_tasks) in.incoming.push_back(task_row_input(r));
  in.jobs = job_inputs(s);
  return in;
}

}  // namespace korva::desktop::refresh
