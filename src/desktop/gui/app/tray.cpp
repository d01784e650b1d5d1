/*
 * Keeps one icon in the system tray, watches it, and gives up on it in an orderly way. Clicks and
 * menu items are pushed onto the event queue and change nothing directly. `probe_tray_icon`
 * redraws the icon on a timer; repeated failures make it drop the icon and build another through
 * `ensure_tray_icon` and `reapply_tray_icon`. When that fails too, `handle_tray_unavailable` sets
 * `unavailable`, which stops the probe until `choose_tray_close_action` clears it. All of them
 * share `TrayState`, whose `icon` may be null at any time.
 */
#include "desktop/gui/app/tray.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <atomic>
#include <limits>
#include <vector>

#include "core/error.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/gui/app/tray_image.hpp"
#include "desktop/gui/app/ui_setup.hpp"

namespace korva::desktop {
namespace {

// QSystemTrayIcon under the TrayIcon face. The tray gives no error codes:
// whether it still shows the icon is all it tells.
class QtTrayIcon final : public TrayIcon {
 public:
  QtTrayIcon(std::unique_ptr<QSystemTrayIcon> icon, std::string id)
      : icon_(std::move(icon)), id_(std::move(id)) {}

  std::string id() const override { return id_; }

  // `setIcon` returns nothing, so the outcome is read from the state afterwards. A missing tray is
  // asked about first because it is the more exact reason.
  std::optional<std::string> set_image(const QImage& image) override {
    icon_->setIcon(QIcon(QPixmap::fromImage(image)));
    if (auto error = add_error()) return error;
    if (!icon_->isVisible()) return std::string("the tray icon is not shown");
    return std::nullopt;
  }

  // Asks the system anew on every call, so the answer is about the tray as it is now, not about
  // the moment the icon was added.
  std::optional<std::string> add_error() const override {
    // Qt adds the icon again by itself when a tray comes back.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return std::string("no system tray");
    return std::nullopt;
  }

  bool has_screen_rect() const override { return !icon_->geometry().isEmpty(); }
  bool visible() const override { return icon_->isVisible(); }

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::string id_;
};

// Numbers run from qt-tray-1 upwards for the life of the process, so a rebuilt icon can be told
// from its predecessor in the log.
std::string next_icon_id() {
  static std::atomic<uint64_t> counter{0};
  return "qt-tray-" + std::to_string(++counter);
}

// Messages go from the general failure to its cause.
Error chain(std::vector<std::string> messages) { return Error(std::move(messages), {}); }

// Draws the still picture onto the icon: the check that the tray still holds it.
std::optional<Error> check_tray_icon(TrayState& tray) {
  // A missing icon counts as a failed check like any other, so the probe also builds one where
  // none exists yet.
  if (!tray.icon) return Error("tray icon object is missing");
  if (auto refused = tray.icon->set_image(tray_icon_image(0))) {
    return chain({"tray icon health probe failed; " + describe_tray_icon(*tray.icon),
                  "the system tray rejected the tray icon", std::move(*refused)});
  }
  return std::nullopt;
}

}  // namespace

std::string tray_diagnostics(const TrayState& tray) {
  std::string text = "system_tray=";
  text += QSystemTrayIcon::isSystemTrayAvailable() ? "available" : "missing";
  text += "; platform=" + QGuiApplication::platformName().toStdString();
  text += "; tray_icon=";
  text += !tray.icon ? "none" : (tray.icon->visible() ? "visible" : "hidden");
  return text;
}

std::string describe_tray_icon(const TrayIcon& icon) {
  const auto refused = icon.add_error();
  return "id=" + icon.id() +
         "; nim_add=" + (refused ? "rejected; detail=" + *refused : "accepted") +
         "; shell_rect_available=" + log_flag(icon.has_screen_rect());
}

// The events are pushed through copies of `queue` held in the handlers, so the caller's reference
// need not outlive this call.
std::unique_ptr<TrayIcon> create_tray_icon(const UiEventQueueHandle& queue) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  auto icon = std::make_unique<QSystemTrayIcon>(app_icon());
  icon->setToolTip(QStringLiteral("KorvaLine"));
  // The menu lives as long as the icon.
  auto* menu = new QMenu();
  // `setContextMenu` does not take ownership, so without this connection the menu would outlive
  // the icon and leak. `deleteLater` leaves the deletion to the event loop.
  QObject::connect(icon.get(), &QObject::destroyed, menu, &QObject::deleteLater);
  QObject::connect(menu->addAction(QObject::tr("主窗口")), &QAction::triggered,
                   [queue] { push_ui_event(queue, TrayToggle{}); });
  QObject::connect(menu->addAction(QObject::tr("退出")), &QAction::triggered,
                   [queue] { push_ui_event(queue, TrayExit{}); });
  icon->setContextMenu(menu);
  // Other reasons, such as the right click that opens the menu, also arrive here; reacting to them
  // would toggle the main window as well.
  QObject::connect(icon.get(), &QSystemTrayIcon::activated,
                   [queue](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) push_ui_event(queue, TrayToggle{});
                   });
  icon->show();
  return std::make_unique<QtTrayIcon>(std::move(icon), next_icon_id());
}

// An icon that exists is kept without testing it, so a caller that wants a new one must reset
// `tray.icon` first.
std::optional<Error> ensure_tray_icon(TrayState& tray) {
  if (tray.icon) {
    write_lifecycle_log("tray icon ensure reused existing object; " +
                        describe_tray_icon(*tray.icon));
    return std::nullopt;
  }
  // An empty `make_icon` ends in the same error as a tray that refuses to give an icon.
  std::unique_ptr<TrayIcon> icon = tray.make_icon ? tray.make_icon() : nullptr;
  if (!icon) return chain({"could not create system tray icon", "no system tray"});
  write_lifecycle_log("tray icon build returned; " + describe_tray_icon(*icon));
  tray.icon = std::move(icon);
  return std::nullopt;
}

