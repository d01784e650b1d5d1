/*
 * Makes the window of a shot from its QML and a facade, shows it and runs the event loop for a
 * while so that it can settle. One engine, prepared in the constructor, serves every call of
 * open(), which therefore switches the language before it makes the facade and the window.
 */
#include "shot_window.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlContext>
#include <QThread>

#include "desktop/gui/app/ui_windows.hpp"
#include "desktop/gui/facades/facades.hpp"

namespace korva::desktop::gallery {

void settle() {
  QElapsedTimer timer;
  timer.start();
  // Runs the full 60 ms even when no event is waiting, so image loads and timers get time too.
  while (timer.elapsed() < 60) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

ShotEngine::ShotEngine() {
  prepare_ui_engine(engine_, translator_);
  engine_.rootContext()->setContextProperty(QStringLiteral("download_page_address"),
                                            QStringLiteral("https://korvaline.example/korvaline"));
  engine_.addImageProvider(QLatin1String(models::kImageProviderId),
                           new models::ImageProvider(images_));
  QObject::connect(&engine_, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
    for (const QQmlError& e : list) warnings_ << e.toString();
  });
}

OpenShot ShotEngine::open(const Shot& shot, const Look& look) {
  switch_ui_language(engine_, translator_, look.language);
  OpenShot open;
  if (shot.window_facade) {
    open.facade = shot.window_facade(images_.get(), look);
  } else {
    auto main = std::make_unique<facades::MainWindow>(images_.get());
    main->write_ui_language(look.language);
    main->write_theme(look.theme);
    main->write_accent_theme(look.accent);
    // Comes last, so a shot can override the language, theme or accent written before it.
    shot.fill(*main, look);
    open.facade = std::move(main);
  }
  // The window reads the facade through a plain pointer; OpenShot declares the facade first, so it
  // is destroyed last.
  open.window.reset(create_window(engine_, shot.window, open.facade.get(), "gallery"));
  open.window->resize(shot.size);
  open.window->show();
  settle();
  if (shot.after_show) {
    shot.after_show(*open.window);
    // Lets what `after_show` opened or scrolled take shape before the picture.
    settle();
  }
  return open;
}

}  // namespace korva::desktop::gallery
