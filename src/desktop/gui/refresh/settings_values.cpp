#include "desktop/gui/refresh/settings_values.hpp"

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/updates/update_check.hpp"

namespace korva::desktop::gui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void write_settings_page_values(facades::MainWindow& w, const AppState& s, bool tray_supported) {
  const UiSettings& settings = s.settings;
  const auto text = [&](std::string_view key) { return q(setting_value(settings, key)); };
  const auto is_true = [&](std::string_view key) { return setting_value(settings, key) == "true"; };

  const std::string language = normalize_language_setting(setting_value(settings, "language"));
  w.write_language_setting(q(language));
  w.write_ui_language(q(resolve_ui_language(language)));
  w.write_app_version(QStringLiteral("1.0.4"));
  w.write_quick_guide_dismissed(is_true("sendQuickGuideDismissed"));
  const std::string name = setting_value(settings, "deviceName");
  w.write_local_device_name(q(name));
  w.write_device_name_input(q(name));
  w.write_device_name_valid(is_valid_display_name(name));
  w.write_receive_folder(text("recvOut"));
  w.write_send_rendezvous(text("sendRendezvous"));
  w.write_recv_rendezvous(text("recvRendezvous"));
  w.write_send_bind_port(text("sendBindPort"));
  w.write_recv_bind_port(text("recvBindPort"));
  w.write_tries_text(text("tries"));
  w.write_probe_secs_text(text("probeSecs"));
  w.write_observe_secs_text(text("observeSecs"));
  w.write_send_no_relay(is_true("sendNoRelay"));
  w.write_recv_no_relay(is_true("recvNoRelay"));
  w.write_notifications_enabled(setting_value(settings, "notifications") != "false");
  w.write_auto_accept_requests(is_true("autoAcceptRequests"));
  w.write_allow_lan_discovery(is_true("allowLanDiscovery"));
  w.write_enhanced_device_discovery(is_true("enhancedDeviceDiscovery"));
  w.write_theme(text("theme"));
  w.write_accent_theme(text("accentTheme"));
  w.write_close_action(text("closeAction"));
  const bool logs = s.transfer_logs_enabled->load();
  w.write_transfer_logs_enabled(logs);
  w.write_transfer_logs_baseline(logs);
  w.write_settings_view_state(0);
  w.write_tray_supported(tray_supported);
  // Without a download site updates come with the system's packages: the
  // status line says so, and there is nothing to check.
  w.write_settings_row_enabled(update_check_configured());
  w.write_enhanced_discovery_switch_enabled(true);
}

}  // namespace korva::desktop::gui
