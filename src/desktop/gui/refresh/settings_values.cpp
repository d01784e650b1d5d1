/*
 * Copies the settings, and a few starting values that aren't settings, from the application state
 * into the main window's properties in one pass. Settings with a fixed set of choices go out as
 * the text format_setting gives them, switches as plain booleans. Nothing is read back from the
 * window.
 */
#include "desktop/gui/refresh/settings_values.hpp"

#include "core/build_config.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/updates/update_check.hpp"

namespace korva::desktop::gui {

namespace {

QString qtext(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void write_settings_page_values(facades::MainWindow& w, const AppState& s, bool tray_supported) {
  const Settings& settings = s.settings;
  const auto word = [](const auto& setting) { return qtext(format_setting(setting.get())); };

  const std::string language = format_setting(settings.language.get());
  w.write_language_setting(qtext(language));
  // The chosen setting and the language it resolves to are separate properties, so the page can
  // show the choice while the texts follow the result.
  w.write_ui_language(qtext(resolve_ui_language(language)));
  w.write_app_version(QString::fromUtf8(build::version));
  w.write_quick_guide_dismissed(settings.send_quick_guide_dismissed.get());
  const std::string name = settings.device_name.get();
  w.write_local_device_name(qtext(name));
  w.write_device_name_input(qtext(name));
  // The input starts with the stored name, so its validity flag has to be computed from that same
  // name.
  w.write_device_name_valid(is_valid_display_name(name));
  w.write_receive_folder(qtext(settings.recv_out.text()));
  w.write_notifications_enabled(settings.notifications.get());
  w.write_auto_accept_requests(settings.auto_accept_requests.get());
  w.write_allow_lan_discovery(settings.allow_lan_discovery.get());
  w.write_enhanced_device_discovery(settings.enhanced_device_discovery.get());
  w.write_theme(word(settings.theme));
  w.write_accent_theme(word(settings.accent_theme));
  w.write_close_action(word(settings.close_action));
  // Loaded once, so the switch and the baseline start out equal even if the flag changes in
  // between.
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
