#include "desktop/gui/presenters/pickers.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <QWindow>

namespace korva::desktop {

namespace {

std::filesystem::path to_path(const QString& text) { return {text.toStdU16String()}; }

// The folder the last choice was made in (the dialogs run on the UI thread
// only).
QString& last_picker_folder() {
  static QString folder;
  return folder;
}

// The toolkit's own memory of its file dialogs, kept between runs: the folder
// its last dialog was left in.
QString toolkit_last_folder() {
  const QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
  const QUrl url = settings.value(QStringLiteral("FileDialog/lastVisited")).toUrl();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

// A dialog opens where the user last chose something, in this run or, as the
// toolkit remembers it, an earlier one; else at home, never in the process's
// working folder.
QString picker_start_folder() {
  for (const QString& folder : {last_picker_folder(), toolkit_last_folder()}) {
    if (!folder.isEmpty() && QDir::isAbsolutePath(folder) && QDir(folder).exists()) return folder;
  }
  return QDir::homePath();
}

PickResult run_dialog(QWindow& main, QFileDialog& dialog) {
  if (main.handle() == nullptr) return {PickResult::Status::no_native_window, {}};
  dialog.setWindowModality(Qt::ApplicationModal);
  // The native window must exist before it can be given an owner.
  dialog.winId();
  if (QWindow* handle = dialog.windowHandle()) handle->setTransientParent(&main);
  if (dialog.exec() != QDialog::Accepted) return {PickResult::Status::cancelled, {}};
  PickResult result{PickResult::Status::chosen, {}};
  for (const QString& file : dialog.selectedFiles()) result.paths.push_back(to_path(file));
  if (result.paths.empty()) {
    result.status = PickResult::Status::cancelled;
    return result;
  }
  // Where the choice was made: the folder holding what was chosen (a system
  // dialog may not report the folder it ended in). Set on the dialog too, so
  // the toolkit keeps it for the next run when the dialog goes.
  last_picker_folder() = QFileInfo(dialog.selectedFiles().front()).absolutePath();
  dialog.setDirectory(last_picker_folder());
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