std::optional<std::string> reapply_tray_icon(TrayState& tray) {
  if (!tray.icon) return std::string("tray icon object is missing after creation");
  if (auto refused = tray.icon->set_image(tray_icon_image(0))) {
    return "the system tray did not confirm tray icon registration; rejected; detail=" +
           *refused + "; shell=" + tray_diagnostics(tray);
  }
  return std::nullopt;
}

// Only a close action of "tray" is changed, since closing would then hide the window with no icon
// to bring it back. With any other action the setting and the status stay as they are, and just
// the icon is dropped.
void handle_tray_unavailable(AppState& state, TrayState& tray, facades::MainWindow& main,
                             const std::string& reason, const std::function<void()>& show_main) {
  // Read before the setting is overwritten, so the log line at the end names the action that was
  // in force.
  const CloseAction close_action = state.settings.close_action.get();
  const bool fallback = close_action == CloseAction::tray;
  if (fallback) {
    main.write_close_action(QString::fromStdString(format_setting(CloseAction::exit)));
    set_setting(state, &Settings::close_action, CloseAction::exit);
    state.status = ui_message("托盘图标不可用，关闭主窗口时将退出程序。");
    set_status_message(state, state.status);
  }
  tray.unavailable = true;
  tray.probe_failures = 0;
  tray.icon.reset();
  // With the icon gone a hidden main window has lost its way back from the tray, so it is brought
  // up here.
  if (state.main_window_hidden_to_tray && show_main) show_main();
  write_lifecycle_log("tray icon unavailable; close_action=" + format_setting(close_action) +
                      "; fallback_applied=" + (fallback ? "true" : "false") + "; reason=" + reason +
                      "; shell=" + tray_diagnostics(tray));
}

void choose_tray_close_action(AppState& state, TrayState& tray, facades::MainWindow& main,
                              const std::function<void()>& show_main) {
  // Cleared before the attempt, because a failure sets `unavailable` again through
  // `handle_tray_unavailable`.
  tray.unavailable = false;
  tray.probe_failures = 0;
  if (const auto error = ensure_tray_icon(tray)) {
    handle_tray_unavailable(state, tray, main, error->full_text(), show_main);
  }
}

void probe_tray_icon(AppState& state, TrayState& tray, facades::MainWindow& main,
                     const std::function<void()>& show_main) {
  if (state.shutdown_requested || tray.unavailable || !tray.make_icon) return;
  const Clock::TimePoint now = state.clock->now();
  if (now - tray.last_probe < kTrayProbePeriod) return;
  // Set before the check, so a failing tray is also asked only once per period. With checks at 0,
  // 5 and 10 s all failing, the rebuild comes at 10 s.
  tray.last_probe = now;

  const std::optional<Error> error = check_tray_icon(tray);
  if (!error) {
    if (tray.probe_failures != 0) {
      write_lifecycle_log(
          "tray icon health probe recovered without rebuilding; prior_consecutive_failures=" +
          std::to_string(tray.probe_failures));
      tray.last_success_log = now;
    } else if (now - tray.last_success_log >= kTrayProbeSuccessLogPeriod) {
      // The icon can be dereferenced here because `check_tray_icon` reports an error when it is
      // null.
      write_lifecycle_log("tray icon health probe succeeded; " + describe_tray_icon(*tray.icon));
      tray.last_success_log = now;
    }
    // One good check wipes the count, so only failures in a row lead to a rebuild.
    tray.probe_failures = 0;
    return;
  }

  if (tray.probe_failures < std::numeric_limits<uint32_t>::max()) ++tray.probe_failures;
  write_lifecycle_log("tray icon health probe failed; consecutive_failures=" +
                      std::to_string(tray.probe_failures) + "; error=" + error->full_text() +
                      "; main_window_hidden=" + log_flag(state.main_window_hidden_to_tray) +
                      "; shell=" + tray_diagnostics(tray));
  if (tray.probe_failures < kTrayProbeRebuildAfter) return;

  // The id has to be copied now; the reset below destroys the icon that holds it.
  const std::string previous_id = tray.icon ? tray.icon->id() : "missing";
  write_lifecycle_log("rebuilding tray icon after repeated health probe failures; previous_id=" +
                      previous_id);
  // Without this reset `ensure_tray_icon` would find the old icon and return without building
  // anything.
  tray.icon.reset();
  std::optional<std::string> failure;
  if (const auto built = ensure_tray_icon(tray)) {
    failure = built->full_text();
  } else {
    // A new object alone is no proof, so it must take the picture before the recovery counts as a
    // success.
    failure = reapply_tray_icon(tray);
  }
  // The new icon starts from zero and gets three failures of its own before the next rebuild.
  tray.probe_failures = 0;
  tray.last_success_log = now;
  if (failure) {
    write_lifecycle_log("tray icon recovery failed; previous_id=" + previous_id +
                        "; error=" + *failure);
    handle_tray_unavailable(state, tray, main, *failure, show_main);
    return;
  }
  write_lifecycle_log("tray icon recovery succeeded; previous_id=" + previous_id +
                      "; current_id=" + (tray.icon ? tray.icon->id() : std::string("missing")));
}

}  // namespace korva::desktop
