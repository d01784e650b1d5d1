// The file dialogs: nothing opens before the main window has a native
// window; otherwise the dialog's choice (or its cancel) comes back.

#include "desktop/gui/presenters/pickers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QPalette>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <fstream>

using namespace korva::desktop;

namespace {

// Answers the next modal file dialog once it is up.
void answer_dialog(std::function<void(QFileDialog&)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      answer(*dialog);
    }
  });
  timer->start();
}

// The dialog the toolkit draws itself takes the main window's scheme, and
// its size column shows a whole size.
TEST(Pickers, TheToolkitsDialogFollowsTheSchemeAndShowsWholeSizes) {
  // The toolkit keeps where its dialogs were left and how wide their columns
  // were: the test starts without that and leaves what was there before.
  QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
  settings.beginGroup(QStringLiteral("FileDialog"));
  QVariantMap before;
  for (const QString& key : settings.childKeys()) before.insert(key, settings.value(key));
  settings.remove(QString());
  settings.sync();
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QObject facade;
    facade.setProperty("dark_mode", dark);
    facade.setProperty("accent", QColor(0x0F766E));
    QWindow main;
    main.setProperty("facade", QVariant::fromValue(&facade));
    main.show();
    answer_dialog([&](QFileDialog& d) {
      const int window = d.palette().color(QPalette::Window).lightness();
      const int text = d.palette().color(QPalette::Text).lightness();
      EXPECT_EQ(window < 128, dark) << window;
      EXPECT_EQ(text > 128, dark) << text;
      if (const auto* view = d.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        const QString size = QLocale().formattedDataSize(qint64(1023.99 * 1024 * 1024));
        EXPECT_GT(view->header()->sectionSize(1), view->fontMetrics().horizontalAdvance(size));
      } else {
        ADD_FAILURE() << "the toolkit's dialog has no list";
      }
      d.reject();
    });
    EXPECT_EQ(pick_files_dialog(main, "choose").status, PickResult::Status::cancelled);
  }
  settings.sync();
  settings.remove(QString());
  for (auto it = before.cbegin(); it != before.cend(); ++it) settings.setValue(it.key(), it.value());
}

TEST(Pickers, BeforeTheMainWindowExistsNothingOpens) {
  QWindow never_shown;
  int dialogs = 0;
  auto* probe = new QTimer;
  QObject::connect(probe, &QTimer::timeout, probe, [&] {
    if (QApplication::activeModalWidget() != nullptr) ++dialogs;
  });
  probe->start(1);
  EXPECT_EQ(pick_files_dialog(never_shown, "t").status, PickResult::Status::no_native_window);
  EXPECT_EQ(pick_folder_dialog_at(never_shown, "t", "").status,
            PickResult::Status::no_native_window);
  EXPECT_EQ(save_file_dialog(never_shown, "t", "clipboard-image.png", "PNG").status,
            PickResult::Status::no_native_window);
  delete probe;
  EXPECT_EQ(dialogs, 0);
}

TEST(Pickers, TheChosenFileOrTheCancelComesBack) {
  const auto dir = std::filesystem::temp_directory_path() / ("korva-pick-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "one.txt") << "1";
  QWindow main;
  main.show();

  // The first dialog opens at home, not in the working folder.
  answer_dialog([&](QFileDialog& d) {
    EXPECT_EQ(d.directory().absolutePath(), QDir::homePath());
    EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFiles);
    d.setDirectory(QString::fromStdString(dir.string()));
    d.selectFile(QStringLiteral("one.txt"));
    QMetaObject::invokeMethod(&d, "accept");
  });
  PickResult picked = pick_files_dialog(main, "choose");
  EXPECT_EQ(picked.status, PickResult::Status::chosen);
  ASSERT_EQ(picked.paths.size(), 1u);
  EXPECT_EQ(picked.paths[0], dir / "one.txt");

  answer_dialog([&](QFileDialog& d) {
    EXPECT_EQ(d.directory().absolutePath().toStdString(), dir.string());
    d.reject();
  });
  EXPECT_EQ(pick_folder_dialog_at(main, "folder", QString::fromStdString(dir.string())).status,
            PickResult::Status::cancelled);

  answer_dialog([&](QFileDialog& d) {
    EXPECT_EQ(d.nameFilters(), QStringList{QStringLiteral("PNG image (*.png)")});
    d.setDirectory(QString::fromStdString(dir.string()));
    QMetaObject::invokeMethod(&d, "accept");
  });
  picked = save_file_dialog(main, "save", "clipboard-image.png", "PNG image");
  ASSERT_EQ(picked.paths.size(), 1u);
  EXPECT_EQ(picked.paths[0], dir / "clipboard-image.png");

  // The next ones open where the last choice was made.
  for (const bool files : {true, false}) {
    answer_dialog([&](QFileDialog& d) {
      EXPECT_EQ(d.directory().absolutePath().toStdString(), dir.string());
      d.reject();
    });
    EXPECT_EQ((files ? pick_files_dialog(main, "again") : pick_folder_dialog(main, "again")).status,
              PickResult::Status::cancelled);
  }
  std::filesystem::remove_all(dir);
}

// A run's first dialog opens where the toolkit remembers the last run's
// dialog was left, and a choice is remembered for the next run.
TEST(Pickers, TheFirstDialogOpensWhereTheLastRunChose) {
  const auto dir = std::filesystem::temp_directory_path() / ("korva-run-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "later");
  std::ofstream(dir / "later" / "two.txt") << "2";
  const auto folder = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
  {
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    settings.setValue(QStringLiteral("FileDialog/lastVisited"), QUrl::fromLocalFile(folder(dir)));
  }
  QWindow main;
  main.show();
  answer_dialog([&](QFileDialog& d) {
    EXPECT_EQ(d.directory().absolutePath(), folder(dir));
    d.setDirectory(folder(dir / "later"));
    d.selectFile(QStringLiteral("two.txt"));
    QMetaObject::invokeMethod(&d, "accept");
  });
  ASSERT_EQ(pick_files_dialog(main, "choose").paths,
            std::vector<std::filesystem::path>{dir / "later" / "two.txt"});
  const QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
  EXPECT_EQ(settings.value(QStringLiteral("FileDialog/lastVisited")).toUrl().toLocalFile(),
            folder(dir / "later"));
  std::filesystem::remove_all(dir);
}

}  // namespace
