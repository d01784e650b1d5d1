#include "desktop/gui/actions/main_window_wiring.hpp"
#include "desktop/gui/app/run_ui.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSysInfo>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/error.hpp"
#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/events/dispatch.hpp"
#include "desktop/base/files/app_dirs.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/lifecycle/shutdown.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/app/desktop_loop.hpp"
#include "desktop/gui/app/single_instance.hpp"
#include "desktop/gui/app/tray.hpp"
#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/app/ui_windows.hpp"
#include "desktop/gui/app/window_placement.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/refresh/qt_images.hpp"
#include "desktop/gui/refresh/state_inputs.hpp"
#include "desktop/gui/refresh/window_refresh.hpp"

namespace korva::desktop {
namespace {

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Without a display Qt's default platform aborts the process; say so instead.
void check_display() {
  if (env_set("QT_QPA_PLATFORM") || env_set("DISPLAY") || env_set("WAYLAND_DISPLAY")) return;
  throw Error::wrap("create main window",
                    Error("no display found (set DISPLAY or WAYLAND_DISPLAY, or "
                          "QT_QPA_PLATFORM=offscreen to run without one)"));
}

std::string executable_path() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("unknown") : path.string();
}

// The windows as the desktop logic sees them.
class WindowShell final : public DesktopShell {
 public:
  WindowShell(AppState& state, QQuickWindow& main, QQuickWindow& quit, QQuickWindow& tasks,
              facades::MainWindow& main_facade, facades::QuitConfirmWindow& quit_facade)
      : state_(state), main_(main), quit_(quit), tasks_(tasks), main_facade_(main_facade),
        quit_facade_(quit_facade) {}

  void show_main_window() override {
    main_.show();
    main_.setWindowStates(main_.windowStates() & ~Qt::WindowMinimized);
    main_.raise();
    main_.requestActivate();
    state_.main_window_hidden_to_tray = false;
    write_lifecycle_log(std::string("main window show requested; framework_show=ok; "
                                    "native_window_available=true; framework_visible=") +
                        (main_.isVisible() ? "true" : "false") + "; main_window_hidden=false");
  }
  void hide_main_window_to_tray() override {
    save_geometry();
    main_.hide();
    state_.main_window_hidden_to_tray = true;
  }
  bool main_window_visible() override { return main_.isVisible(); }
  bool main_window_minimized() override { return main_.windowStates() & Qt::WindowMinimized; }
  bool quit_confirmation_visible() override { return quit_.isVisible(); }
  void show_quit_confirmation() override {
    quit_facade_.write_dark_mode(main_facade_.dark_mode());
    const bool owned = !state_.main_window_hidden_to_tray && main_.isVisible() &&
                       !(main_.windowStates() & Qt::WindowMinimized);
    if (!quit_.isVisible()) set_owned_tool_window(quit_, owned ? &main_ : nullptr);
    if (platform_places_windows()) {
      quit_.setPosition(centered_on(main_.geometry(), quit_.size()));
    }
    quit_.show();
    quit_.raise();
  }
  void shutdown_application() override { desktop::shutdown_application(state_); }
  void queue_deferred_hide() override {
    write_lifecycle_log("deferred window action queued: Hide");
    QTimer::singleShot(0, &main_, [this] {
      write_lifecycle_log(std::string("deferred window action executing: Hide; "
                                      "framework_visible_before=") +
                          (main_.isVisible() ? "true" : "false"));
      main_.hide();
      write_lifecycle_log(std::string("deferred hide completed; hide_result=ok; visible_after=") +
                          (main_.isVisible() ? "true" : "false"));
    });
  }
  void show_transfer_task_window() override {
    if (!tasks_.isVisible()) tasks_.show();
    tasks_.raise();
  }
  void beep() override { QApplication::beep(); }
  void start_receive_service(AppState& state) override { desktop::start_receive_service(state); }

  void save_geometry() {
    store_window_geometry(main_, state_.settings);
    (void)write_ui_settings_file(state_.app_data_dir, state_.settings);
  }

