#include "desktop/gui/app/run_ui.hpp"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSysInfo>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/files/app_dirs.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/lan/lan_service.hpp"
#include "desktop/base/lifecycle/background_upkeep.hpp"
#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/lifecycle/drop_batch.hpp"
#include "desktop/base/lifecycle/shutdown.hpp"
#include "desktop/base/lifecycle/startup_update_check.hpp"
#include "desktop/base/lifecycle/tick_plan.hpp"
#include "desktop/base/records/process_job.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/history_entries.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/updates/update_actions.hpp"
#include "desktop/base/updates/update_check.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/base/workers/identity_workers.hpp"
#include "desktop/gui/app/desktop_loop.hpp"
#include "desktop/gui/app/launcher_entry.hpp"
#include "desktop/gui/app/main_window_events.hpp"
#include "desktop/gui/presenters/pickers.hpp"
#include "desktop/gui/app/scene_graph.hpp"
#include "desktop/gui/app/secondary_windows.hpp"
#include "desktop/gui/app/single_instance.hpp"
#include "desktop/gui/app/tray.hpp"
#include "desktop/gui/app/tray_image.hpp"
#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/app/ui_windows.hpp"
#include "desktop/gui/app/window_placement.hpp"
#include "desktop/gui/app/window_shell.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/presenters/main_window_presenters.hpp"
#include "desktop/gui/presenters/refresh_guard.hpp"
#include "desktop/gui/presenters/secondary_window_presenters.hpp"
#include "desktop/gui/presenters/window_views.hpp"
#include "desktop/gui/refresh/qt_images.hpp"
#include "desktop/gui/refresh/settings_values.hpp"

namespace korva::desktop {
namespace {

std::function<void(const UiEventQueueHandle&)>& startup_probe() {
  static std::function<void(const UiEventQueueHandle&)> probe;
  return probe;
}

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

// Children in process groups the job holds, each with a parent-death
// signal: none outlives the desktop.
std::shared_ptr<ProcessJob> make_process_job() {
  auto job = std::make_shared<ProcessJob>();
  write_lifecycle_log("child process job created with kill-on-close enabled");
  return job;
}

// The state and what runs beside the windows: the process job, the
// start-up hooks, the history writer and the local-network threads.
class DesktopCore {
 public:
  DesktopCore(const std::filesystem::path& data_dir, const UiEventQueueHandle& queue)
      : startup_(background_startup_hooks(StartupServices::standard(
            data_dir, [] { return QSysInfo::machineHostName().toStdString(); }))),
        job_(make_process_job()),
        state_(load_ui_settings(data_dir, queue, true, job_, startup_)) {
    AppState& state = *state_;
    state.child_executable = executable_path();
    // Entries are built and written off the window's thread from now on.
    state.history_writer->start(state.app_data_dir, queue);
    // The goodbye datagram goes out whenever the announcer stops.
    state.stop_lan_announcer = [&state] { stop_lan_announcer(state.lan); };
  }

  AppState& state() { return *state_; }
  const std::shared_ptr<AppState>& shared_state() { return state_; }
  const StartupHooks& startup() const { return startup_; }

  // Once the event loop has returned: the local network says goodbye, the
  // files are written, and closing the job ends whatever child is still alive.
  void shut_down() {
    state_->lan.lan_discovery_allowed->store(false);
    stop_lan_announcer(*state_);
    save_settings(*state_);
    save_history(*state_->history_writer, state_->app_data_dir, state_->history);
    job_->kill_all();
  }

 private:
  // The state is loaded with both and ends first.
  StartupHooks startup_;
  std::shared_ptr<ProcessJob> job_;
  std::shared_ptr<AppState> state_;
};

// The windows' facades, with the settings page's values in place before any
// window binds to them.
struct WindowFacades {
  explicit WindowFacades(const AppState& state)
      : images(std::make_shared<models::ImageStore>()),
        main(images.get()),
        tasks(images.get()),
        request(images.get()),
        quit(images.get()) {
    // The tasks window shows the main window's pending list, not a copy.
    tasks.share_pending_requests(main.incoming_requests_model());
    gui::write_settings_page_values(main, state, QSystemTrayIcon::isSystemTrayAvailable());
  }

