#pragma once

// The send page's device panel: choosing a target, the nearby search, send
// pairings, and the favourites with their rename, removal and add dialogs.
// What the area shows is written by DevicePanelView (main_window_views.hpp).

#include <optional>
#include <string>

#include "desktop/base/devices/favorites.hpp"
#include "desktop/gui/presenters/presenter.hpp"

namespace korva::desktop::gui {

class DevicePanelPresenter : public Presenter {
 public:
  DevicePanelPresenter(PresenterContext& context, QObject& scope);

  void select_target(const QString& key);
  void refresh_nearby();
  void stop_device_job(const QString& key);
  void explain_device_status(const QString& key);
  void verify_remote_device(const QString& code);
  void request_send_pairing(const QString& code);
  void close_send_pairing(const QString& key);
  void copy_pairing_code(const QString& key);
  void open_rename_device(const QString& key);
  void save_rename(const QString& name);
  void cancel_rename();
  void request_remove_favorite(const QString& key);
  void confirm_remove_favorite();
  void cancel_remove_favorite();

 private:
  static const FavoriteDevice* favorite_of(const FavoriteMap& favorites, const QString& key);

  // The favourite a confirmation would remove, the device being renamed.
  std::optional<std::string> pending_favorite_removal_;
  std::optional<std::string> rename_endpoint_;
};

}  // namespace korva::desktop::gui
