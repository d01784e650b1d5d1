/*
 * Copies the shared refresh data and the main window's look into the facades of the secondary
 * windows. The colours and the dark mode are read back from the main window's facade, so that
 * facade has to be up to date before these views run. The tasks view also keeps the taskbar
 * progress for its caller, and the request view reports what should happen to its window instead
 * of showing or hiding it itself.
 */
#include "desktop/gui/presenters/secondary_window_views.hpp"

#include <algorithm>

#include "desktop/base/refresh/device_rows.hpp"

namespace korva::desktop::gui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void TasksWindowView::refresh(const AppState& s, RefreshContext& c, facades::MainWindow& main,
                              facades::TransferTasksWindow& tasks, bool visible) {
  const refresh::TaskCounters& counts = c.counts();
  tasks.write_task_count(facades::clamp_unsigned_count(counts.listed));
  tasks.write_has_failed_task(counts.has_failed);
  tasks.write_dark_mode(main.dark_mode());
  tasks.write_accent_color(main.accent());
  tasks.write_accent_strong_color(main.accent_strong());
  tasks.write_accent_tint_color(main.accent_soft());
  main.write_tasks_window_open(visible);

  const refresh::TaskInputs& t = c.tasks();
  refresh::TasksWindowState lists =
      refresh::build_tasks_window(c.tr(), t.outgoing, t.incoming, t.jobs, s.expanded_outgoing_jobs,
                                  s.expanded_incoming_jobs, c.file_facts(), c.images(), c.now());
  // The progress has to be computed before the next line, which moves the groups out of lists and
  // leaves nothing reliable to read there.
  taskbar_ = refresh::taskbar_progress(lists.groups);
  groups_.sync(*tasks.tasks_model(), std::move(lists.groups));
  outgoing_items_.sync(*tasks.sent_items_model(), std::move(lists.outgoing_items));
  incoming_items_.sync(*tasks.received_items_model(), std::move(lists.incoming_items));
  // Its pending list is the main window's model, not a copy.
  tasks.share_pending_requests(main.incoming_requests_model());
}

RequestWindowAction RequestWindowView::refresh(RefreshContext& c, const facades::MainWindow& main,
                                               facades::IncomingRequestWindow& request,
                                               bool visible) {
  request.write_dark_mode(main.dark_mode());
  request.write_accent_color(main.accent());
  request.write_accent_hover_color(main.accent_strong());
  if (const refresh::RequestInput* shown = refresh::request_to_show(c.requests())) {
    const QString key = qs(shown->request_id);
    // This must be decided before the id is written below, or the comparison would always find
    // them equal. With request 7 on display in a visible window, 7 again gives none, 8 gives show,
    // and 7 in a hidden window gives show.
    const bool is_new = request.request_id() != key || !visible;
    request.write_request_id(key);
    request.write_sender_name(qs(shown->peer_name));
    request.write_request_summary(qs(refresh::request_summary(c.tr(), *shown)));
    return is_new ? RequestWindowAction::show : RequestWindowAction::none;
  }
  // With no request left to show, the old id and texts are cleared, so the facade no longer names
  // a request that has been dealt with. Hide is returned only for a visible window, so later
  // refreshes ask for nothing.
  request.write_request_id({});
  request.write_sender_name({});
  request.write_request_summary({});
  return visible ? RequestWindowAction::hide : RequestWindowAction::none;
}

// The caller passes a live facade: SecondaryWindows may hold null for this window, and nothing
// here tests for it.
void QuitWindowView::refresh(const facades::MainWindow& main, facades::QuitConfirmWindow& quit) {
  quit.write_dark_mode(main.dark_mode());
  quit.write_accent_soft_color(main.accent_soft());
}

}  // namespace korva::desktop::gui