 private:
  AppState& state_;
  QQuickWindow& main_;
  QQuickWindow& quit_;
  QQuickWindow& tasks_;
  facades::MainWindow& main_facade_;
  facades::QuitConfirmWindow& quit_facade_;
};

// Moves and resizes of the main window, and its close button.
class MainWindowEvents final : public QObject {
 public:
  MainWindowEvents(DesktopLoop& loop, std::function<bool()> close_requested)
      : loop_(loop), close_requested_(std::move(close_requested)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        loop_.note_geometry_change();
        break;
      case QEvent::Close:
        if (!close_requested_()) {
          event->ignore();
          return true;
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  DesktopLoop& loop_;
  std::function<bool()> close_requested_;
};

}  // namespace

void run_ui() {
  const std::filesystem::path data_dir = app_data_dir();
  init_lifecycle_log(data_dir);
  install_fatal_error_hook();
  write_lifecycle_log("process started; version=1.0.4; exe=" + executable_path());
  check_display();
  // QApplication keeps references to these for its whole life.
  static int argc = 1;
  static char arg0[] = "korva-line";
  static char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KorvaLine"));
  QApplication::setQuitOnLastWindowClosed(false);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QGuiApplication::setWindowIcon(app_icon());

  auto queue = std::make_shared<UiEventQueue>();
  SingleInstanceResult instance = ensure_single_instance(instance_dir(), queue);
  if (std::holds_alternative<ActivationForwarded>(instance)) {
    write_lifecycle_log("secondary instance forwarded activation and is exiting");
    return;
  }

  StartupHooks startup;
  startup.services = StartupServices::standard(
      data_dir, [] { return QSysInfo::machineHostName().toStdString(); });
  std::shared_ptr<AppState> state_owner =
      load_ui_settings(data_dir, queue, false, nullptr, startup);
  AppState& state = *state_owner;
  state.child_executable = executable_path();

  auto images = std::make_shared<models::ImageStore>();
  facades::MainWindow main_facade(images.get());
  facades::TransferTasksWindow tasks_facade(images.get());
  facades::IncomingRequestWindow request_facade(images.get());
  facades::QuitConfirmWindow quit_facade(images.get());
  facades::AnnouncementWindow announcement_facade(images.get());
  // The tasks window shows the main window's pending list, not a copy.
  tasks_facade.share_pending_requests(main_facade.incoming_requests_model());
  gui::wire_main_window_callbacks(main_facade, state_owner,
                                  gui::MainWindowServices::system(main_facade));

  // Declared after the facades: the engine and its windows go first.
  QQmlEngine engine;
  CatalogTranslator translator;
  prepare_ui_engine(engine, translator);
  switch_ui_language(engine, translator, main_facade.ui_language());
  QObject::connect(&main_facade, &facades::MainWindow::ui_languageChanged, &engine,
                   [&] { switch_ui_language(engine, translator, main_facade.ui_language()); });
  engine.addImageProvider(QLatin1String(models::kImageProviderId),
                          new models::ImageProvider(images));

  std::unique_ptr<QQuickWindow> main_window(create_window(
      engine, QStringLiteral("windows/MainWindow.qml"), &main_facade, "create main window"));
  std::unique_ptr<QQuickWindow> tasks_window(
      create_window(engine, QStringLiteral("windows/TransferTasksWindow.qml"), &tasks_facade,
                    "create transfer task window"));
  std::unique_ptr<QQuickWindow> request_window(
      create_window(engine, QStringLiteral("windows/IncomingRequestWindow.qml"), &request_facade,
                    "create incoming request window"));
  std::unique_ptr<QQuickWindow> quit_window(
      create_window(engine, QStringLiteral("windows/QuitConfirmWindow.qml"), &quit_facade,
                    "create quit confirmation window"));
  std::unique_ptr<QQuickWindow> announcement_window(
      create_window(engine, QStringLiteral("windows/AnnouncementWindow.qml"), &announcement_facade,
                    "create announcement window"));

  // Secondary windows are tool windows; set before their first show.
  main_window->setMinimumSize(kMainWindowMinSize);
  tasks_window->setMinimumSize(kTasksWindowMinSize);
  set_owned_tool_window(*tasks_window, main_window.get());
  set_owned_tool_window(*request_window, nullptr);
  set_owned_tool_window(*announcement_window, main_window.get());
  restore_window_geometry(*main_window, state.settings);

  WindowShell shell(state, *main_window, *quit_window, *tasks_window, main_facade, quit_facade);
  gui::ThemeIconSource icons;
  gui::WindowRefresher refresher(icons);
  gui::RefreshInputs inputs(icons);
  const auto refresh = [&] {
    gui::SecondaryWindows windows;
    windows.tasks = &tasks_facade;
    windows.tasks_visible = tasks_window->isVisible();
    windows.request = &request_facade;
    windows.request_visible = request_window->isVisible();
    windows.quit = &quit_facade;
    switch (gui::refresh_windows(state, inputs, refresher, main_facade, windows)) {
      case gui::RequestWindowAction::show:
        if (platform_places_windows()) {
          request_window->setPosition(
              centered_on(main_window->geometry(), request_window->size()));
        }
        request_window->show();
        request_window->raise();
        shell.beep();
        break;
      case gui::RequestWindowAction::hide:
        request_window->hide();
        break;
      case gui::RequestWindowAction::none:
        break;
    }
  };

  LoopHooks hooks;
  hooks.save_geometry = [&] { shell.save_geometry(); };
  hooks.refresh = refresh;
  hooks.quit = [] { QCoreApplication::quit(); };
  DesktopLoop loop(state, shell, hooks);

  // Quit window: keep using hides it; quit cancels the tasks and ends.
  QObject::connect(&quit_facade, &facades::QuitConfirmWindow::keep_using_clicked, quit_window.get(),
                   [&] {
                     quit_window->hide();
                     if (state.hidden_before_quit_prompt) {
                       state.hidden_before_quit_prompt = false;
                       shell.hide_main_window_to_tray();
                     }
                     refresh();
                   });
  QObject::connect(&quit_facade, &facades::QuitConfirmWindow::quit_and_cancel_clicked,
                   quit_window.get(), [&] {
                     state.hidden_before_quit_prompt = false;
                     quit_window->hide();
                     tasks_window->hide();
                     shell.save_geometry();
                     desktop::shutdown_application(state);
                     shell.queue_deferred_hide();
                   });
  QObject::connect(&main_facade, &facades::MainWindow::open_transfer_tasks, tasks_window.get(),
                   &QQuickWindow::show, Qt::QueuedConnection);
  QObject::connect(&tasks_facade, &facades::TransferTasksWindow::hide_clicked, tasks_window.get(),
                   &QQuickWindow::hide, Qt::QueuedConnection);

  // Declared after the application object: the icon goes first.
  TrayState tray;

  // The close button: with tasks running ask first; hide to a tray that
  // exists; otherwise quit.
  MainWindowEvents events(loop, [&] {
    if (state.shutdown_requested) return true;
    shell.save_geometry();
    if (count_transfer_tasks(state) > 0) {
      shell.show_quit_confirmation();
      return false;
    }
    if (setting_value(state.settings, "closeAction") == "tray" && tray.icon) {
      shell.hide_main_window_to_tray();
      return false;
    }
    desktop::shutdown_application(state);
    return true;
  });
  main_window->installEventFilter(&events);

  const bool tray_supported = QSystemTrayIcon::isSystemTrayAvailable();
  write_lifecycle_log("window initialized; close_action=" +
                      setting_value(state.settings, "closeAction") +
                      "; tray_supported=" + (tray_supported ? "true" : "false"));
  if (tray_supported) {
    write_lifecycle_log("startup tray icon attempt; close_action=" +
                        setting_value(state.settings, "closeAction") +
                        "; independent_of_close_action=true");
    tray.icon = create_tray_icon(queue);
    if (tray.icon) {
      write_lifecycle_log("initial tray icon creation returned successfully");
    } else {
      write_lifecycle_log("initial tray icon creation failed: no system tray");
      append_transfer_log_line(state.transfer_log,
                               "Tray icon initialization failed: no system tray");
      handle_tray_unavailable(state, tray, main_facade, "no system tray",
                              [&] { shell.show_main_window(); });
    }
  }
  refresh();
  // The receive service comes up once the windows show their first state.
  desktop::start_receive_service(state);
  refresh();
  write_lifecycle_log("LAN receive service initialized; entering window event loop");
  loop.start();
  main_window->show();
  write_lifecycle_log("main window shown before event loop; result=ok");
  QApplication::exec();

  std::string tracked;
  for (const auto& [key, child] : state.children) tracked += (tracked.empty() ? "" : ",") + key;
  write_lifecycle_log(std::string("window.run returned; result=ok; close_action=") +
                      setting_value(state.settings, "closeAction") + "; shutdown_requested=" +
                      (state.shutdown_requested ? "true" : "false") + "; framework_visible=" +
                      (main_window->isVisible() ? "true" : "false") + "; main_window_hidden=" +
                      (state.main_window_hidden_to_tray ? "true" : "false") +
                      "; tracked_children=[" + tracked + "]");
  loop.stop();
  main_window->removeEventFilter(&events);
  state.lan.lan_discovery_allowed->store(false);
  stop_lan_announcer(state);
  (void)write_ui_settings_file(state.app_data_dir, state.settings);
  (void)write_history_file(state.app_data_dir, state.history);
  write_lifecycle_log("UI run function completed cleanly");
}

}  // namespace korva::desktop
