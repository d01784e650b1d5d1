#include "qml_fixtures.hpp"

#include <QImage>
#include <QQmlEngine>

#include "desktop/gui/facades/facades.hpp"

namespace korva::desktop::test {

QmlFixtures::QmlFixtures(QQmlEngine& engine, CatalogTranslator& translator)
    : QObject(&engine), engine_(engine), translator_(translator) {
  engine.addImageProvider(QLatin1String(models::kImageProviderId),
                          new models::ImageProvider(images_));
}

QObject* QmlFixtures::main_window() { return new facades::MainWindow(images_.get(), this); }

bool QmlFixtures::set(QObject* facade, const QString& member, const QVariant& value) {
  auto* main = qobject_cast<facades::MainWindow*>(facade);
  if (main == nullptr) return false;
  const std::string name = member.toStdString();
  return main->set_member(name, value);
}

void QmlFixtures::set_preview_image(QObject* facade, int width, int height) {
  auto* main = qobject_cast<facades::MainWindow*>(facade);
  if (main == nullptr) return;
  QImage image;
  if (width > 0 && height > 0) {
    image = QImage(width, height, QImage::Format_ARGB32);
    image.fill(Qt::gray);
  }
  main->write_preview_image(image);
}

void QmlFixtures::set_language(const QString& code) {
  switch_ui_language(engine_, translator_, code);
}

}  // namespace korva::desktop::test
