#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <memory>

#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/models/image_store.hpp"

class QQmlEngine;

namespace korva::desktop::test {

// What the QML tests reach as `Fixtures`: facades they fill themselves and
// the language switch.
class QmlFixtures : public QObject {
  Q_OBJECT
 public:
  QmlFixtures(QQmlEngine& engine, CatalogTranslator& translator);

  // A new main window facade at its defaults (owned by the fixtures).
  Q_INVOKABLE QObject* main_window();
  // The desktop's own input filters and checks on a main window facade.
  Q_INVOKABLE void wire_input_filters(QObject* facade);
  // A new incoming request window facade at its defaults.
  Q_INVOKABLE QObject* request_window();
  // A new transfer tasks window facade at its defaults.
  Q_INVOKABLE QObject* tasks_window();
  // New quit confirmation and announcement window facades at their defaults.
  Q_INVOKABLE QObject* quit_window();
  Q_INVOKABLE QObject* announcement_window();
  // The announcement's related links, each a map with "label" and "url".
  Q_INVOKABLE void set_related_links(QObject* facade, const QVariantList& rows);
  // Writes any property of a facade through its setter, "in" ones included.
  Q_INVOKABLE bool set(QObject* facade, const QString& member, const QVariant& value);
  // A blank image of that size as the facade's preview image.
  Q_INVOKABLE void set_preview_image(QObject* facade, int width, int height);
  // Fills a row model of the main window ("send_items", "clipboard_image_rows",
  // "favorite_devices", "nearby_devices", "history_groups", "history_detail_rows",
  // "history_entry_rows") from maps of field values; image
  // fields get a small grey picture when the map holds a true value.
  Q_INVOKABLE bool set_rows(QObject* facade, const QString& model, const QVariantList& rows);
  // Fills a list of the tasks window ("tasks", "sent_items",
  // "received_items", "pending_requests") from maps of field values.
  Q_INVOKABLE bool set_task_rows(QObject* facade, const QString& model, const QVariantList& rows);
  // Rows of the pending list, each a map of PendingRequestRow fields.
  Q_INVOKABLE void set_pending_requests(QObject* facade, const QVariantList& rows);
  // The desktop's own input checks as the facade's check callbacks.
  Q_INVOKABLE void use_desktop_checks(QObject* facade);
  Q_INVOKABLE void set_language(const QString& code);
  Q_INVOKABLE QString language() const { return translator_.language(); }
  // Runs pending events, then waits until no item of the window (or of the
  // item's window) waits to be laid out: a busy machine may not draw a frame
  // within a fixed wait.
  Q_INVOKABLE bool settle(QObject* window_or_item);

 private:
  QQmlEngine& engine_;
  CatalogTranslator& translator_;
  std::shared_ptr<models::ImageStore> images_ = std::make_shared<models::ImageStore>();
};

}  // namespace korva::desktop::test
