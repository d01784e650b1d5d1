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
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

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

}  // namespace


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
  SingleInstanceResult instance = ensure_single_instance(instance_dir(), queue);
  if (const auto* forwarded = std::get_if<ActivationForwarded>(&instance)) {
    if (!forwarded->answered) {
      write_lifecycle_log("another desktop holds the single-instance lock and does not answer");
      throw Error("another KorvaLine desktop holds the single-instance lock and does not answer");
    }
    write_lifecycle_log("secondary instance forwarded activation and is exiting");
    return;
  }

  // Settings, history and the local-network threads.
  StartupHooks startup = background_startup_hooks(StartupServices::standard(
      data_dir, [] { return QSysInfo::machineHostName().toStdString(); }));
  // Children in process groups the job holds, each with a parent-death
  // signal: none outlives the desktop.
  auto job = std::make_shared<ProcessJob>();
  write_lifecycle_log("child process job created with kill-on-close enabled");
  std::shared_ptr<AppState> state_owner = load_ui_settings(data_dir, queue, true, job, startup);
  AppState& state = *state_owner;
  state.child_executable = executable_path();
  // Entries are built and written off the window's thread from now on.
  state.history_writer->start(state.app_data_dir, queue);
  // The goodbye datagram goes out whenever the announcer stops.
  state.stop_lan_announcer = [&state] { stop_lan_announcer(state.lan); };

  auto images = std::make_shared<models::ImageStore>();
  facades::MainWindow main_facade(images.get());
  facades::TransferTasksWindow tasks_facade(images.get());
  facades::IncomingRequestWindow request_facade(images.get());
  facades::QuitConfirmWindow quit_facade(images.get());
  // The tasks window shows the main window's pending list, not a copy.
  tasks_facade.share_pending_requests(main_facade.incoming_requests_model());
  gui::write_settings_page_values(main_facade, state, QSystemTrayIcon::isSystemTrayAvailable());

  // Declared after the facades: the engine and its windows go first.
  QQmlEngine engine;
  CatalogTranslator translator;
  prepare_ui_engine(engine, translator);
  switch_ui_language(engine, translator, main_facade.ui_language());
  gui::connect_outside_refresh(
      &main_facade, &facades::MainWindow::ui_languageChanged, &engine,
      [&] { switch_ui_language(engine, translator, main_facade.ui_language()); });
  engine.addImageProvider(QLatin1String(models::kImageProviderId),
                          new models::ImageProvider(images));

  std::unique_ptr<QQuickWindow> main_window(create_window(
      engine, QStringLiteral("windows/MainWindow.qml"), &main_facade, "create main window"));
  // Made after the first frame (or when first needed): only the main window
  // stands between the start and its first frame.
  std::unique_ptr<QQuickWindow> tasks_window;
  std::unique_ptr<QQuickWindow> request_window;
  std::unique_ptr<QQuickWindow> quit_window;
  std::exception_ptr secondary_error;

  main_window->setMinimumSize(kMainWindowMinSize);
  restore_window_geometry(*main_window, state.settings);

  // Declared after the application object: the icon goes first.
  TrayState tray;
  tray.last_probe = tray.last_success_log = state.clock->now();
  ShellWindows windows;
  windows.main = main_window.get();
  windows.main_facade = &main_facade;
  windows.tasks_facade = &tasks_facade;
  windows.request_facade = &request_facade;
  windows.quit_facade = &quit_facade;
  WindowShell shell(state, windows, tray);

  // What the windows show: on each refresh every area's view reads the state
  // and writes only its own members (window_views.hpp); an unchanged state
  // emits nothing. The request window's view says whether to show or hide
  // it, which the shell does; the tasks window's rows give the taskbar
  // progress. The presenters, the tick and the shell all refresh here.
  gui::ThemeIconSource icons;
  gui::WindowViews views(icons);
  LauncherEntry launcher = LauncherEntry::session();
  const auto refresh = [&] {
    gui::SecondaryWindows secondary;
    secondary.tasks = &tasks_facade;
    secondary.tasks_visible = tasks_window && tasks_window->isVisible();
    secondary.request = &request_facade;
    secondary.request_visible = request_window && request_window->isVisible();
    secondary.quit = &quit_facade;
    shell.present_request_window(views.refresh(state, main_facade, secondary));
    launcher.update(views.taskbar_progress());
  };
  shell.set_refresh(refresh);

  // Presenters: the main window's areas, then transfer tasks, incoming
  // request, quit; each window owns its own.
  const auto reveal = [](const std::string& path) { (void)reveal_item(path); };
  gui::wire_main_window_callbacks(
      main_facade, state_owner,
      gui::MainWindowServices::system(*main_window, queue, refresh, shell));
  shell.set_secondary_maker([&] {
    try {
      tasks_window.reset(create_window(engine, QStringLiteral("windows/TransferTasksWindow.qml"),
                                       &tasks_facade, "create transfer task window"));
      request_window.reset(
          create_window(engine, QStringLiteral("windows/IncomingRequestWindow.qml"),
                        &request_facade, "create incoming request window"));
      quit_window.reset(create_window(engine, QStringLiteral("windows/QuitConfirmWindow.qml"),
                                      &quit_facade, "create quit confirmation window"));
    } catch (...) {
      // Thrown again once the event loop has returned, as at the start.
      secondary_error = std::current_exception();
      state.shutdown_requested = true;
      QCoreApplication::quit();
      return;
    }
    // Tool windows; set before their first show.
    tasks_window->setMinimumSize(kTasksWindowMinSize);
    set_owned_tool_window(*tasks_window, main_window.get());
    set_owned_tool_window(*request_window, nullptr);
    shell.attach_secondary(*tasks_window, *request_window, *quit_window);
    new gui::TasksWindowPresenter(tasks_facade, *tasks_window, shell, state, reveal);
    new gui::IncomingRequestPresenter(request_facade, *request_window, shell);
    new gui::QuitWindowPresenter(quit_facade, *quit_window, shell);
  });

  // Announcements: a window of their own each, made when one is shown.
  AnnouncementDisplay announcements(
      *main_window, state,
      [&]() -> std::optional<AnnouncementWindowParts> {
        AnnouncementWindowParts parts;
        parts.facade = std::make_unique<facades::AnnouncementWindow>(images.get());
        try {
          parts.window.reset(create_window(engine, QStringLiteral("windows/AnnouncementWindow.qml"),
                                           parts.facade.get(), "create announcement window"));
        } catch (const std::exception& e) {
          write_lifecycle_log(std::string("announcement window not created: ") + e.what());
          return std::nullopt;
        }
        return parts;
      },
      [](const std::string& url) { (void)open_announcement_link(url); }, [&shell] { shell.beep(); });

  LoopHooks hooks;
  hooks.save_geometry = [&] { shell.save_geometry(); };
  hooks.add_dropped = [&](std::vector<std::string> paths) {
    std::vector<std::pair<std::string, uint64_t>> folders;
    for (const auto& scan : add_drop_batch(state, paths)) {
      folders.emplace_back(path_to_utf8(scan.path), scan.entry_id);
    }
    start_folder_scan(state.ui_event_queue, folders);
  };
  hooks.clear_drop_highlight = [&] { main_facade.write_file_drop_highlight(false); };
  hooks.show_announcements = [&] {
    announcements.prune();
    announcements.show_next();
  };
  hooks.background = [&] {
    background_upkeep(state, shell, startup.check_favorite_status_due);
  };
  hooks.animate = [&] { shell.tasks_slide().step(); };
  hooks.animating = [&] { return shell.tasks_slide().sliding(); };
  // The tray picture moves while a transfer runs.
  TrayAnimation tray_animation;
  hooks.tray_tick = [&] {
    probe_tray_icon(state, tray, main_facade, [&] { shell.show_main_window(); });
    if (const auto phase = tray_animation.step(jobs_move_tray(state.jobs), state.clock->now())) {
      const QImage image = tray_icon_image(*phase);
      main_window->setIcon(QIcon(QPixmap::fromImage(image)));
      if (tray.icon) (void)tray.icon->set_image(image);
    }
  };
  hooks.refresh = refresh;
  hooks.quit = [] { QCoreApplication::quit(); };
  hooks.plan = [&] {
    TickPlan plan = plan_next_tick(state);
    if (tray.icon && !tray.unavailable && !state.shutdown_requested) {
      plan.meet(tray.last_probe + kTrayProbePeriod);
    }
    if (const auto due = views.file_facts().next_due()) plan.meet(*due);
    return plan;
  };
  DesktopLoop loop(state, shell, hooks);
  shell.tasks_slide().on_slide_start([&] { loop.wake_animation(); });
  // An idle desktop sleeps: what other threads hand over wakes it, any input
  // is followed by a tick, and whatever the UI thread did is planned for
  // before it sleeps again.
  queue->set_waker([&loop] { loop.wake_from_any_thread(); });
  app.installEventFilter(&loop);
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &loop, [&loop] { loop.schedule(); });

  const bool tray_supported = QSystemTrayIcon::isSystemTrayAvailable();
  write_lifecycle_log("window initialized; close_action=" + format_setting(state.settings.close_action.get()) +
                      "; tray_supported=" + (tray_supported ? "true" : "false"));
  if (tray_supported) {
    write_lifecycle_log("startup tray icon attempt; close_action=" +
                        format_setting(state.settings.close_action.get()) + "; independent_of_close_action=true");
    tray.make_icon = [queue] { return create_tray_icon(queue); };
    if (const auto error = ensure_tray_icon(tray)) {
      write_lifecycle_log("initial tray icon creation failed: " + error->full_text());
      append_transfer_log_line(state.transfer_log,
                               "Tray icon initialization failed: " + error->full_text());
      handle_tray_unavailable(state, tray, main_facade, error->full_text(),
                              [&] { shell.show_main_window(); });
    } else {
      write_lifecycle_log("initial tray icon creation returned successfully");
    }
  }
  refresh();
  // The receive service's child and the update check start once the window
  // has painted its first frame (or a second after the show, whichever comes
  // first): starting a child costs the first frame a tenth of a second.
  bool background_started = false;
  const auto start_background = [&] {
    if (background_started || state.shutdown_requested) return;
    background_started = true;
    shell.ensure_secondary();
    if (secondary_error) return;
    shell.start_receive_service(state);
    if (update_check_configured()) {
      start_startup_update_check(state, [](UiEventQueueHandle q) { start_update_check(q); });
    } else {
      write_lifecycle_log("startup update check skipped; this build names no update site");
      say_updates_come_with_packages(state);
    }
    write_lifecycle_log("LAN receive service initialized after the first frame");
    refresh();
  };
  QObject::connect(main_window.get(), &QQuickWindow::frameSwapped, &loop, start_background,
                   static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
  QTimer::singleShot(std::chrono::seconds(1), &loop, start_background);
  write_lifecycle_log("entering window event loop");

  MainWindowEvents events(loop, main_facade, state.app_data_dir, state.transfer_log,
                          [&] { return shell.main_window_close_requested(); });
  main_window->installEventFilter(&events);
  loop.start();
  main_window->show();
  write_lifecycle_log("main window shown before event loop; result=ok");
  QApplication::exec();

  std::string tracked;
  for (const auto& [key, child] : state.children) tracked += (tracked.empty() ? "" : ",") + key;
  write_lifecycle_log(
      std::string("window.run returned; result=ok; close_action=") +
      format_setting(state.settings.close_action.get()) +
      "; shutdown_requested=" + (state.shutdown_requested ? "true" : "false") +
      "; framework_visible=" + (main_window->isVisible() ? "true" : "false") +
      "; main_window_hidden=" + (state.main_window_hidden_to_tray ? "true" : "false") +
      "; tracked_children=[" + tracked + "]");
  loop.stop();
  queue->set_waker(nullptr);
  app.removeEventFilter(&loop);
  main_window->removeEventFilter(&events);
  state.lan.lan_discovery_allowed->store(false);
  stop_lan_announcer(state);
  save_settings(state);
  save_history(state);
  // Closing the job: whatever child is still alive ends with the desktop.
  job->kill_all();
  if (secondary_error) std::rethrow_exception(secondary_error);
  write_lifecycle_log("UI run function completed cleanly");
}

}  // namespace korva::desktop
