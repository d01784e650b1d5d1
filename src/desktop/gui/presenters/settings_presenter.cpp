#include "desktop/gui/presenters/settings_presenter.hpp"

#include <filesystem>

#include "core/utf8.hpp"

#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/records/job_records.hpp"
#include "desktop/base/settings/settings_save.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/updates/update_actions.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/base/workers/firewall_request.hpp"

namespace korva::desktop::gui {

using facades::MainWindow;

SettingsPresenter::SettingsPresenter(PresenterContext& context, QObject& scope)
    : Presenter(context, scope) {
  bind_fields();
  on(&MainWindow::choose_receive_folder, [this] { choose_receive_folder(); });
  on(&MainWindow::open_receive_folder, [this] { open_receive_folder(); });
  on(&MainWindow::open_logs_folder, [this] { open_logs_folder(); });
  on(&MainWindow::set_device_name, [this](const QString& name) { set_device_name(name); });
  on(&MainWindow::set_language, [this](const QString& code) { set_language(code); });
  on(&MainWindow::apply_settings, [this] { apply_settings(); });
  on(&MainWindow::close_action_changed,
     [this](const QString& action) { close_action_changed(action); });
  on(&MainWindow::add_relay, [this](const QString& url) { add_relay(url); });
  on(&MainWindow::remove_relay, [this](int position) { remove_relay(position); });
  // A dialog both the desktop and the window open and close: the state
  // follows the window, so the next refresh keeps what the window did.
  on(&MainWindow::update_dialog_visibleChanged, [this] { update_dialog_closed(); });
  on(&MainWindow::request_update_check, [this] { request_update_check(); });
  on(&MainWindow::request_update_download, [this] { request_update_download(); });
  on(&MainWindow::request_update_install, [this] { request_update_install(); });
}

// Each field is stored as a change of the settings; the page's save
// follows. The close action has its own callback.
void SettingsPresenter::bind_fields() {
  const auto bind = [this](auto changed, auto store) {
    on(changed, [this, store] {
      ctx_.run(
          [&](MainWindow& w, AppState& s) {
            change_settings(s, [&](Settings& r) { store(w, r, s); });
          },
          false);
    });
  };
  // A folder that cannot take files is never stored; the page shows the
  // stored one again.
  on(&MainWindow::receive_folderChanged, [this] {
    ctx_.run(
        [](MainWindow& w, AppState& s) {
          if (!set_receive_folder(s, utf8(w.receive_folder()))) {
            w.write_receive_folder(qt(s.settings.recv_out.get()));
          }
        },
        false);
  });
  bind(&MainWindow::notifications_enabledChanged, [](MainWindow& w, Settings& r, AppState&) {
    r.notifications.set(w.notifications_enabled());
  });
  bind(&MainWindow::auto_accept_requestsChanged, [](MainWindow& w, Settings& r, AppState&) {
    r.auto_accept_requests.set(w.auto_accept_requests());
  });
  bind(&MainWindow::allow_lan_discoveryChanged, [](MainWindow& w, Settings& r, AppState&) {
    r.allow_lan_discovery.set(w.allow_lan_discovery());
  });
  bind(&MainWindow::transfer_logs_enabledChanged, [](MainWindow& w, Settings& r, AppState&) {
    r.transfer_logs_enabled.set(w.transfer_logs_enabled());
  });
  // A word the window does not know leaves the setting as it is.
  bind(&MainWindow::themeChanged, [](MainWindow& w, Settings& r, AppState&) {
    if (const auto theme = setting_value<Theme>(utf8(w.theme()))) r.theme.set(*theme);
  });
  bind(&MainWindow::accent_themeChanged, [](MainWindow& w, Settings& r, AppState&) {
    if (const auto accent = setting_value<Accent>(utf8(w.accent_theme()))) {
      r.accent_theme.set(*accent);
    }
  });
  // The switch asks the firewall; while a request runs it is locked and the
  // record keeps what the rule says. Where nothing filters the port there
  // is nothing to ask: discovery passes and the switch stays on.
  ctx_.run(
      [this](MainWindow&, AppState& s) {
        s.lan_port_filtered = lan_port_filtered(**ctx_.services().firewall);
      },
      false);
  bind(&MainWindow::enhanced_device_discoveryChanged,
       [this](MainWindow& w, Settings& r, AppState& s) {
         s.lan_port_filtered = lan_port_filtered(**ctx_.services().firewall);
         if (!s.lan_port_filtered) {
           r.enhanced_device_discovery.set(true);
           return;
         }
         const bool requested = w.enhanced_device_discovery();
         if (switch_enhanced_discovery(r, requested, s.firewall_request_running)) {
           request_firewall_change(s, requested, *ctx_.services().firewall);
         }
       });
}

void SettingsPresenter::choose_receive_folder() {
  ctx_.run([&](MainWindow& w, AppState& s) {
    const auto folder = ctx_.services().pick_folder(
        tr_ui(s, "选择接收目录"),
        qt(receive_folder_path(utf8(w.receive_folder()), s.app_data_dir)));
    if (!folder) return;
    if (const auto problem = receive_folder_problem(*folder); !problem.empty()) {
      s.notice = ui_message(problem, {path_to_utf8(*folder)});
      return;
    }
    w.write_receive_folder(qt(path_to_utf8(*folder)));
    save_settings_page(s);
  });
}

void SettingsPresenter::open_receive_folder() {
  ctx_.run([&](MainWindow& w, AppState& s) {
    desktop::open_receive_folder(s, utf8(w.receive_folder()), [&](const std::string& folder) {
      ctx_.services().open_path(folder);
    });
  });
}

void SettingsPresenter::open_logs_folder() {
  ctx_.run([&](MainWindow&, AppState& s) {
    std::filesystem::path folder = s.app_data_dir / "logs";
    if (s.last_transfer_log_path && s.last_transfer_log_path->has_parent_path()) {
      folder = s.last_transfer_log_path->parent_path();
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ctx_.services().open_folder(path_to_utf8(folder));
  });
}

void SettingsPresenter::set_device_name(const QString& name) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    // The saved name with spaces around it is confirmed too: the field
    // takes the trimmed name back, with nothing to restart.
    if (commit_device_name(s, utf8(name)) == DeviceNameCommit::invalid) return;
    const QString saved = qt(s.settings.device_name.get());
    w.write_local_device_name(saved);
    w.write_device_name_input(saved);
    w.write_device_name_valid(true);
    w.write_device_name_hint(tr_ui(s, "设备名称已更新。"));
  });
}

