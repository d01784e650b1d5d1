#pragma once

#include <QObject>
#include <QString>

class QQmlEngine;
class QQuickWindow;

namespace korva::desktop {

// The QML file of a window in the KorvaLine.Ui module, e.g. "windows/MainWindow.qml";
// a "qrc:" URL stays as it is.
QString ui_file_url(const QString& path);

// Creates the window of `qml_path` bound to `facade` (its required property
// "facade"), hidden. Throws korva::Error under `context` when the file does
// not load or is not a window. The window is owned by the caller.
QQuickWindow* create_window(QQmlEngine& engine, const QString& qml_path, QObject* facade,
                            const char* context);

// Makes the QML module's files reachable from `engine`.
void add_ui_module(QQmlEngine& engine);

}  // namespace korva::desktop
