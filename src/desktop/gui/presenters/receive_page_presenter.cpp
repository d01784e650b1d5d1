/*
 * Turns the receive page's signals into changes of the desktop state. Each handler works inside
 * PresenterContext::run, which drops the call off the UI thread or once the window is gone, and
 * refreshes the views afterwards. Handlers therefore write no page fields themselves.
 */
#include "desktop/gui/presenters/receive_page_presenter.hpp"

#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/jobs/child_lines.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/records/job_records.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop::gui {

using facades::MainWindow;

ReceivePagePresenter::ReceivePagePresenter(PresenterContext& context, QObject& scope)
    : Presenter(context, scope) {
  on(&MainWindow::start_code_receive, [this](const QString& code) { start_code_receive(code); });
  on(&MainWindow::cancel_pairing_receive,
     [this](const QString& key) { cancel_pairing_receive(key); });
  on(&MainWindow::accept_request, [this](const QString& id) { accept_request(id); });
  on(&MainWindow::decline_request, [this](const QString& id) { decline_request(id); });
  on(&MainWindow::request_identity_renewal, [this] { request_identity_renewal(); });
  on(&MainWindow::toggle_lan_receive_service, [this] { toggle_lan_receive_service(); });
}

void ReceivePagePresenter::start_code_receive(const QString& code) {
  ctx_.run([&](MainWindow&, AppState& s) {
    // Stored before the start, so the page's settings are kept even if the code is then turned
    // down.
    save_settings_page(s);
    // Qualified because the member of the same name hides the free function.
    const auto out = korva::desktop::start_code_receive(s, utf8(code));
    report(s, out);
    // An outcome that changed nothing only reports its text, without bringing up the task window.
    if (out.changed) ctx_.show_tasks();
  });
}

void ReceivePagePresenter::cancel_pairing_receive(const QString& key) {
  ctx_.run([&](MainWindow&, AppState& s) { cancel_code_receive(s, utf8(key)); });
}

void ReceivePagePresenter::accept_request(const QString& id) {
  ctx_.run([&](MainWindow&, AppState& s) {
    // An id that does not parse answers no request; the refresh still runs.
    if (const auto request = parse_request_id(utf8(id))) answer_incoming_request(s, *request, true);
  });
}

void ReceivePagePresenter::decline_request(const QString& id) {
  ctx_.run([&](MainWindow&, AppState& s) {
    if (const auto request = parse_request_id(utf8(id))) answer_incoming_request(s, *request, false);
  });
}

void ReceivePagePresenter::request_identity_renewal() {
  ctx_.run([&](MainWindow&, AppState& s) { renew_identity_code(s, **ctx_.services().shell); });
}

void ReceivePagePresenter::toggle_lan_receive_service() {
  ctx_.run([&](MainWindow&, AppState& s) {
    // Without a child under this key the service is not running, so the toggle is about to start
    // it and the settings are stored first. With one present, they are left alone.
    if (!s.children.contains(kReceiveServiceKey)) save_settings_page(s);
    korva::desktop::toggle_lan_receive_service(s);
  });
}

}  // namespace korva::desktop::gui
