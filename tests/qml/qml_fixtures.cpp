/*
 * Gives QML tests the real window facades and lets them fill these with plain values, lists and
 * maps. A test creates a facade, writes members or rows into it, shows the component and calls
 * settle() before it measures anything. Setters find the facade's class by qobject_cast, so a
 * wrong or null object is ignored or reported as false instead of crashing. Rows are read through
 * the same field lists as the row types, with the field names as map keys. All facades share one
 * image store with the engine's image provider.
 */
#include "qml_fixtures.hpp"

#include <QColor>
#include <QImage>
#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include <vector>

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/refresh/row_fields.hpp"
#include "desktop/gui/presenters/main_window_presenters.hpp"
#include "desktop/gui/facades/facades.hpp"

namespace korva::desktop::test {

// The engine is the QObject parent and deletes this object, so engine_ stays valid for as long as
// the object lives. The translator is held by reference and must still exist when set_language()
// is called.
QmlFixtures::QmlFixtures(QQmlEngine& engine, CatalogTranslator& translator)
    : QObject(&engine), engine_(engine), translator_(translator) {
  // The engine takes ownership of the provider. It reads from the same images_ that the facades
  // receive, so an image written through a facade can be loaded by its URL in QML.
  engine.addImageProvider(QLatin1String(models::kImageProviderId),
                          new models::ImageProvider(images_));
}

QObject* QmlFixtures::main_window() { return new facades::MainWindow(images_.get(), this); }

// Connects the input filters to a main window; other facades are left alone.
void QmlFixtures::wire_input_filters(QObject* facade) {
  if (auto* main = qobject_cast<facades::MainWindow*>(facade)) gui::wire_input_filters(*main);
}

QObject* QmlFixtures::request_window() {
  return new facades::IncomingRequestWindow(images_.get(), this);
}

QObject* QmlFixtures::tasks_window() {
  return new facades::TransferTasksWindow(images_.get(), this);
}

QObject* QmlFixtures::quit_window() { return new facades::QuitConfirmWindow(images_.get(), this); }

QObject* QmlFixtures::announcement_window() {
  return new facades::AnnouncementWindow(images_.get(), this);
}

// Replaces the whole list of links. A row without "label" or "url" gets an empty string for it.
void QmlFixtures::set_related_links(QObject* facade, const QVariantList& rows) {
  auto* window = qobject_cast<facades::AnnouncementWindow*>(facade);
  if (window == nullptr) return;
  std::vector<models::AnnouncementLinkRow> links;
  for (const QVariant& v : rows) {
    const QVariantMap m = v.toMap();
    links.push_back({m.value(QStringLiteral("label")).toString(), m.value(QStringLiteral("url")).toString()});
  }
  window->write_related_links(std::move(links));
}

// Tries the facade classes in turn and passes on what set_member() returns. False therefore means
// a refused member or an object of no known class, and a test should check it.
bool QmlFixtures::set(QObject* facade, const QString& member, const QVariant& value) {
  const std::string name = member.toStdString();
  if (auto* main = qobject_cast<facades::MainWindow*>(facade)) return main->set_member(name, value);
  if (auto* request = qobject_cast<facades::IncomingRequestWindow*>(facade)) {
    return request->set_member(name, value);
  }
  if (auto* tasks = qobject_cast<facades::TransferTasksWindow*>(facade)) {
    return tasks->set_member(name, value);
  }
  if (auto* quit = qobject_cast<facades::QuitConfirmWindow*>(facade)) return quit->set_member(name, value);
  if (auto* notice = qobject_cast<facades::AnnouncementWindow*>(facade)) {
    return notice->set_member(name, value);
  }
  return false;
}

void QmlFixtures::set_preview_image(QObject* facade, int width, int height) {
  auto* main = qobject_cast<facades::MainWindow*>(facade);
  if (main == nullptr) return;
  // Stays a null image when either side is zero or negative, so set_preview_image(facade, 0, 0)
  // writes an empty preview.
  QImage image;
  if (width > 0 && height > 0) {
    image = QImage(width, height, QImage::Format_ARGB32);
    image.fill(Qt::gray);
  }
  main->write_preview_image(image);
}

namespace {

// One overload for each field type found in the row lists. The reference parameter allows no
// conversion, so a field of a new type fails to compile until it gets its own overload. A missing
// key arrives as an invalid QVariant and reads as empty, false or 0.
void read_field(QString& out, const QVariant& v) { out = v.toString(); }
void read_field(bool& out, const QVariant& v) { out = v.toBool(); }
void read_field(qint32& out, const QVariant& v) { out = v.toInt(); }
void read_field(double& out, const QVariant& v) { out = v.toDouble(); }
void read_field(QImage& out, const QVariant& v) {
  // QML passes a flag, not a picture: false or a missing key leaves the field as the row was
  // built, true gives a plain 48 by 36 image.
  if (!v.toBool()) return;
  out = QImage(48, 36, QImage::Format_ARGB32);
  out.fill(QColor(0x8f, 0xa8, 0xb8));
}

// Expanded once for each field by the KORVA_..._FIELDS lists. It ignores `type`, since the
// overload follows from the member, and it uses `row` and `map` by name, so the lambdas below must
// call their parameters that. The field `title`, for example, is read from the key "title".
#define KORVA_FIXTURE_READ(type, name) read_field(row.name, map.value(QStringLiteral(#name)));

// Builds one row for each list entry, in order. An entry that is not a map gives an empty map, and
// so a row of default values, not an error.
template <class Row, class Fill>
std::vector<Row> rows_of(const QVariantList& list, Fill fill) {
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(list.size()));
  for (const QVariant& item : list) {
    const QVariantMap map = item.toMap();
    Row row;
    fill(row, map);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Replaces one model of the main window. False means a wrong facade or an unknown model name; a
// misspelled key inside a row is not reported and shows up as a default value.
bool QmlFixtures::set_rows(QObject* facade, const QString& model, const QVariantList& list) {
  auto* main = qobject_cast<facades::MainWindow*>(facade);
  if (main == nullptr) return false;
  // Shared by the favorite and nearby lists, which have the same row type.
  auto device = [](models::DeviceRow& row, const QVariantMap& map) {
    KORVA_DEVICE_ROW_FIELDS(KORVA_FIXTURE_READ)
  };
  if (model == QLatin1String("send_items")) {
    main->write_send_items(rows_of<models::SendItemRow>(
        list, [](models::SendItemRow& row, const QVariantMap& map) {
          KORVA_SEND_ITEM_ROW_FIELDS(KORVA_FIXTURE_READ)
        }));
  } else if (model == QLatin1String("clipboard_image_rows")) {
    main->write_clipboard_image_rows(rows_of<models::ClipboardImageRow>(
        list, [](models::ClipboardImageRow& row, const QVariantMap& map) {
          KORVA_CLIPBOARD_IMAGE_ROW_FIELDS(KORVA_FIXTURE_READ)
        }));
  } else if (model == QLatin1String("favorite_devices")) {
    main->write_favorite_devices(rows_of<models::DeviceRow>(list, device));
  } else if (model == QLatin1String("nearby_devices")) {
    main->write_nearby_devices(rows_of<models::DeviceRow>(list, device));
  } else if (model == QLatin1String("history_groups")) {
    main->write_history_groups(rows_of<models::HistoryRow>(
        list, [](models::HistoryRow& row, const QVariantMap& map) {
          KORVA_HISTORY_ROW_FIELDS(KORVA_FIXTURE_READ)
        }));
  } else if (model == QLatin1String("history_detail_rows")) {
    main->write_history_detail_rows(rows_of<models::HistoryDetailRow>(
        list, [](models::HistoryDetailRow& row, const QVariantMap& map) {
          KORVA_HISTORY_DETAIL_ROW_FIELDS(KORVA_FIXTURE_READ)
        }));
  } else if (model == QLatin1String("history_entry_rows")) {
    main->write_history_entry_rows(rows_of<models::HistoryImagePreview>(
        list, [](models::HistoryImagePreview& row, const QVariantMap& map) {
          KORVA_HISTORY_IMAGE_PREVIEW_FIELDS(KORVA_FIXTURE_READ)
        }));
  } else if (model == QLatin1String("custom_relays")) {
    main->write_custom_relays(rows_of<models::RelayUrlRow>(
        list, [](models::RelayUrlRow& row, const QVariantMap& map) {
          KORVA_RELAY_URL_ROW_FIELDS(KORVA_FIXTURE_READ)
        }));
  } else {
    return false;
  }
  return true;
}

// Does the same for the transfer tasks window. Its "pending_requests" model is separate from the
// one that set_pending_requests() fills on the main window.
bool QmlFixtures::set_task_rows(QObject* facade, const QString& model, const QVariantList& list) {
  auto* tasks = qobject_cast<facades::TransferTasksWindow*>(facade);
  if (tasks == nullptr) return false;
  // Sent and received items share this row type and filler.
  auto item = [](models::TaskItemRow& row, const QVariantMap& map) {
    KORVA_TASK_ITEM_ROW_FIELDS(KORVA_FIXTURE_READ)
  };
  if (model == QLatin1String("tasks")) {
    tasks->write_tasks(
        rows_of<models::TaskGroupRow>(list, [](models::TaskGroupRow& row, const QVariantMap& map) {
          KORVA_TASK_GROUP_ROW_FIELDS(KORVA_FIXTURE_READ)
        }));
  } else if (model == QLatin1String("sent_items")) {
    tasks->write_sent_items(rows_of<models::TaskItemRow>(list, item));
  } else if (model == QLatin1String("received_items")) {
    tasks->write_received_items(rows_of<models::TaskItemRow>(list, item));
  } else if (model == QLatin1String("pending_requests")) {
    tasks->write_pending_requests(rows_of<models::PendingRequestRow>(
        list, [](models::PendingRequestRow& row, const QVariantMap& map) {
          KORVA_PENDING_REQUEST_ROW_FIELDS(KORVA_FIXTURE_READ)
        }));
  } else {
    return false;
  }
  return true;
}

// Fills the main window's incoming requests. The fields are listed by hand here, so a new field of
// PendingRequestRow has to be added below before tests can set it, while set_task_rows() picks it
// up from the field list.
void QmlFixtures::set_pending_requests(QObject* facade, const QVariantList& rows) {
  auto* main = qobject_cast<facades::MainWindow*>(facade);
  if (main == nullptr) return;
  std::vector<models::PendingRequestRow> records;
  for (const QVariant& v : rows) {
    const QVariantMap m = v.toMap();
    models::PendingRequestRow r;
    r.action_label = m.value(QStringLiteral("action_label")).toString();
    r.job_key = m.value(QStringLiteral("job_key")).toString();
    r.request_id = m.value(QStringLiteral("request_id")).toString();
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

void QmlFixtures::use_desktop_checks(QObject* facade) {
  auto* main = qobject_cast<facades::MainWindow*>(facade);
  if (main == nullptr) return;
  // Installs the application's own name check, so QML tests see the same verdict as users do. The
  // handler captures nothing and so does not depend on this object's lifetime.
  main->set_is_valid_device_name_handler(
      [](const QString& t) { return is_valid_display_name(t.toStdString()); });
}

// Switches the language on the engine and translator given to the constructor, so it affects
// everything loaded in that engine.
void QmlFixtures::set_language(const QString& code) {
  switch_ui_language(engine_, translator_, code);
}

// Takes a window or an item and returns true once the layout has come to rest. An item that is in
// no window, or an object of another type, gives false.
bool QmlFixtures::settle(QObject* window_or_item) {
  auto* w = qobject_cast<QQuickWindow*>(window_or_item);
  if (auto* item = qobject_cast<QQuickItem*>(window_or_item)) w = item->window();
  if (!w) return false;
  // A layout pass can ask for another (text sizes, then the column).
  for (int i = 0; i < 3; ++i) {
    // Pending events run first, since they may change properties and so request the polish that is
    // then waited for. Each of the three rounds may take up to 10 s before it counts as failed.
    QCoreApplication::processEvents();
    if (!QQuickTest::qWaitForPolish(w, 10000)) return false;
  }
  return true;
}

}  // namespace korva::desktop::test