  std::shared_ptr<models::ImageStore> images;
  facades::MainWindow main;
  facades::TransferTasksWindow tasks;
  facades::IncomingRequestWindow request;
  facades::QuitConfirmWindow quit;
};

// The QML engine in the main window's language, following its switch.
struct UiEngine {
  explicit UiEngine(WindowFacades& facades) {
    prepare_ui_engine(engine, translator);
    switch_ui_language(engine, translator, facades.main.ui_language());
    facades::MainWindow* main = &facades.main;
    gui::connect_outside_refresh(
        main, &facades::MainWindow::ui_languageChanged, &engine,
        [this, main] { switch_ui_language(engine, translator, main->ui_language()); });
    engine.addImageProvider(QLatin1String(models::kImageProviderId),
                            new models::ImageProvider(facades.images));
  }

  QQmlEngine engine;
  CatalogTranslator translator;
};

// The facades, the engine and the windows made from them. The main
// window's presenters are children of its facade, the other windows'
// presenters children of their windows; the presentation, which their
// handlers call into, ends them before the windows end.
class DesktopWindows {
 public:
  explicit DesktopWindows(const AppState& state)
      : facades_(state),
        ui_(facades_),
        main_window_(create_window(ui_.engine, QStringLiteral("windows/MainWindow.qml"),
                                   &facades_.main, "create main window")) {
    main_window_->setMinimumSize(kMainWindowMinSize);
    restore_window_geometry(*main_window_, state.settings);
  }

  WindowFacades& facades() { return facades_; }
  QQuickWindow& main_window() { return *main_window_; }
  QQuickWindow* tasks_window() { return tasks_window_.get(); }
  QQuickWindow* request_window() { return request_window_.get(); }
  QQuickWindow* quit_window() { return quit_window_.get(); }
  bool secondary_failed() const { return secondary_error_ != nullptr; }

  // The tasks, request and quit windows; false, keeping the error for the
  // end of the run, when one cannot be made.
  bool make_secondary() {
    try {
      tasks_window_.reset(create_window(ui_.engine,
                                        QStringLiteral("windows/TransferTasksWindow.qml"),
                                        &facades_.tasks, "create transfer task window"));
      request_window_.reset(create_window(ui_.engine,
                                          QStringLiteral("windows/IncomingRequestWindow.qml"),
                                          &facades_.request, "create incoming request window"));
      quit_window_.reset(create_window(ui_.engine, QStringLiteral("windows/QuitConfirmWindow.qml"),
                                       &facades_.quit, "create quit confirmation window"));
    } catch (...) {
      secondary_error_ = std::current_exception();
      return false;
    }
    // Tool windows; set before their first show.
    tasks_window_->setMinimumSize(kTasksWindowMinSize);
    set_owned_tool_window(*tasks_window_, main_window_.get());
    set_owned_tool_window(*request_window_, nullptr);
    return true;
  }

  // An announcement's hidden window; none when it cannot be made.
  std::optional<AnnouncementWindowParts> make_announcement_window() {
    AnnouncementWindowParts parts;
    parts.facade = std::make_unique<facades::AnnouncementWindow>(facades_.images.get());
    try {
      parts.window.reset(create_window(ui_.engine, QStringLiteral("windows/AnnouncementWindow.qml"),
                                       parts.facade.get(), "create announcement window"));
    } catch (const std::exception& e) {
      write_lifecycle_log(std::string("announcement window not created: ") + e.what());
      return std::nullopt;
    }
    return parts;
  }

  // Thrown once the event loop has returned, as at the start.
  void rethrow_secondary_error() {
    if (secondary_error_) std::rethrow_exception(secondary_error_);
  }

