/*
 * Takes one snapshot of the desktop state per refresh and derives from it, lazily, the inputs that
 * the window views share. begin() must run before any other accessor that reads the state or the
 * language, as both are unset until then. It fixes the language and the time once, so all rows of
 * a refresh agree on them. Each derived list is then built by the first view that asks and reused
 * until the next begin().
 */
#include "desktop/gui/presenters/refresh_context.hpp"

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/refresh/device_rows.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop::gui {

namespace {

refresh::RequestDecision decision(RequestState state) {
  switch (state) {
    case RequestState::Accepting:
      return refresh::RequestDecision::Accepting;
    case RequestState::Declining:
      return refresh::RequestDecision::Declining;
    // Any state other than the two answers in progress reads as Waiting, including one added to
    // the enum later.
    default:
      return refresh::RequestDecision::Waiting;
  }
}

}  // namespace

// content_ is built from facts_, so facts_ must stay declared before it in the class: members are
// initialised in declaration order, whatever this list says.
RefreshContext::RefreshContext(refresh::ImageSource& images, bool facts_worker)
    : images_(images), facts_(std::chrono::seconds(2), facts_worker), content_(facts_, images_) {}

void RefreshContext::begin(const AppState& state) {
  state_ = &state;
  tr_.emplace(format_setting(state.settings.language.get()));
  now_ = state.clock->now();
  now_unix_ms_ = static_cast<int64_t>(state.clock->unix_millis());
  files_changed_ = facts_.take_rechecks(now_);
  // Resetting destroys the lists of the previous refresh, so a reference returned by tasks(),
  // requests() or the others must not be kept across begin().
  tasks_.reset();
  requests_.reset();
  pairing_receives_.reset();
  children_.reset();
  counts_.reset();
}

const refresh::TaskInputs& RefreshContext::tasks() {
  if (!tasks_) tasks_ = refresh::task_inputs(*state_);
  return *tasks_;
}

const std::vector<refresh::RequestInput>& RefreshContext::requests() {
  // An empty list counts as made too: the optional is set even when no request is pending, so the
  // loop does not run again.
  if (requests_) return *requests_;
  auto& out = requests_.emplace();
  for (const auto& r : state_->pending_requests) {
    refresh::RequestInput in;
    in.request_id = request_id_text(r.id);
    in.job_key = r.job_key;
    in.peer_name = isolated_peer_text(r.peer_name);
    in.items = refresh::request_item_counts(r.items);
    in.folder_count = r.folders.size();
    in.file_count = r.total_files;
    in.total_bytes = r.total_bytes;
    in.decision = decision(r.state);
    out.push_back(std::move(in));
  }
  return out;
}

const RefreshContext::PairingReceives& RefreshContext::pairing_receives() {
  if (!pairing_receives_) pairing_receives_ = state_->pairing_receives();
  return *pairing_receives_;
}

const refresh::ChildInputs& RefreshContext::children() {
  if (children_) return *children_;
  auto& out = children_.emplace();
  // Descriptor 0 counts as open; a negative one, such as -1, counts as closed.
  for (const auto& [key, child] : state_->children) out[key] = child.stdin_fd >= 0;
  return out;
}

const refresh::TaskCounters& RefreshContext::counts() {
  if (!counts_) {
    // This reference stays valid while requests() and pairing_receives() run below, because they
    // fill other members and leave tasks_ alone.
    const refresh::TaskInputs& t = tasks();
    counts_ = refresh::count_tasks(t.outgoing, t.incoming, requests(), pairing_receives(), t.jobs);
  }
  return *counts_;
}

}  // namespace korva::desktop::gui
