#pragma once

#include <QObject>
#include <filesystem>
#include <functional>

#include "desktop/base/files/logs.hpp"

namespace korva::desktop {

class DesktopLoop;

namespace facades {
class MainWindow;
}

// The main window's own events: moves and resizes for the geometry save,
// files dragged over and dropped on it (one path per URL, accepted on the
// send page only), and its close button. Installed as an event filter on
// the main window; does as little as possible and leaves the rest to the
// poll tick.
class MainWindowEvents final : public QObject {
 public:
  MainWindowEvents(DesktopLoop& loop, facades::MainWindow& facade,
                   std::filesystem::path app_data_dir, TransferLog& log,
                   std::function<bool()> close_requested);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void log(const std::string& message);
  bool on_send_page() const;

  DesktopLoop& loop_;
  facades::MainWindow& facade_;
  std::filesystem::path app_data_dir_;
  TransferLog& log_;
  std::function<bool()> close_requested_;
};

}  // namespace korva::desktop
