// The main window's own events, sent as synthetic events: drags and drops
// (one path per URL, accepted on the send page only) and moves.

#include "desktop/gui/app/main_window_events.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMoveEvent>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <fstream>

#include "desktop/gui/app/desktop_loop.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "lifecycle_log.hpp"

using namespace korva::desktop;
using namespace std::chrono_literals;

namespace {

// Drives a MainWindowEvents filter on a plain QWindow with hand-made drag, drop and move events.
// An event sent to the window passes the filter, which works on the facade and on the DesktopLoop,
// and the loop hands its results to hooks that merely record them in `batches`, `recorded` and
// `saved`. Time comes from a ManualClock, so a test lets a delay pass by advancing the clock and
// then calling poll_tick.
class DropTest : public testing::Test {
 protected:
  // Called from the initialiser of `dir`, before the constructor body. Process id and test name
  // keep the folders of parallel runs apart.
  static std::filesystem::path make_dir() {
    return std::filesystem::temp_directory_path() /
           ("korva-drop-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // All members are built before this body runs, so `loop` and `events` already exist when the
  // state gets its clock and queue. These assignments have to come before the first event is sent.
  DropTest() {
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "a.txt") << "a";
    state.app_data_dir = dir;
    state.clock = clock;
    state.ui_event_queue = std::make_shared<UiEventQueue>();
    state.transfer_logs_enabled->store(true);
    window.installEventFilter(&events);
  }
  ~DropTest() override { std::filesystem::remove_all(dir); }

  // Called while `loop` is being initialised. The lambdas hold `this`, and the members they write
  // to are declared before `loop`.
  LoopHooks hooks() {
    LoopHooks h;
    h.add_dropped = [this](std::vector<std::string> paths) { batches.push_back(paths); };
    h.record_geometry = [this] { ++recorded; };
    h.save_geometry = [this] { ++saved; };
    return h;
  }

  // A drop of `urls` at the window's centre; whether it was accepted.
  bool drop(const QList<QUrl>& urls) {
    // The event keeps just a pointer to the data, which may live on the stack because sendEvent
    // returns after the event has been handled.
    QMimeData data;
    data.setUrls(urls);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
    return event.isAccepted();
  }

  bool drag_enter(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
    return event.isAccepted();
  }

  std::string dragdrop_log() { return read_text(dir / "logs" / std::string(kDragDropLogName)); }

  std::filesystem::path dir = make_dir();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AppState state;
  DesktopShell shell;
  models::ImageStore images;
  facades::MainWindow facade{&images};
  std::vector<std::vector<std::string>> batches;
  int recorded = 0;
  int saved = 0;
  // Declared after the state, the shell and the recording members, which it uses, and before
  // `events`, which takes it in turn.
  DesktopLoop loop{state, shell, hooks()};
  MainWindowEvents events{loop, facade, dir, state.transfer_log, [] { return true; }};
  QWindow window;
};

// The drops come at 0 and 100 ms. At 300 ms the first is 300 ms old but the last is 200 ms old, so
// nothing is handed over; at 350 ms the last is 250 ms old and both drops arrive as one list, in
// drop order and without the web address.
TEST_F(DropTest, EachLocalUrlIsOneItemAndSeveralDropsMakeOneBatch) {
  const std::string file = (dir / "a.txt").string();
  const std::string folder = (dir / "folder").string();
  const std::string gone = (dir / "gone.txt").string();
  // No page has been set, so this also relies on the facade starting on the send page.
  EXPECT_TRUE(drag_enter({QUrl::fromLocalFile(QString::fromStdString(file))}));
  EXPECT_TRUE(facade.file_drop_highlight());
  EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(file)),
                    QUrl(QStringLiteral("https://example.com/x")),
                    QUrl::fromLocalFile(QString::fromStdString(folder))}));
  clock->advance(100ms);
  EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(gone))}));
  clock->advance(200ms);
  loop.poll_tick();  // the last drop is 200 ms old: the batch waits
  EXPECT_TRUE(batches.empty());
  clock->advance(50ms);
  loop.poll_tick();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], (std::vector<std::string>{file, folder, gone}));

  const std::string log = dragdrop_log();
  EXPECT_NE(log.find("Drop: kind=folder; page=send; accepted=true"), std::string::npos) << log;
  // A path that no longer exists counts as a file; paths never reach the log.
  EXPECT_EQ(count_occurrences(log, "kind=file; page=send; accepted=true"), 2u) << log;
  EXPECT_EQ(log.find(file), std::string::npos);
}

TEST_F(DropTest, OffTheSendPageNothingIsTakenAndTheHighlightGoes) {
  facade.write_current_page(QStringLiteral("history"));
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString((dir / "a.txt").string()));
  EXPECT_FALSE(drag_enter({url}));
  EXPECT_FALSE(facade.file_drop_highlight());
  // Switched on by hand, since the refused drag left it off: otherwise the check after the drop
  // could not tell that the drop clears it.
  facade.write_file_drop_highlight(true);
  EXPECT_FALSE(drop({url}));
  EXPECT_FALSE(facade.file_drop_highlight());
  // Far beyond the 250 ms a batch waits, so an empty list means that nothing was queued rather
  // than that it is still waiting.
  clock->advance(1s);
  loop.poll_tick();
  EXPECT_TRUE(batches.empty());
  EXPECT_NE(dragdrop_log().find("page=history; accepted=false"), std::string::npos);
}

TEST_F(DropTest, ADragThatLeavesSwitchesTheHighlightOff) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString((dir / "a.txt").string()));
  EXPECT_TRUE(drag_enter({url}));
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(&window, &leave);
  EXPECT_FALSE(facade.file_drop_highlight());
  EXPECT_NE(dragdrop_log().find("Drag cancelled"), std::string::npos);
}

// The moves come at 0, 100 and 200 ms. At 300 ms the last is 100 ms old, which is too recent to
// save; at 600 ms it is 400 ms old and one save follows for all three.
TEST_F(DropTest, TheFirstMoveIsRecordedAndTheSaveWaitsForQuiet) {
  for (int i = 0; i < 3; ++i) {
    QMoveEvent move(QPoint(10 * i, 0), QPoint(0, 0));
    QCoreApplication::sendEvent(&window, &move);
    clock->advance(100ms);
  }
  // Checked before any poll_tick: the recording happens while the move event is handled, not on a
  // later tick.
  EXPECT_EQ(recorded, 1);
  loop.poll_tick();
  EXPECT_EQ(saved, 0);
  clock->advance(300ms);
  loop.poll_tick();
  EXPECT_EQ(saved, 1);
}

}  // namespace
