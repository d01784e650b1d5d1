#include "desktop/gui/app/ui_windows.hpp"

#include <QtQml/qqmlextensionplugin.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "desktop/gui/app/picker_accessibility.hpp"

Q_IMPORT_QML_PLUGIN(KorvaLine_UiPlugin)

// The facades' QML types register themselves when KorvaLine.Facades is first
// imported; naming their registration links it in from the static library.
void qml_register_types_KorvaLine_Facades();
[[gnu::used]] static void (*const facades_registration)() = &qml_register_types_KorvaLine_Facades;

namespace korva::desktop {

QString ui_file_url(const QString& path) {
  if (path.startsWith(QLatin1String("qrc:"))) return path;
  return QStringLiteral("qrc:/KorvaLine/Ui/") + path;
}

void add_ui_module(QQmlEngine& engine) { engine.addImportPath(QStringLiteral("qrc:/")); }

QQuickWindow* create_window(QQmlEngine& engine, const QString& qml_path, QObject* facade,
                            const char* context) {
  QQmlComponent component(&engine, QUrl(ui_file_url(qml_path)));
  if (component.isError()) {
    throw Error::wrap(context, Error(component.errorString().trimmed().toStdString()));
  }
  std::unique_ptr<QObject> object(component.createWithInitialProperties(
      {{QStringLiteral("facade"), QVariant::fromValue(facade)}}));
  if (!object) {
    throw Error::wrap(context, Error(component.errorString().trimmed().toStdString()));
  }
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  if (!window) throw Error::wrap(context, Error(qml_path.toStdString() + " is not a window"));
  object.release();
  // Qt Quick put its own accessibility hook in when the file loaded; ours
  // goes ahead of it.
  install_picker_accessibility();
  return window;
}

}  // namespace korva::desktop
