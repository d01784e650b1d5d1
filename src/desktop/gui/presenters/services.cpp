/*
 * Builds the set of callbacks through which the main window's presenters reach dialogs, the
 * clipboard, background threads and the desktop. Presenters call these fields and not the
 * platform, so another set can take their place. The callbacks keep pointers to the window and the
 * shell and copies of the queue handle, so they go on working after system() has returned.
 */
#include "desktop/gui/presenters/services.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QThreadPool>
#include <QUrl>

#include "desktop/base/lan/lan_service.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/updates/update_check.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/base/workers/identity_workers.hpp"
#include "desktop/gui/presenters/pickers.hpp"
#include "desktop/gui/refresh/clipboard_images.hpp"

namespace korva::desktop::gui {

// The window and the shell are not owned by the result and must live as long as its callbacks may
// be called. The queue handle is copied into the callbacks that start background work.
MainWindowServices MainWindowServices::system(QWindow& main_window, UiEventQueueHandle queue,
                                              std::function<void()> refresh,
                                              DesktopShell& shell) {
  // The dialog callbacks capture this pointer by value, and each dereferences it only when its
  // dialog opens.
  QWindow* main = &main_window;
  return MainWindowServices{
      .refresh = std::move(refresh),
      .shell = &shell,
      .pick_files = [main](const QString& title) { return pick_files_dialog(*main, title).paths; },
      .pick_folder = [main](const QString& title,
                            const QString& start) -> std::optional<std::filesystem::path> {
        PickResult r = pick_folder_dialog_at(*main, title, start);
        // An empty result becomes nullopt, which callers such as choose_folder() take as nothing
        // chosen. Otherwise the first path is the answer.
        if (r.paths.empty()) return std::nullopt;
        return r.paths.front();
      },
      .pick_save_file = [main](const QString& title, const QString& suggested,
                               const QString& filter) -> std::optional<std::filesystem::path> {
        PickResult r = save_file_dialog(*main, title, suggested, filter);
        // As with the folder dialog, no path means there is no place to save to, and the caller
        // gets nullopt in place of an empty path.
        if (r.paths.empty()) return std::nullopt;
        return r.paths.front();
      },
      .read_clipboard_image = [] { return gui::read_clipboard_image(); },
      .run_in_background =
          [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); },
      .start_identity_check =
          [queue](std::string rendezvous, std::string code) {
            // Both strings arrive by value and are moved on, so the check does not depend on the
            // caller's copies. The queue comes from the capture, not from the caller.
            start_identity_code_check(std::move(rendezvous), std::move(code), queue);
          },
      .copy_text =
          [](const QString& text) {
            // False means that there is no clipboard to write to, so the caller can avoid
            // reporting a copy that did not happen.
            if (!QGuiApplication::clipboard()) return false;
            QGuiApplication::clipboard()->setText(text);
            return true;
          },
      .copy_image =
          [](const QImage& image) {
            // A null image is refused as well, before setImage could replace what the clipboard
            // holds with nothing useful.
            if (!QGuiApplication::clipboard() || image.isNull()) return false;
            QGuiApplication::clipboard()->setImage(image);
            return true;
          },
      .open_url = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); },
      .download_site_host = korva::desktop::download_site_host(),
      .open_path = [](const std::string& path) { (void)open_in_explorer(path); },
      .reveal_path = [](const std::string& path) { (void)reveal_item(path); },
      .open_folder = [](const std::string& folder) { reveal_in_explorer(folder); },
      .refresh_nearby =
          [queue](const LanState& lan) { return spawn_lan_refresh_thread(lan, queue); },
      .firewall = platform::make_firewall_backend(),
      .updates = UpdateServices::system(),
  };
}

}  // namespace korva::desktop::gui
