#include "desktop/gui/app/run_ui.hpp"

#include <QApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <memory>

#include "core/error.hpp"
#include "desktop/base/files/app_dirs.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/gui/app/single_instance.hpp"
#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/app/ui_windows.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"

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
  write_lifecycle_log("process started; version=1.0.4; exe=" + executable_path());
  check_display();
  // QApplication keeps references to these for its whole life.
  static int argc = 1;
  static char arg0[] = "korva-line";
  static char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KorvaLine"));
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QGuiApplication::setWindowIcon(app_icon());

  auto queue = std::make_shared<UiEventQueue>();
  SingleInstanceResult instance = ensure_single_instance(instance_dir(), queue);
  if (std::holds_alternative<ActivationForwarded>(instance)) {
    write_lifecycle_log("secondary instance forwarded activation and is exiting");
    return;
  }

  auto images = std::make_shared<models::ImageStore>();
  facades::MainWindow main_facade(images.get());
  facades::TransferTasksWindow tasks_facade(images.get());
  facades::IncomingRequestWindow request_facade(images.get());
  facades::QuitConfirmWindow quit_facade(images.get());
  facades::AnnouncementWindow announcement_facade(images.get());
  // The tasks window shows the main window's pending list, not a copy.
  tasks_facade.share_pending_requests(main_facade.incoming_requests_model());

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

  QObject::connect(&main_facade, &facades::MainWindow::open_transfer_tasks, tasks_window.get(),
                   &QQuickWindow::show, Qt::QueuedConnection);
  QObject::connect(&tasks_facade, &facades::TransferTasksWindow::hide_clicked, tasks_window.get(),
                   &QQuickWindow::hide, Qt::QueuedConnection);

  main_window->show();
  write_lifecycle_log("main window shown before event loop; result=ok");
  QApplication::exec();
}

}  // namespace korva::desktop
