#pragma once

#include <QPointer>
#include <QWindow>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace korva::desktop {

struct Settings;
class TransferLog;

namespace facades {
class TransferTasksWindow;
class IncomingRequestWindow;
class QuitConfirmWindow;
class AnnouncementWindow;
}  // namespace facades

// One announcement window: its facade and the window bound to it.
struct AnnouncementWindowParts {
  std::unique_ptr<facades::AnnouncementWindow> facade;
  std::unique_ptr<QWindow> window;
};

// The announcement windows' presenter: shows queued announcements one at a
// time, each in a window of its own, centred on the main window's screen; the
// next waits until the visible one is closed.
class AnnouncementDisplay {
 public:
  // `create` makes a hidden window (none when it cannot); `open_link` opens
  // a checked https link.
  using Factory = std::function<std::optional<AnnouncementWindowParts>()>;
  // `pending` is the state's queue of announcements to show.
  AnnouncementDisplay(QWindow& main, std::deque<Json>& pending, const Settings& settings,
                      TransferLog& log, Factory create,
                      std::function<void(const std::string&)> open_link,
                      std::function<void()> beep);
  ~AnnouncementDisplay();

  // Each poll tick: forget the hidden windows, then show the next one.
  void prune();
  void show_next();

  size_t open_windows() const { return windows_.size(); }
  // The newest window, for tests.
  const AnnouncementWindowParts* newest() const;

  // A window's close button and its link.
  static void close_clicked(const QPointer<QWindow>& window);
  void link_clicked(const QString& url);

 private:
  QPointer<QWindow> main_;
  std::deque<Json>& pending_;
  const Settings& settings_;
  TransferLog& log_;
  Factory create_;
  std::function<void(const std::string&)> open_link_;
  std::function<void()> beep_;
  std::vector<AnnouncementWindowParts> windows_;
};

}  // namespace korva::desktop