 private:
  // The engine and its windows end before the facades they bind to.
  WindowFacades facades_;
  UiEngine ui_;
  std::unique_ptr<QQuickWindow> main_window_;
  // Made after the first frame (or when first needed): only the main window
  // stands between the start and its first frame.
  std::unique_ptr<QQuickWindow> tasks_window_;
  std::unique_ptr<QQuickWindow> request_window_;
  std::unique_ptr<QQuickWindow> quit_window_;
  std::exception_ptr secondary_error_;
};

// The tray icon, its health probe and its moving picture.
class DesktopTray {
 public:
  explicit DesktopTray(const AppState& state) {
    tray_.last_probe = tray_.last_success_log = state.clock->now();
  }

  TrayState& state() { return tray_; }

  // The icon at start-up, whatever the close action; a tray that refuses it
  // is given up on.
  void create_icon(AppState& state, const UiEventQueueHandle& queue, facades::MainWindow& main,
                   const std::function<void()>& show_main) {
    write_lifecycle_log("startup tray icon attempt; close_action=" +
                        format_setting(state.settings.close_action.get()) +
                        "; independent_of_close_action=true");
    tray_.make_icon = [queue] { return create_tray_icon(queue); };
    if (const auto error = ensure_tray_icon(tray_)) {
      write_lifecycle_log("initial tray icon creation failed: " + error->full_text());
      append_transfer_log_line(state.transfer_log,
                               "Tray icon initialization failed: " + error->full_text());
      handle_tray_unavailable(state, tray_, main, error->full_text(), show_main);
    } else {
      write_lifecycle_log("initial tray icon creation returned successfully");
    }
  }

  // Every poll tick: the probe, and the picture moves while a transfer runs.
  void tick(AppState& state, facades::MainWindow& main, QWindow& main_window,
            const std::function<void()>& show_main) {
    probe_tray_icon(state, tray_, main, show_main);
    if (const auto phase = animation_.step(jobs_move_tray(state.jobs), state.clock->now())) {
      const QImage image = tray_icon_image(*phase);
      main_window.setIcon(QIcon(QPixmap::fromImage(image)));
      if (tray_.icon) (void)tray_.icon->set_image(image);
    }
  }

  // The next probe, while there is an icon to probe.
  void plan(TickPlan& plan, const AppState& state) const {
    if (tray_.icon && !tray_.unavailable && !state.shutdown_requested) {
      plan.meet(tray_.last_probe + kTrayProbePeriod);
    }
  }

 private:
  TrayState tray_;
  TrayAnimation animation_;
};

// What the windows show and who answers them: the window shell, the views,
// the taskbar entry, and the presenters wired to the windows. The
// presenters call the shell and the refresh here, so they end with this
// object, although the windows they are children of live on.
class DesktopPresentation {
 public:
  DesktopPresentation(DesktopCore& core, DesktopWindows& windows, DesktopTray& tray,
                      const UiEventQueueHandle& queue)
      : core_(core),
        windows_(windows),
        shell_(core.state(), shell_windows(windows), tray.state()),
        views_(icons_),
        launcher_(LauncherEntry::session()) {
    shell_.set_refresh([this] { refresh(); });
    // Presenters: the main window's areas now, the transfer tasks, incoming
    // request and quit windows' once those are made.
    presenters_.emplace_back(gui::wire_main_window_callbacks(
        windows.facades().main, core.shared_state(),
        gui::MainWindowServices::system(
            windows.main_window(), queue, [this] { refresh(); }, shell_)));
    shell_.set_secondary_maker([this] { make_secondary(); });
  }

  ~DesktopPresentation() {
    for (const QPointer<QObject>& presenters : presenters_) delete presenters.data();
  }
  DesktopPresentation(const DesktopPresentation&) = delete;
  DesktopPresentation& operator=(const DesktopPresentation&) = delete;

  WindowShell& shell() { return shell_; }
  gui::WindowViews& views() { return views_; }