void SettingsPresenter::set_language(const QString& code) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    const Language language = setting_value<Language>(utf8(code)).value_or(Language::en);
    const std::string setting = format_setting(language);
    set_setting(s, &Settings::language, language);
    const std::string effective = resolve_ui_language(setting);
    w.write_language_setting(qt(setting));
    w.write_ui_language(qt(effective));
    w.write_device_name_hint(
        qt(translate_ui_text(effective, "设备名称用于让其他设备识别这台设备。")));
  });
}

void SettingsPresenter::apply_settings() {
  ctx_.run([&](MainWindow&, AppState& s) {
    // A running receive service follows once idle, as for any change of
    // what its child gets (follow_receive_service_launch).
    s.transfer_logs_enabled->store(s.settings.transfer_logs_enabled.get());
    save_settings_page(s);
  });
}

// Choosing the tray needs an icon in it: the shell makes one once the
// choice is stored.
void SettingsPresenter::close_action_changed(const QString& action) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    const auto chosen = setting_value<CloseAction>(utf8(action));
    if (!chosen) return;
    w.write_close_action(action);
    set_setting(s, &Settings::close_action, *chosen);
    if (*chosen == CloseAction::tray) ctx_.services().shell->tray_close_action_chosen();
  });
}

void SettingsPresenter::add_relay(const QString& url) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    const auto out = add_custom_relay(s, utf8(url));
    report(s, out);
    if (out.clear_input) w.write_relay_input(QString());
  });
}

void SettingsPresenter::remove_relay(int position) {
  ctx_.run([&](MainWindow&, AppState& s) { report(s, remove_custom_relay(s, position)); });
}

void SettingsPresenter::update_dialog_closed() {
  ctx_.run(
      [&](MainWindow& w, AppState& s) {
        s.update_view.update_dialog_visible = w.update_dialog_visible();
      },
      false);
}

void SettingsPresenter::request_update_check() {
  ctx_.run([&](MainWindow&, AppState& s) { check_for_updates(s, ctx_.services().updates); },
           false);
}

void SettingsPresenter::request_update_download() {
  ctx_.run([&](MainWindow&, AppState& s) { download_update_now(s, ctx_.services().updates); },
           false);
}

void SettingsPresenter::request_update_install() {
  ctx_.run(
      [&](MainWindow&, AppState& s) {
        restart_to_update(s, **ctx_.services().shell, ctx_.services().updates);
      },
      false);
}

}  // namespace korva::desktop::gui
