/*
 * Builds the presenters of the main window and ties them to its lifetime. One object, a child of
 * the window, holds the shared context and the presenters, which register their handlers as they
 * are constructed. The filters and checks of the input fields are set apart from them, as plain
 * functions of the text that need neither state nor context.
 */
#include "desktop/gui/presenters/main_window_presenters.hpp"

#include <QObject>

#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/gui/presenters/device_panel_presenter.hpp"
#include "desktop/gui/presenters/help_presenter.hpp"
#include "desktop/gui/presenters/history_presenter.hpp"
#include "desktop/gui/presenters/receive_page_presenter.hpp"
#include "desktop/gui/presenters/send_page_presenter.hpp"
#include "desktop/gui/presenters/settings_presenter.hpp"
#include "desktop/gui/presenters/shell_presenter.hpp"

namespace korva::desktop::gui {

namespace {

// The presenters of one main window, a child of it: they and their
// connections end with the window, or before it when deleted.
class MainWindowPresenters final : public QObject {
 public:
  MainWindowPresenters(facades::MainWindow& window, std::shared_ptr<AppState> state,
                       MainWindowServices services)
      : QObject(&window),
        context_(window, std::move(state), std::move(services)),
        shell_(context_, *this),
        send_page_(context_, *this, shell_),
        device_panel_(context_, *this),
        receive_page_(context_, *this),
        history_(context_, *this, shell_),
        settings_(context_, *this),
        help_(context_, *this) {}

 private:
  // The order of these members matters. They are built from top to bottom and destroyed in
  // reverse, so the context is there for as long as the presenters that refer to it, and the shell
  // outlasts the send page and history, which are given a reference to it.
  PresenterContext context_;
  ShellPresenter shell_;
  SendPagePresenter send_page_;
  DevicePanelPresenter device_panel_;
  ReceivePagePresenter receive_page_;
  HistoryPresenter history_;
  SettingsPresenter settings_;
  HelpPresenter help_;
};

}  // namespace

QObject* wire_main_window_callbacks(facades::MainWindow& window, std::shared_ptr<AppState> state,
                                    MainWindowServices services) {
  wire_input_filters(window);
  // The window owns the result as its QObject parent, so the caller need not delete it.
  return new MainWindowPresenters(window, std::move(state), std::move(services));
}

// The lambdas capture nothing and work on their argument alone, so they can be wired without any
// presenter. The normalizing ones return the text to put in the field, the others only say whether
// it is acceptable.
void wire_input_filters(facades::MainWindow& w) {
  // No state, no refresh.
  w.set_normalize_pairing_code_handler(
      [](const QString& t) { return qt(filter_pairing_code(utf8(t))); });
  w.set_normalize_identity_code_handler(
      [](const QString& t) { return qt(filter_identity_code(utf8(t))); });
  w.set_is_valid_pairing_code_handler(
      [](const QString& t) { return is_pairing_code_input(utf8(t)); });
  w.set_is_valid_identity_code_handler(
      [](const QString& t) { return is_identity_code_input(utf8(t)); });
  w.set_is_valid_device_name_handler(
      [](const QString& t) { return is_valid_display_name(utf8(t)); });
  w.set_is_valid_favorite_name_handler(
      [](const QString& t) { return is_valid_favorite_name(utf8(t)); });
  w.set_clamp_favorite_name_handler(
      [](const QString& t) { return qt(clamp_favorite_name(utf8(t))); });
}

}  // namespace korva::desktop::gui