  // On each refresh every area's view reads the state and writes only its
  // own members (window_views.hpp); an unchanged state emits nothing. The
  // request window's view says whether to show or hide it, which the shell
  // does; the tasks window's rows give the taskbar progress. The presenters,
  // the tick and the shell all refresh here.
  void refresh() {
    WindowFacades& facades = windows_.facades();
    gui::SecondaryWindows secondary;
    secondary.tasks = &facades.tasks;
    secondary.tasks_visible = windows_.tasks_window() && windows_.tasks_window()->isVisible();
    secondary.request = &facades.request;
    secondary.request_visible = windows_.request_window() && windows_.request_window()->isVisible();
    secondary.quit = &facades.quit;
    shell_.present_request_window(views_.refresh(core_.state(), facades.main, secondary));
    launcher_.update(views_.taskbar_progress());
  }

 private:
  static ShellWindows shell_windows(DesktopWindows& windows) {
    ShellWindows w;
    w.main = &windows.main_window();
    w.main_facade = &windows.facades().main;
    w.tasks_facade = &windows.facades().tasks;
    w.request_facade = &windows.facades().request;
    w.quit_facade = &windows.facades().quit;
    return w;
  }

  // A window that cannot be made ends the run.
  void make_secondary() {
    if (!windows_.make_secondary()) {
      core_.state().shutdown_requested = true;
      QCoreApplication::quit();
      return;
    }
    WindowFacades& facades = windows_.facades();
    shell_.attach_secondary(*windows_.tasks_window(), *windows_.request_window(),
                            *windows_.quit_window());
    const auto reveal = [](const std::string& path) { (void)reveal_item(path); };
    presenters_.emplace_back(new gui::TasksWindowPresenter(
        facades.tasks, *windows_.tasks_window(), shell_, core_.state(), reveal));
    presenters_.emplace_back(
        new gui::IncomingRequestPresenter(facades.request, *windows_.request_window(), shell_));
    presenters_.emplace_back(
        new gui::QuitWindowPresenter(facades.quit, *windows_.quit_window(), shell_));
  }

  DesktopCore& core_;
  DesktopWindows& windows_;
  WindowShell shell_;
  gui::ThemeIconSource icons_;
  gui::WindowViews views_;
  LauncherEntry launcher_;
  // Children of their windows; deleted first thing when this object ends.
  std::vector<QPointer<QObject>> presenters_;
};

// The UI thread's loop and what it runs: its timers and hooks, the
// announcement windows, the main window's own events, and the receive
// service and update check started after the first frame. Every hook
// calls back into this object, which owns the loop that holds them.
class DesktopTicking {
 public:
  DesktopTicking(DesktopCore& core, DesktopWindows& windows, DesktopTray& tray,
                 DesktopPresentation& presentation, UiEventQueueHandle queue)
      : core_(core),
        windows_(windows),
        tray_(tray),
        presentation_(presentation),
        queue_(std::move(queue)),
        // Announcements: a window of their own each, made when one is shown.
        announcements_(
            windows.main_window(), core.state().pending_announcements, core.state().settings,
            core.state().transfer_log, [this] { return windows_.make_announcement_window(); },
            [](const std::string& url) { (void)open_announcement_link(url); },
            [this] { presentation_.shell().beep(); }),
        loop_(core.state(), presentation.shell(), hooks()),
        events_(loop_, windows.facades().main, core.state().app_data_dir, core.state().transfer_log,
                [this] { return presentation_.shell().main_window_close_requested(); }) {
    presentation.shell().tasks_slide().on_slide_start([this] { loop_.wake_animation(); });
    // An idle desktop sleeps: what other threads hand over wakes it, any
    // input is followed by a tick, and whatever the UI thread did is planned
    // for before it sleeps again.
    queue_->set_waker([this] { loop_.wake_from_any_thread(); });
    QCoreApplication::instance()->installEventFilter(&loop_);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &loop_, [this] { loop_.schedule(); });
  }

