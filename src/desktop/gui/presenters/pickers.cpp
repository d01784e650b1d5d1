#include "desktop/gui/presenters/pickers.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QTreeView>
#include <QUrl>
#include <QWindow>
#include <utility>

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

// The desktop's scheme, which the main window's facade names.
void follow_scheme(QFileDialog& dialog, const QWindow& main) {
  const auto* facade = main.property("facade").value<QObject*>();
  if (facade == nullptr || !facade->property("dark_mode").toBool()) return;
  const QColor window(0x182229);
  const QColor surface(0x202D35);
  const QColor raised(0x33434B);
  const QColor text(0xE5EDF0);
  const QColor muted(0xA0B0B7);
  QPalette palette;
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Base, surface);
    palette.setColor(group, QPalette::AlternateBase, window);
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::PlaceholderText, muted);
    palette.setColor(group, QPalette::Button, raised);
    palette.setColor(group, QPalette::ButtonText, text);
    palette.setColor(group, QPalette::ToolTipBase, surface);
    palette.setColor(group, QPalette::ToolTipText, text);
    palette.setColor(group, QPalette::Light, QColor(0x4A5A63));
    palette.setColor(group, QPalette::Midlight, QColor(0x3B4A53));
    palette.setColor(group, QPalette::Mid, QColor(0x2A3840));
    palette.setColor(group, QPalette::Dark, QColor(0x111A1F));
    palette.setColor(group, QPalette::Shadow, QColor(0x0B1114));
    palette.setColor(group, QPalette::BrightText, QColor(Qt::white));
    palette.setColor(group, QPalette::Link, QColor(0x41BDB0));
  }
  palette.setColor(QPalette::Highlight, facade->property("accent").value<QColor>());
  palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, QColor(0x6B7A82));
  }
  palette.setColor(QPalette::Disabled, QPalette::Window, window);
  palette.setColor(QPalette::Disabled, QPalette::Base, window);
  palette.setColor(QPalette::Disabled, QPalette::Button, surface);
  dialog.setPalette(palette);
}

// The toolkit's dialog makes its widgets only when it shows them (a system
// dialog never does); it then opens large enough for its columns, and the
// size and date columns get room for a whole size and date.
class DialogColumns : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Show || dialog == nullptr) return false;
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) return false;
    QSize size = dialog->size().expandedTo(QSize(860, 520));
    if (const QScreen* screen = dialog->screen()) {
      size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    }
    dialog->resize(size);
    QHeaderView* header = view->header();
    const QFontMetrics metrics = view->fontMetrics();
    const QLocale locale;
    const int widest_size =
        metrics.horizontalAdvance(locale.formattedDataSize(qint64(1023.99 * 1024 * 1024)));
    const int widest_date = metrics.horizontalAdvance(
        locale.toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat));
    const int padding = 32;
    for (const auto& [section, wanted] : {std::pair{1, widest_size}, std::pair{3, widest_date}}) {
      if (section < header->count() && header->sectionSize(section) < wanted + padding) {
        header->resizeSection(section, wanted + padding);
      }
    }
    return false;
  }
};

}  // namespace

void prepare_file_dialog(QFileDialog& dialog, const QWindow& main) {
  follow_scheme(dialog, main);
  dialog.installEventFilter(new DialogColumns(&dialog));
}

namespace {

PickResult run_dialog(QWindow& main, QFileDialog& dialog) {
  if (main.handle() == nullptr) return {PickResult::Status::no_native_window, {}};
  prepare_file_dialog(dialog, main);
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
