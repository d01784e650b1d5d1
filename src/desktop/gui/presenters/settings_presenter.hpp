#pragma once

// The settings page: its fields edit the settings record as they change, and
// its buttons choose folders, rename the device, switch the language, manage
// relays and check for updates.
// What the area shows is written by SettingsView (main_window_views.hpp).

#include "desktop/gui/presenters/presenter.hpp"

namespace korva::desktop::gui {

class SettingsPresenter : public Presenter {
 public:
  SettingsPresenter(PresenterContext& context, QObject& scope);

  void choose_receive_folder();
  void open_receive_folder();
  void open_logs_folder();
  void set_device_name(const QString& name);
  void set_language(const QString& code);
  void apply_settings();
  void close_action_changed(const QString& action);
  void add_relay(const QString& url);
  void remove_relay(int position);
  void update_dialog_closed();
  void request_update_check();
  void request_update_download();
  void request_update_install();

 private:
  // The page's fields edit the settings record as they change, so a save
  // stores the record and never reads the window back.
  void bind_fields();
};

}  // namespace korva::desktop::gui
