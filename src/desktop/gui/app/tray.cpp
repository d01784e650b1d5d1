#include "desktop/gui/app/tray.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>

#include "desktop/base/files/logs.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/gui/app/ui_setup.hpp"

namespace korva::desktop {

std::string tray_diagnostics(const TrayState& tray) {
  std::string text = "system_tray=";
  text += QSystemTrayIcon::isSystemTrayAvailable() ? "available" : "missing";
  text += "; platform=" + QGuiApplication::platformName().toStdString();
  text += "; tray_icon=";
  text += !tray.icon ? "none" : (tray.icon->isVisible() ? "visible" : "hidden");
  return text;
}

std::unique_ptr<QSystemTrayIcon> create_tray_icon(const UiEventQueueHandle& queue) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  auto icon = std::make_unique<QSystemTrayIcon>(app_icon());
  icon->setToolTip(QStringLiteral("KorvaLine"));
  // The menu lives as long as the icon.
  auto* menu = new QMenu();
  QObject::connect(icon.get(), &QObject::destroyed, menu, &QObject::deleteLater);
  QObject::connect(menu->addAction(QStringLiteral("KorvaLine")), &QAction::triggered,
                   [queue] { push_ui_event(queue, TrayToggle{}); });
  QObject::connect(menu->addAction(QObject::tr("退出")), &QAction::triggered,
                   [queue] { push_ui_event(queue, TrayExit{}); });
  icon->setContextMenu(menu);
  QObject::connect(icon.get(), &QSystemTrayIcon::activated,
                   [queue](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) push_ui_event(queue, TrayToggle{});
                   });
  icon->show();
  return icon;
}

std::optional<std::string> reapply_tray_icon(TrayState& tray) {
  if (!tray.icon) return std::string("tray icon object is missing after creation");
  tray.icon->setIcon(app_icon());
  if (!QSystemTrayIcon::isSystemTrayAvailable() || !tray.icon->isVisible()) {
    return "the system tray did not confirm tray icon registration; shell=" +
           tray_diagnostics(tray);
  }
  return std::nullopt;
}

void handle_tray_unavailable(AppState& state, TrayState& tray, facades::MainWindow& main,
                             const std::string& reason, const std::function<void()>& show_main) {
  const std::string close_action = main.close_action().toStdString();
  const bool fallback = close_action == "tray";
  if (fallback) {
    main.write_close_action(QStringLiteral("exit"));
    state.settings["closeAction"] = "exit";
    (void)write_ui_settings_file(state.app_data_dir, state.settings);
    const std::string notice =
        tr(state, "托盘图标不可用，关闭主窗口时将退出程序。");
    state.status_text = notice;
    set_status_message(state, notice);
  }
  tray.unavailable = true;
  tray.probe_failures = 0;
  tray.icon.reset();
  if (state.main_window_hidden_to_tray && show_main) show_main();
  write_lifecycle_log("tray icon unavailable; close_action=" + close_action +
                      "; fallback_applied=" + (fallback ? "true" : "false") + "; reason=" + reason +
                      "; shell=" + tray_diagnostics(tray));
}

}  // namespace korva::desktop
