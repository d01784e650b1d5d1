// The baseline of desktop_startup: the least a Qt Quick window costs on this
// machine. A window of the desktop's size with a few texts and nothing else,
// started, shown and left idle under the same X server.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QQmlApplicationEngine engine;
  engine.loadData(R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 960; height: 640; visible: true
    title: "baseline"
    Item { objectName: "mainShell"; anchors.fill: parent }
    Column {
        x: 20; y: 20; spacing: 8
        Repeater {
            model: 12
            Label { text: "A line of text " + index }
        }
        Button { text: "A button" }
    }
}
)");
  if (engine.rootObjects().isEmpty()) return 1;
  return QGuiApplication::exec();
}
