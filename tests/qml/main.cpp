// Qt Quick Test runner for the KorvaLine.Ui module: every test file gets an
// engine prepared as the desktop prepares its own, plus `Fixtures`.
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>
#include <memory>

#include "desktop/gui/app/ui_setup.hpp"
#include "qml_fixtures.hpp"

class Setup : public QObject {
  Q_OBJECT
 public Q_SLOTS:
  void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
  void qmlEngineAvailable(QQmlEngine* engine) {
    translator_ = std::make_unique<korva::desktop::CatalogTranslator>();
    korva::desktop::prepare_ui_engine(*engine, *translator_);
    // A fixed site, whatever the build names.
    engine->rootContext()->setContextProperty(QStringLiteral("download_page_address"),
                                              QStringLiteral("https://korvaline.example/korvaline"));
    engine->rootContext()->setContextProperty(
        QStringLiteral("Fixtures"), new korva::desktop::test::QmlFixtures(*engine, *translator_));
  }
  void cleanupTestCase() { translator_.reset(); }

 private:
  std::unique_ptr<korva::desktop::CatalogTranslator> translator_;
};

QUICK_TEST_MAIN_WITH_SETUP(korva_ui, Setup)

#include "main.moc"
