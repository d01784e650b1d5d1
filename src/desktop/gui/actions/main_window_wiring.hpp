#pragma once

// Gives every callback of the main window its handler, once, right after the
// window is created. Handlers hold the UI thread, a weak handle of the
// window and the shared desktop state; they do nothing off that thread or
// once the window is gone.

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

namespace korva::desktop {
struct AppState;
}

namespace korva::desktop::facades {
class MainWindow;
}

namespace korva::desktop::gui {

// What the handlers ask of the system around the window; tests put their
// own in. Each may be empty (the action then does nothing).
struct MainWindowServices {
  // Refreshes the windows from the state.
  std::function<void()> refresh;
  DesktopShell* shell = nullptr;
  std::function<std::vector<std::filesystem::path>(const QString& title)> pick_files;
  std::function<std::optional<std::filesystem::path>(const QString& title, const QString& start)>
      pick_folder;
  // The clipboard's picture, read on the UI thread; none without one.
  std::function<std::optional<QImage>()> read_clipboard_image;
  // Runs slow work (storing a pasted picture) off the UI thread; without it
  // the work runs at once. Its outcome comes back through the event loop.
  std::function<void(std::function<void()>)> run_in_background;
  // Starts an identity-code check on its own thread; throws when it cannot.
  // Without it the check reports to the state's queue.
  IdentityCheckStarter start_identity_check;
  std::function<bool(const QString& text)> copy_text;
  std::function<bool(const QImage& image)> copy_image;
  // The save dialog of a picture, offering `suggested_name`.
  std::function<std::optional<std::filesystem::path>(const QString& title,
                                                     const QString& suggested_name)>
      pick_save_file;
  // Opens a checked link in the browser.
  std::function<void(const QString& url)> open_url;
  // The only host whose download pages `open_link` opens; none when empty.
  std::string download_site_host;
  std::function<void(const std::string& path)> open_path;
  std::function<void(const std::string& path)> reveal_path;
  // Starts a nearby-device refresh; false when it cannot start.
  std::function<bool()> refresh_nearby;
  UpdateServices updates;

  // The desktop's own: system clipboard, pickers, browser and file manager.
  static MainWindowServices system(facades::MainWindow& window);
};

void wire_main_window_callbacks(facades::MainWindow& window, std::shared_ptr<AppState> state,
                                MainWindowServices services);

// Only the pure input filters and checks of the code and name fields.
void wire_input_filters(facades::MainWindow& window);

}  // namespace korva::desktop::gui