  // The receive service's child and the update check start once the window
  // has painted its first frame (or a second after the show, whichever comes
  // first): starting a child costs the first frame a tenth of a second.
  void start_background_after_first_frame() {
    QObject::connect(
        &windows_.main_window(), &QQuickWindow::frameSwapped, &loop_,
        [this] { start_background(); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    QTimer::singleShot(std::chrono::seconds(1), &loop_, [this] { start_background(); });
  }

  // The loop runs and the main window shows.
  void start() {
    windows_.main_window().installEventFilter(&events_);
    loop_.start();
    windows_.main_window().show();
  }

  // Other threads hold the queue beyond this object's life (the
  // single-instance listener, the workers): however the run ends, even by a
  // start-up that throws, its waker no longer calls in here.
  ~DesktopTicking() { stop(); }
  DesktopTicking(const DesktopTicking&) = delete;
  DesktopTicking& operator=(const DesktopTicking&) = delete;

  // Once the event loop has returned: no tick, no wake, no input reaches
  // the loop any more.
  void stop() {
    queue_->set_waker(nullptr);
    loop_.stop();
    QCoreApplication::instance()->removeEventFilter(&loop_);
    windows_.main_window().removeEventFilter(&events_);
  }

 private:
  LoopHooks hooks() {
    LoopHooks hooks;
    hooks.save_geometry = [this] { presentation_.shell().save_geometry(); };
    hooks.add_dropped = [this](std::vector<std::string> paths) { add_dropped(paths); };
    hooks.clear_drop_highlight = [this] {
      windows_.facades().main.write_file_drop_highlight(false);
    };
    hooks.show_announcements = [this] {
      announcements_.prune();
      announcements_.show_next();
    };
    hooks.background = [this] {
      background_upkeep(core_.state(), presentation_.shell(),
                        core_.startup().check_favorite_status_due);
    };
    hooks.animate = [this] { presentation_.shell().tasks_slide().step(); };
    hooks.animating = [this] { return presentation_.shell().tasks_slide().sliding(); };
    hooks.tray_tick = [this] {
      tray_.tick(core_.state(), windows_.facades().main, windows_.main_window(),
                 [this] { presentation_.shell().show_main_window(); });
    };
    hooks.refresh = [this] { presentation_.refresh(); };
    hooks.quit = [] { QCoreApplication::quit(); };
    hooks.plan = [this] { return plan(); };
    return hooks;
  }

  void add_dropped(const std::vector<std::string>& paths) {
    AppState& state = core_.state();
    std::vector<std::pair<std::string, uint64_t>> folders;
    for (const auto& scan : add_drop_batch(state, paths)) {
      folders.emplace_back(path_to_utf8(scan.path), scan.entry_id);
    }
    start_folder_scan(state.ui_event_queue, folders);
  }

  TickPlan plan() {
    const AppState& state = core_.state();
    TickPlan plan = plan_next_tick(state);
    tray_.plan(plan, state);
    if (const auto due = presentation_.views().file_facts().next_due()) plan.meet(*due);
    return plan;
  }

  void start_background() {
    AppState& state = core_.state();
    if (background_started_ || state.shutdown_requested) return;
    background_started_ = true;
    presentation_.shell().ensure_secondary();
    if (windows_.secondary_failed()) return;
    presentation_.shell().start_receive_service(state);
    if (update_check_configured()) {
      start_startup_update_check(state, [](UiEventQueueHandle q) { start_update_check(q); });
    } else {
      write_lifecycle_log("startup update check skipped; this build names no update site");
      say_updates_come_with_packages(state.update_view);
    }
    write_lifecycle_log("LAN receive service initialized after the first frame");
    presentation_.refresh();
  }

  DesktopCore& core_;
  DesktopWindows& windows_;
  DesktopTray& tray_;
  DesktopPresentation& presentation_;
  UiEventQueueHandle queue_;
  AnnouncementDisplay announcements_;
  // Holds the hooks; ends before the announcements they show.
  DesktopLoop loop_;
  MainWindowEvents events_;
  bool background_started_ = false;
};

// The running desktop. Its parts are made in the order of their members and
// end in the reverse: each part may use the parts above it for its whole
// life, and none holds on to a part below it. So the windows end before
// the state they show, the tray icon after the shell that uses it, and the
// loop, which calls into all of them, first.
class RunningDesktop {
 public:
  RunningDesktop(const std::filesystem::path& data_dir, const UiEventQueueHandle& queue)
      : core_(data_dir, queue),
        windows_(core_.state()),
        tray_(core_.state()),
        presentation_(core_, windows_, tray_, queue),
        ticking_(core_, windows_, tray_, presentation_, queue) {
    AppState& state = core_.state();
    const bool tray_supported = QSystemTrayIcon::isSystemTrayAvailable();
    write_lifecycle_log(
        "window initialized; close_action=" + format_setting(state.settings.close_action.get()) +
        "; tray_supported=" + (tray_supported ? "true" : "false"));
    if (startup_probe()) startup_probe()(queue);
    if (tray_supported) {
      tray_.create_icon(state, queue, windows_.facades().main,
                        [this] { presentation_.shell().show_main_window(); });
    }
    presentation_.refresh();
    ticking_.start_background_after_first_frame();
    write_lifecycle_log("entering window event loop");
  }

  // Shows the window and runs the event loop until the quit, then ends in
  // this order: the loop, the local network, the files, the children.
  void run() {
    ticking_.start();
    write_lifecycle_log("main window shown before event loop; result=ok");
    QApplication::exec();
    log_loop_returned();
    ticking_.stop();
    core_.shut_down();
    windows_.rethrow_secondary_error();
    write_lifecycle_log("UI run function completed cleanly");
  }

 private:
  void log_loop_returned() {
    const AppState& state = core_.state();
    std::string tracked;
    for (const auto& [key, child] : state.children) tracked += (tracked.empty() ? "" : ",") + key;
    write_lifecycle_log(
        std::string("window.run returned; result=ok; close_action=") +
        format_setting(state.settings.close_action.get()) +
        "; shutdown_requested=" + (state.shutdown_requested ? "true" : "false") +
        "; framework_visible=" + (windows_.main_window().isVisible() ? "true" : "false") +
        "; main_window_hidden=" + (state.main_window_hidden_to_tray ? "true" : "false") +
        "; tracked_children=[" + tracked + "]");
  }

  DesktopCore core_;
  DesktopWindows windows_;
  DesktopTray tray_;
  DesktopPresentation presentation_;
  DesktopTicking ticking_;
};

}  // namespace

void set_startup_probe_for_tests(std::function<void(const UiEventQueueHandle&)> probe) {
  startup_probe() = std::move(probe);
}

void run_ui() {
  const std::filesystem::path data_dir = app_data_dir();
  init_lifecycle_log(data_dir);
  install_fatal_error_hook();
  write_lifecycle_log(std::string("process started; version=") + build::version +
                      "; exe=" + executable_path());
  check_display();
  // QApplication keeps references to these for its whole life.
  static int argc = 1;
  static char arg0[] = "korva-line";
  static char* argv[] = {arg0, nullptr};
  choose_scene_graph_backend();
  QApplication app(argc, argv);
  set_application_identity();
  QApplication::setQuitOnLastWindowClosed(false);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QGuiApplication::setWindowIcon(app_icon());

  auto queue = std::make_shared<UiEventQueue>();
  // Held until the desktop has ended.
  SingleInstanceResult instance = ensure_single_instance(instance_dir(), queue);
  if (const auto* forwarded = std::get_if<ActivationForwarded>(&instance)) {
    if (!forwarded->answered) {
      write_lifecycle_log("another desktop holds the single-instance lock and does not answer");
      throw Error("another KorvaLine desktop holds the single-instance lock and does not answer");
    }
    write_lifecycle_log("secondary instance forwarded activation and is exiting");
    return;
  }
  RunningDesktop desktop(data_dir, queue);
  desktop.run();
}

}  // namespace korva::desktop
