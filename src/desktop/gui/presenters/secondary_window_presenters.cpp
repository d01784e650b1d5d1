/*
 * Turns clicks and close requests in the three secondary windows into state changes or calls on
 * the window host. The tasks window edits the shared state itself and then asks the host to
 * refresh, since the views show a change only when they next run. The request and quit windows
 * hold no state and pass the user's choice straight to the host. Signals are connected with the
 * presenter as scope, so they stop when it is destroyed.
 */
#include "desktop/gui/presenters/secondary_window_presenters.hpp"

#include <QWindow>

#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/presenters/close_request.hpp"
#include "desktop/gui/presenters/refresh_guard.hpp"

namespace korva::desktop::gui {

// The host and the state are kept as references and must outlive this presenter, which is parented
// to the window. reveal_path may be empty.
TasksWindowPresenter::TasksWindowPresenter(facades::TransferTasksWindow& f, QWindow& window,
                                           SecondaryWindowHost& shell, AppState& state,
                                           std::function<void(const std::string&)> reveal_path)
    : QObject(&window), shell_(shell), state_(state), reveal_path_(std::move(reveal_path)) {
  using W = facades::TransferTasksWindow;
  // The hide button, the window's own request and the close handler below share hide(), so all
  // three end in the same slide.
  connect_outside_refresh(&f, &W::hide_clicked, this, [this] { hide(); });
  connect_outside_refresh(&f, &W::auto_hide_requested, this, [this] { hide(); });
  connect_outside_refresh(&f, &W::open_location, this,
                          [this](const QString& path) { open_location(path); });
  connect_outside_refresh(&f, &W::cancel_task, this,
                          [this](const QString& key) { cancel_task(key); });
  connect_outside_refresh(&f, &W::toggle_sent_expanded, this,
                          [this](const QString& key) { toggle_sent_expanded(key); });
  connect_outside_refresh(&f, &W::toggle_received_expanded, this,
                          [this](const QString& key) { toggle_received_expanded(key); });
  connect_outside_refresh(&f, &W::cancel_pairing_receive, this,
                          [this](const QString& key) { cancel_pairing_receive(key); });
  // The slide hides it; the window itself stays shown until then.
  on_close_request(window, *this, [this] {
    hide();
    // The request and quit windows return true from this handler; here the answer is false because
    // the window has to stay up while the slide runs.
    return false;
  });
}

void TasksWindowPresenter::hide() { shell_.hide_tasks_window(); }

void TasksWindowPresenter::open_location(const QString& path) {
  // Calling an empty std::function throws, so without a reveal callback the click only refreshes.
  if (reveal_path_) reveal_path_(path.toStdString());
  shell_.refresh();
}

void TasksWindowPresenter::cancel_task(const QString& key) {
  cancel_transfer(state_, shell_, key.toStdString());
  shell_.refresh();
}

void TasksWindowPresenter::toggle_sent_expanded(const QString& key) {
  // Only the set of expanded jobs changes here. TasksWindowView::refresh passes that set to
  // build_tasks_window, so the row opens or closes with the refresh that follows. Sent and
  // received jobs have separate sets, so toggling one side leaves the other as it was.
  toggle_single_selection(state_.expanded_outgoing_jobs, key.toStdString());
  shell_.refresh();
}

void TasksWindowPresenter::toggle_received_expanded(const QString& key) {
  toggle_single_selection(state_.expanded_incoming_jobs, key.toStdString());
  shell_.refresh();
}

void TasksWindowPresenter::cancel_pairing_receive(const QString& key) {
  cancel_code_receive(state_, key.toStdString());
  shell_.refresh();
}

// The accept and decline signals carry the id of the request on display. A click that arrives
// during a refresh is delivered later from the event loop, and by then the window may show another
// request; the id still names the one the user answered.
IncomingRequestPresenter::IncomingRequestPresenter(facades::IncomingRequestWindow& f,
                                                   QWindow& window, SecondaryWindowHost& shell)
    : QObject(&window), shell_(shell) {
  using W = facades::IncomingRequestWindow;
  connect_outside_refresh(&f, &W::accept_clicked, this,
                          [this](const QString& id) { accept_clicked(id); });
  connect_outside_refresh(&f, &W::decline_clicked, this,
                          [this](const QString& id) { decline_clicked(id); });
  on_close_request(window, *this, [this] {
    close_requested();
    return true;
  });
}

void IncomingRequestPresenter::accept_clicked(const QString& id) {
  shell_.answer_request_from_window(id.toStdString(), true);
}

void IncomingRequestPresenter::decline_clicked(const QString& id) {
  shell_.answer_request_from_window(id.toStdString(), false);
}

// Closing the window gives no answer to the request: the host learns only that the window was
// closed, not an accept or a decline.
void IncomingRequestPresenter::close_requested() { shell_.request_window_closed(); }

QuitWindowPresenter::QuitWindowPresenter(facades::QuitConfirmWindow& f, QWindow& window,
                                         SecondaryWindowHost& shell)
    : QObject(&window), shell_(shell) {
  using W = facades::QuitConfirmWindow;
  connect_outside_refresh(&f, &W::keep_using_clicked, this, [this] { keep_using_clicked(); });
  connect_outside_refresh(&f, &W::quit_and_cancel_clicked, this,
                          [this] { quit_and_cancel_clicked(); });
  on_close_request(window, *this, [this] {
    // The close button counts as keep using, so closing this window does not quit the program;
    // confirm_quit() is reached only through the quit button.
    keep_using_clicked();
    return true;
  });
}

void QuitWindowPresenter::keep_using_clicked() { shell_.close_secondary_window(); }

void QuitWindowPresenter::quit_and_cancel_clicked() { shell_.confirm_quit(); }

}  // namespace korva::desktop::gui
