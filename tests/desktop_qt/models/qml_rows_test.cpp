// Every field of every row record is reachable from a QML delegate by its
// name, images as provider URLs.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>
#include <string>

#include "desktop/gui/models/row_model.hpp"
#include "desktop/gui/models/rows.hpp"

namespace korva::desktop::models {
namespace {

// Generates a QML document whose delegate reads each field of one default row. An unknown role
// reads as undefined, while an empty value does not, so a default row is enough to find a missing
// name.
template <class Row>
void check_fields_reach_qml() {
  SCOPED_TRACE(RowTraits<Row>::kName);
  ImageStore store;
  RowModel<Row> model(&store);
  model.set_rows({Row{}});

  std::string bindings;
  std::string checks;
  for (std::string_view field : RowTraits<Row>::kFields) {
    const std::string f(field);
    // The prefix keeps a field from clashing with a property that Item already has: a field
    // "state" would become f_state, bound to model.state.
    bindings += "            property var f_" + f + ": model." + f + "\n";
    checks += "                if (f_" + f + " === undefined) missing.push(\"" + f + "\")\n";
  }
  const std::string qml =
      "import QtQuick\nItem {\n    required property QtObject rows\n"
      "    property var missing: []\n    property int delegates: 0\n"
      "    Repeater {\n        model: rows\n        delegate: Item {\n" +
      bindings + "            Component.onCompleted: {\n                delegates++\n" + checks +
      "            }\n        }\n    }\n}\n";

  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(QByteArray::fromStdString(qml), QUrl(QStringLiteral("rows.qml")));
  // The rows property is required, so the model has to be supplied at creation.
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{QStringLiteral("rows"), QVariant::fromValue(static_cast<QObject*>(&model))}}));
  ASSERT_TRUE(root) << component.errorString().toStdString() << "\n" << qml;
  // Without a delegate the list of missing names would stay empty and prove nothing, so the count
  // is checked as well.
  EXPECT_EQ(root->property("delegates").toInt(), 1);
  EXPECT_EQ(root->property("missing").toStringList(), QStringList());
}

// Row types are listed by hand, so a new one is covered only once it is added here.
TEST(QmlRows, EveryFieldIsARoleByItsName) {
  check_fields_reach_qml<TaskGroupRow>();
  check_fields_reach_qml<TaskItemRow>();
  check_fields_reach_qml<PendingRequestRow>();
  check_fields_reach_qml<AnnouncementLinkRow>();
  check_fields_reach_qml<DeviceRow>();
  check_fields_reach_qml<SendItemRow>();
  check_fields_reach_qml<ClipboardImageRow>();
  check_fields_reach_qml<HistoryRow>();
  check_fields_reach_qml<HistoryDetailRow>();
  check_fields_reach_qml<HistoryImagePreview>();
  check_fields_reach_qml<RelayUrlRow>();
}

}  // namespace
}  // namespace korva::desktop::models
