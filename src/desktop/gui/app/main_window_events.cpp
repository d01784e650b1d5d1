/*
 * Filters the main window's events, answering drags at once and leaving slower work to the loop.
 * Moves and resizes are noted and still reach the window, while close and drag events end here. A
 * dropped URL becomes a local path and goes to note_drop(), which collects it until the batch is
 * quiet.
 */
#include "desktop/gui/app/main_window_events.hpp"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include "desktop/base/files/logs.hpp"
#include "desktop/gui/app/desktop_loop.hpp"
#include "desktop/gui/facades/facades.hpp"

namespace korva::desktop {

MainWindowEvents::MainWindowEvents(DesktopLoop& loop, facades::MainWindow& facade,
                                   std::filesystem::path app_data_dir, TransferLog& log,
                                   std::function<bool()> close_requested)
    : loop_(loop), facade_(facade), app_data_dir_(std::move(app_data_dir)), log_(log),
      close_requested_(std::move(close_requested)) {}

void MainWindowEvents::log(const std::string& message) {
  log_dragdrop_event(log_, app_data_dir_, message);
}

bool MainWindowEvents::on_send_page() const {
  return facade_.current_page() == QLatin1String("send");
}

bool MainWindowEvents::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
      loop_.note_geometry_change();
      return false;
    case QEvent::Close:
      // The close itself is refused in every case. The window goes away only by hiding, when the
      // callback returns true; an empty callback leaves it open.
      event->ignore();
      if (close_requested_ && close_requested_()) {
        if (auto* window = qobject_cast<QWindow*>(watched)) window->hide();
      }
      return true;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Checked again on each move, because the page can change during a drag; only the entry is
      // logged.
      const bool highlight = on_send_page() && drag->mimeData()->hasUrls();
      if (event->type() == QEvent::DragEnter) {
        log(std::string("Drag hover: page=") + facade_.current_page().toStdString() +
            "; highlight=" + log_flag(highlight));
      }
      facade_.write_file_drop_highlight(highlight);
      if (highlight) {
        drag->acceptProposedAction();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      facade_.write_file_drop_highlight(false);
      log("Drag cancelled");
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::string page = facade_.current_page().toStdString();
      const bool accepted = page == "send";
      // One item per URL; only local files and folders are paths.
      for (const QUrl& url : drop->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const std::string path = url.toLocalFile().toStdString();
        // With an error code the check does not throw on a missing or unreadable path, which then
        // counts as a file. The kind is used for the log line only.
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(std::filesystem::path(path), ec);
        if (accepted) loop_.note_drop(path);
        log(std::string("Drop: kind=") + (folder ? "folder" : "file") + "; page=" + page +
            "; accepted=" + log_flag(accepted) + "; path=<omitted>");
      }
      // After an accepted drop the highlight stays on, and poll_tick() clears it once it has
      // handed over the batch.
      facade_.write_file_drop_highlight(accepted);
      if (accepted) {
        drop->acceptProposedAction();
      } else {
        drop->ignore();
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace korva::desktop
