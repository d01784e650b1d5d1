/*
 * Holds the plumbing that presenters share: the context's thread check, text conversion between Qt
 * and UTF-8, and the ways a handler passes results on. Action outcomes go into the state rather
 * than to the window, so they show at the next refresh. Saving the settings page updates the
 * record first, then the live discovery flag, then the network.
 */
#include "desktop/gui/presenters/presenter.hpp"

#include <QMetaProperty>
#include <QThread>

#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/lan/lan_service.hpp"
#include "desktop/base/settings/settings_save.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/state/state_text.hpp"

namespace korva::desktop::gui {

PresenterContext::PresenterContext(facades::MainWindow& window, std::shared_ptr<AppState> state,
                                   MainWindowServices services)
    : window_(&window),
      ui_thread_(QThread::currentThread()),
      state_(std::move(state)),
      services_(std::move(services)) {}

// Compares with the thread that built the context, so the context must be constructed on the UI
// thread.
bool PresenterContext::on_ui_thread() const { return QThread::currentThread() == ui_thread_; }

bool is_property_change(const QObject& sender, const QMetaMethod& signal) {
  const QMetaObject* meta = sender.metaObject();
  // The count includes inherited properties, so a base class's notify signals match too.
  for (int i = 0; i < meta->propertyCount(); ++i) {
    if (meta->property(i).notifySignal() == signal) return true;
  }
  return false;
}

std::string utf8(const QString& text) { return text.toStdString(); }

QString qt(std::string_view text) {
  // The size is passed because a string_view need not end in a null.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString tr_ui(const AppState& state, std::string_view source) { return qt(tr(state, source)); }

void report(AppState& state, const ActionOutcome& outcome) {
  // An empty field leaves the earlier notice or message standing.
  if (!outcome.notice.empty()) state.notice = outcome.notice;
  if (!outcome.message.empty()) set_status_message(state, outcome.message);
}

// The record already holds what the page shows (the settings presenter binds
// its fields); its keys are stored (written only when that changes the
// record) and the follow-ups run.
void save_settings_page(AppState& s) {
  SettingsPageChange change;
  change_settings(s, [&](Settings& r) {
    change = store_settings_page(r, s.lan.lan_discovery_allowed->load());
  });
  s.lan.lan_discovery_allowed->store(change.discovery_allowed);
  if (change.discovery_turned_off) send_lan_bye(s.lan);
}

}  // namespace korva::desktop::gui
