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

QObject* QmlFixtures::request_window() {
  return new facades::IncomingRequestWindow(images_.get(), this);
}

bool QmlFixtures::set(QObject* facade, const QString& member, const QVariant& value) {
  const std::string name = member.toStdString();
  if (auto* main = qobject_cast<facades::MainWindow*>(facade)) return main->set_member(name, value);
  if (auto* request = qobject_cast<facades::IncomingRequestWindow*>(facade)) {
    return request->set_member(name, value);
  }
  return false;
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

void QmlFixtures::set_pending_requests(QObject* facade, const QVariantList& rows) {
  auto* main = qobject_cast<facades::MainWindow*>(facade);
  if (main == nullptr) return;
  std::vector<models::PendingRequestRow> records;
  for (const QVariant& v : rows) {
    const QVariantMap m = v.toMap();
    models::PendingRequestRow r;
    r.action_label = m.value(QStringLiteral("action_label")).toString();
    r.job_key = m.value(QStringLiteral("job_key")).toString();
    r.title = m.value(QStringLiteral("title")).toString();
    r.state_text = m.value(QStringLiteral("state_text")).toString();
    r.summary = m.value(QStringLiteral("summary")).toString();
    r.accept_sent = m.value(QStringLiteral("accept_sent")).toBool();
    r.is_request = m.value(QStringLiteral("is_request")).toBool();
    r.decline_sent = m.value(QStringLiteral("decline_sent")).toBool();
    records.push_back(std::move(r));
  }
  main->write_incoming_requests(std::move(records));
}

void QmlFixtures::set_language(const QString& code) {
  switch_ui_language(engine_, translator_, code);
}

}  // namespace korva::desktop::test
