#pragma once

// What the main window's presenters ask of the system around the window.

#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/base/actions/remote_devices.hpp"
#include "desktop/base/events/desktop_shell.hpp"
#include "desktop/base/updates/update_actions.hpp"
#include "desktop/base/util/required.hpp"
#include "platform/firewall.hpp"

class QWindow;

namespace korva::desktop {
struct LanState;
}

namespace korva::desktop::facades {
class MainWindow;
}

namespace korva::desktop::gui {

// What the handlers ask of the system around the window. Every member is
// required: a bundle made without one does not compile, and an empty one
// is refused when the bundle is made. Tests build theirs complete too.
struct MainWindowServices {
  template <class Sig>
  using Service = Required<std::function<Sig>>;

  // Refreshes the windows from the state.
  Service<void()> refresh;
  Required<DesktopShell*> shell;
  // Modal pickers in front of the main window; empty or none when cancelled.
  Service<std::vector<std::filesystem::path>(const QString& title)> pick_files;
  Service<std::optional<std::filesystem::path>(const QString& title, const QString& start)>
      pick_folder;
  // The save dialog of a picture, offering `suggested_name`.
  Service<std::optional<std::filesystem::path>(const QString& title, const QString& suggested_name,
                                               const QString& filter_name)>
      pick_save_file;
  // The clipboard's picture, read on the UI thread; none without one.
  Service<std::optional<QImage>()> read_clipboard_image;
  // Runs slow work (storing a pasted picture) off the UI thread. Its outcome
  // comes back through the event loop.
  Service<void(std::function<void()>)> run_in_background;
  // Starts an identity-code check on its own thread; throws when it cannot.
  Required<IdentityCheckStarter> start_identity_check;
  Service<bool(const QString& text)> copy_text;
  Service<bool(const QImage& image)> copy_image;
  // Opens a checked link in the browser.
  Service<void(const QString& url)> open_url;
  // The only host whose download pages `open_link` opens; none when empty.
  Required<std::string> download_site_host;
  // Opens a file or folder with its application.
  Service<void(const std::string& path)> open_path;
  // Shows an item in the file manager: a file selected in its folder, a
  // folder opened. Creates nothing.
  Service<void(const std::string& path)> reveal_path;
  // Opens one of the desktop's own folders (the logs), creating it when it
  // is missing.
  Service<void(const std::string& folder)> open_folder;
  // Starts a nearby-device search on its own thread; false when it cannot.
  Service<bool(const LanState& lan)> refresh_nearby;
  // The host firewall that enhanced discovery changes.
  Required<std::shared_ptr<platform::FirewallBackend>> firewall;
  UpdateServices updates;

  // The desktop's own: pickers in front of `main_window`, the system
  // clipboard, browser and file manager, the local-network threads.
  static MainWindowServices system(QWindow& main_window, UiEventQueueHandle queue,
                                   std::function<void()> refresh, DesktopShell& shell);
};

}  // namespace korva::desktop::gui
