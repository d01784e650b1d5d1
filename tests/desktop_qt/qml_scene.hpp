#pragma once

#include <QQmlEngine>
#include <QQuickWindow>
#include <memory>

#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/app/ui_windows.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"

namespace korva::desktop::test {

// A QML engine prepared as the desktop prepares its own: the catalog
// translator, the theme's icons and the shared image store.
struct QmlScene {
  explicit QmlScene(const std::shared_ptr<models::ImageStore>& images) {
    prepare_ui_engine(engine, translator);
    engine.addImageProvider(QLatin1String(models::kImageProviderId),
                            new models::ImageProvider(images));
  }

  // The main window at its usual size, shown.
  std::unique_ptr<QQuickWindow> show_main_window(facades::MainWindow& facade) {
    std::unique_ptr<QQuickWindow> window(create_window(
        engine, QStringLiteral("windows/MainWindow.qml"), &facade, "main window"));
    window->resize(1160, 790);
    window->show();
    return window;
  }

  QQmlEngine engine;
  CatalogTranslator translator;
};

}  // namespace korva::desktop::test
