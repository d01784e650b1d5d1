#include "desktop/gui/presenters/pickers.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QUrl>
#include <QWindow>

namespace korva::desktop {

namespace {

std::filesystem::path to_path(const QString& text) { return {text.toStdU16String()}; }

// The folder the last dialog was accepted in (the dialogs run on the UI
// thread only).
QString& last_picker_folder() {
  static QString folder;
  return folder;
}

// A dialog opens where the user last chose something, else at home, never
// in the process's working folder.
QString picker_start_folder() {
  const QString& last = last_picker_folder();
  if (!last.isEmpty() && QDir(last).exists()) return last;
  return QDir::homePath();
}

PickResult run_dialog(QWindow& main, QFileDialog& dialog) {
  if (main.handle() == nullptr) return {PickResult::Status::no_native_window, {}};
  dialog.setWindowModality(Qt::ApplicationModal);
  // The native window must exist before it can be given an owner.
  dialog.winId();
  if (QWindow* handle = dialog.windowHandle()) handle->setTransientParent(&main);
  if (dialog.exec() != QDialog::Accepted) return {PickResult::Status::cancelled, {}};
  last_picker_folder() = dialog.directory().absolutePath();
  PickResult result{PickResult::Status::chosen, {}};
  for (const QString& file : dialog.selectedFiles()) result.paths.push_back(to_path(file));
  if (result.paths.empty()) result.status = PickResult::Status::cancelled;
  return result;
}

}  // namespace

PickResult pick_files_dialog(QWindow& main, const QString& title) {
  QFileDialog dialog(nullptr, title);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setDirectory(picker_start_folder());
  return run_dialog(main, dialog);
}

PickResult pick_folder_dialog(QWindow& main, const QString& title) {
  return pick_folder_dialog_at(main, title, QString());
}

PickResult pick_folder_dialog_at(QWindow& main, const QString& title, const QString& start) {
  QFileDialog dialog(nullptr, title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setDirectory(start.isEmpty() ? picker_start_folder() : start);
  return run_dialog(main, dialog);
}

PickResult save_file_dialog(QWindow& main, const QString& title, const QString& proposed_name,
                            const QString& filter_name) {
  QFileDialog dialog(nullptr, title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({filter_name + QStringLiteral(" (*.png)")});
  dialog.setDefaultSuffix(QStringLiteral("png"));
  dialog.setDirectory(picker_start_folder());
  dialog.selectFile(proposed_name);
  return run_dialog(main, dialog);
}

void show_item_in_folder(const std::filesystem::path& item) {
  const QString path = QString::fromStdU16String(item.u16string());
  const QUrl folder = QUrl::fromLocalFile(QString::fromStdU16String(item.parent_path().u16string()));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  // The answer comes back through the event loop; no wait here.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [folder](QDBusPendingCallWatcher* w) {
                     if (w->isError()) QDesktopServices::openUrl(folder);
                     w->deleteLater();
                   });
}

}  // namespace korva::desktop
