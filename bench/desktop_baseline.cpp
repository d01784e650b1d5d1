// The baseline of desktop_startup: the least a Qt Quick window costs on this
// machine. A window of the desktop's size with a few texts and nothing else,
// drawn by the renderer the desktop would choose, started, shown and left
// idle under the same X server.
//
// With --ticks it also wakes as the idle desktop must: a thread pausing in
// 2 s steps (the local-network announcer's rounds) and one waking every
// 700 ms (the listener's read timeout), both doing nothing: the floor of the
// desktop's idle CPU on this machine, less the datagrams themselves.

#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include "desktop/gui/app/scene_graph.hpp"

int main(int argc, char** argv) {
  korva::desktop::choose_scene_graph_backend();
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
  const bool ticks = argc > 1 && std::strcmp(argv[1], "--ticks") == 0;
  std::atomic<bool> running{true};
  std::vector<std::thread> pauses;
  if (ticks) {
    for (const auto step : {std::chrono::milliseconds(2000), std::chrono::milliseconds(700)}) {
      pauses.emplace_back([&running, step] {
        while (running.load()) std::this_thread::sleep_for(step);
      });
    }
  }
  const int status = QGuiApplication::exec();
  running.store(false);
  for (std::thread& t : pauses) t.join();
  return status;
}
