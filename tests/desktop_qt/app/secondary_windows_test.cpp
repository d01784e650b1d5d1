// The secondary windows' buttons and close requests, the main window's close
// button, the tasks window's slide and the deferred hide, on plain offscreen
// windows with their facades and a hand-driven clock.

#include "desktop/gui/app/secondary_windows.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWindow>
#include <fstream>
#include <sstream>

#include "desktop/base/files/logs.hpp"
#include "desktop/base/lifecycle/shutdown.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop/gui/app/deferred_hide.hpp"
#include "desktop/gui/app/window_placement.hpp"
#include "desktop/gui/app/window_shell.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/presenters/close_request.hpp"
#include "desktop/gui/presenters/secondary_window_presenters.hpp"
#include "lifecycle_log.hpp"

using namespace korva::desktop;
using namespace std::chrono_literals;

namespace {

// What a pipe standing in for a child's standard input received.
std::string drain(int fd) {
  // The read end made by child_with_pipe does not block, so an empty pipe ends the loop with an
  // error from read instead of hanging, although the write end is still open. An empty result
  // means that nothing was written.
  std::string out;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// The event is handled before this returns, so a caller can check at once whether the window was
// hidden or the request refused.
void send_close(QWindow& window) {
  QCloseEvent event;
  QCoreApplication::sendEvent(&window, &event);
}

// A button press is a signal emitted on a facade and a title bar close is a QCloseEvent. Both run
// through the presenters into the shell, and the tests read the effect from the windows, `state`,
// the refresh count and the pipes. The members are public because the case tables' lambdas reach
// them through a ShellTest reference.
class ShellTest : public testing::Test {
 public:
  ShellTest() {
    dir = std::filesystem::temp_directory_path() /
          ("korva-shell-" + std::to_string(::getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    state.app_data_dir = dir;
    state.clock = clock;
    state.ui_event_queue = std::make_shared<UiEventQueue>();
    main.setGeometry(100, 100, 900, 600);
    tasks.resize(680, 380);
    request.resize(480, 240);
    quit.resize(470, 184);
    // The anchor is relative to the main window: with the window at (100, 100), the task button's
    // point is (154, 116) on the screen.
    main_facade.write_tasks_window_anchor_x(54);
    main_facade.write_tasks_window_anchor_y(16);
    ShellWindows w;
    w.main = &main;
    w.tasks = &tasks;
    w.request = &request;
    w.quit = &quit;
    w.main_facade = &main_facade;
    w.tasks_facade = &tasks_facade;
    w.request_facade = &request_facade;
    w.quit_facade = &quit_facade;
    // Made before the presenters, which take a reference to it.
    shell = std::make_unique<WindowShell>(state, w, tray);
    // Notes whether the request window was still up when the refresh ran, which is how a test sees
    // that hiding came before the refresh.
    shell->set_refresh([this] {
      ++refreshes;
      request_visible_at_refresh = request.isVisible();
    });
    // Each owned by its window.
    new gui::TasksWindowPresenter(tasks_facade, tasks, *shell, state,
                                  [this](const std::string& p) { revealed.push_back(p); });
    new gui::IncomingRequestPresenter(request_facade, request, *shell);
    new gui::QuitWindowPresenter(quit_facade, quit, *shell);
    // The main window gets no presenter here; its close requests go straight to the shell.
    on_close_request(main, main, [this] { return shell->main_window_close_requested(); });
    main.show();
  }
  ~ShellTest() override {
    for (int fd : fds) ::close(fd);
    std::filesystem::remove_all(dir);
  }

  // A child of `key` whose standard input is a pipe, with its job's record;
  // returns the read end.
  int child_with_pipe(const std::string& key, JobKind kind) {
    // Indexing creates the job's record if there is none yet, and the same holds for the child
    // below.
    state.jobs[key].kind = kind;
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    fds.push_back(p[0]);
    fds.push_back(p[1]);
    // The state holds the write end as the child's standard input, so whatever is sent to the
    // child can be read from the other end.
    state.children[key].stdin_fd = p[1];
    return p[0];
  }

  // Adds the row and the job's record together. Calling it again with the same key adds a second
  // row but keeps the one job.
  void running_task(const std::string& key) {
    TaskRow row;
    row.row_key = key;
    state.outgoing_tasks.push_back(row);
    state.jobs[key].phase = JobPhase::Transferring;
  }

  // Listed as request 1.
  void pending_request(const std::string& key) {
    IncomingRequest r;
    r.job_key = key;
    r.peer_name = "peer";
    // Matches the text "1" that the request tests give as the window's request id.
    r.id = RequestId{1};
    state.pending_requests.push_back(r);
  }

  std::filesystem::path dir;
  // Slides make progress only when a test advances this clock and then calls step().
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AppState state;
  // Declared before the facades, which are given its address.
  models::ImageStore images;
  facades::MainWindow main_facade{&images};
  facades::TransferTasksWindow tasks_facade{&images};
  facades::IncomingRequestWindow request_facade{&images};
  facades::QuitConfirmWindow quit_facade{&images};
  QWindow main, tasks, request, quit;
  TrayState tray;
  // Declared after the windows, facades and tray state it works on, so it is destroyed before
  // them.
  std::unique_ptr<WindowShell> shell;
  int refreshes = 0;
  // Starts as true, so that a refresh that did not run fails a check for false.
  bool request_visible_at_refresh = true;
  std::vector<std::string> revealed;
  // Both ends of every pipe made by child_with_pipe, closed by the destructor.
  std::vector<int> fds;
};

// ---- The incoming-request window ----

TEST_F(ShellTest, RequestWindowAnswersHideItFirstThenWriteTheAnswer) {
  // `written` is all that the child may receive, with its line end; the empty string stands for no
  // answer at all. `after` is the state the request must then be in.
  struct Case {
    const char* name;
    std::function<void(ShellTest&)> act;
    const char* written;
    RequestState after;
  };
  const std::vector<Case> cases = {
      {"accept button", [](ShellTest& t) { Q_EMIT t.request_facade.accept_clicked("1"); },
       "ACCEPT\n", RequestState::Accepting},
      {"decline button", [](ShellTest& t) { Q_EMIT t.request_facade.decline_clicked("1"); },
       "DECLINE\n", RequestState::Declining},
      {"close button", [](ShellTest& t) { send_close(t.request); }, "DECLINE\n",
       RequestState::Declining},
      // The job's child reported another request since the window was
      // drawn: the answer was for the one that has gone.
      {"accept button of a request since replaced",
       [](ShellTest& t) {
         // The window still carries id 1 while the listed request now has id 2 under the same job
         // key. The key alone would match, so the id has to be compared.
         t.state.pending_requests.front().id = RequestId{2};
         Q_EMIT t.request_facade.accept_clicked("1");
       },
       "", RequestState::Pending},
      {"close button of a request since replaced",
       [](ShellTest& t) {
         t.state.pending_requests.front().id = RequestId{2};
         send_close(t.request);
       },
       "", RequestState::Pending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The next request must be the front one, since that is the entry the cases change and the
    // checks read.
    state.pending_requests.clear();
    pending_request("recv:1");
    const int out = child_with_pipe("recv:1", JobKind::Receive);
    // Tells the window which request it shows; a close event has no id of its own, so this is what
    // its answer goes by.
    request_facade.write_request_id(QStringLiteral("1"));
    request.show();
    // Set back for each case, or the false left by the previous one would pass without a refresh.
    request_visible_at_refresh = true;
    c.act(*this);
    EXPECT_FALSE(request.isVisible());
    EXPECT_FALSE(request_visible_at_refresh);
    EXPECT_EQ(drain(out), c.written);
    EXPECT_EQ(state.pending_requests.front().state, c.after);
  }
}

// A request is pending, but the window was not given its id. Closing must not answer a request
// that the window does not show.
TEST_F(ShellTest, ClosingTheRequestWindowWithoutARequestOnlyHidesIt) {
  pending_request("recv:1");
  const int out = child_with_pipe("recv:1", JobKind::Receive);
  request.show();
  send_close(request);
  EXPECT_FALSE(request.isVisible());
  EXPECT_EQ(drain(out), "");
  EXPECT_EQ(state.pending_requests.front().state, RequestState::Pending);
}

// Five failures for recv:a make one line and three for recv:b a second. The success in between
// resets recv:b, so its next failure makes the third.
TEST(RequestWindowPresenter, AWindowThatCannotShowIsLoggedOncePerRequest) {
  const auto log = test_lifecycle_log();
  // The log is shared by the tests of this process, so the checks compare with the count found at
  // the start.
  const auto lines_now = [&] {
    return count_occurrences(read_text(log), "incoming request dialog could not be shown or focused");
  };
  const size_t before = lines_now();
  RequestWindowPresenter presenter;
  const auto fails = [] { return false; };
  for (int tick = 0; tick < 5; ++tick) EXPECT_FALSE(presenter.show("recv:a", fails));
  EXPECT_EQ(lines_now(), before + 1);
  for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(presenter.show("recv:b", fails));
  EXPECT_EQ(lines_now(), before + 2);
  // Shown once, a later failure of the same request is news again.
  EXPECT_TRUE(presenter.show("recv:b", [] { return true; }));
  EXPECT_FALSE(presenter.show("recv:b", fails));
  EXPECT_EQ(lines_now(), before + 3);
}

// ---- The quit window and the main window's close button ----

TEST_F(ShellTest, QuitWindowOutcomes) {
  // `hidden_before_prompt` stands for a main window that was already in the tray when the question
  // came up: to keep using the program then means going back to the tray, not showing the window.
  struct Case {
    const char* name;
    std::function<void(ShellTest&)> act;
    bool hidden_before_prompt;
    bool shutdown;
    bool main_visible_after_events;
    bool hidden_to_tray;
  };
  const std::vector<Case> cases = {
      {"keep using", [](ShellTest& t) { Q_EMIT t.quit_facade.keep_using_clicked(); }, false, false,
       true, false},
      {"keep using after a tray exit", [](ShellTest& t) { Q_EMIT t.quit_facade.keep_using_clicked(); },
       true, false, false, true},
      {"close button", [](ShellTest& t) { send_close(t.quit); }, false, false, true, false},
      {"quit and cancel", [](ShellTest& t) { Q_EMIT t.quit_facade.quit_and_cancel_clicked(); },
       false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, and the last action of a case may leave these changed.
    state.shutdown_requested = false;
    state.main_window_hidden_to_tray = false;
    main.show();
    tasks.show();
    running_task("send:1");
    // Set before the prompt is shown, because the answer is what reads and clears it.
    state.hidden_before_quit_prompt = c.hidden_before_prompt;
    shell->show_quit_confirmation();
    ASSERT_TRUE(quit.isVisible());
    c.act(*this);
    // Runs the queued hide of the main window; without it the window would still be visible in the
    // cases that hide it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(quit.isVisible());
    EXPECT_EQ(state.shutdown_requested, c.shutdown);
    EXPECT_EQ(main.isVisible(), c.main_visible_after_events);
    EXPECT_EQ(state.main_window_hidden_to_tray, c.hidden_to_tray);
    // Cleared by every outcome, so that an old value cannot decide where the window goes after a
    // later prompt.
    EXPECT_FALSE(state.hidden_before_quit_prompt);
    if (c.shutdown) {
      EXPECT_FALSE(tasks.isVisible());
    }
    // running_task adds a row on each pass, so the list is emptied to keep the cases alike.
    state.outgoing_tasks.clear();
  }
}

TEST_F(ShellTest, QuitHidesTheMainWindowOnlyAfterTheHandlerReturned) {
  const auto log = test_lifecycle_log();
  // Earlier tests may have written the same lines; everything before this length is cut off below.
  const size_t mark = read_text(log).size();
  running_task("send:1");
  shell->show_quit_confirmation();
  Q_EMIT quit_facade.quit_and_cancel_clicked();
  // The handler has returned and the window is still up: the hide is merely queued and runs with
  // the next round of events.
  EXPECT_TRUE(main.isVisible());
  QCoreApplication::processEvents();
  EXPECT_FALSE(main.isVisible());
  const std::string text = read_text(log).substr(mark);
  const size_t queued = text.find("deferred window action queued: Hide");
  const size_t executing = text.find("deferred window action executing: Hide; framework_visible_before=true");
  const size_t done = text.find("deferred hide completed; hide_result=ok; visible_after=false");
  ASSERT_NE(queued, std::string::npos) << text;
  ASSERT_NE(executing, std::string::npos) << text;
  ASSERT_NE(done, std::string::npos) << text;
  // Finding the lines is not enough: the action must be queued first, then begin, then report its
  // result.
  EXPECT_LT(queued, executing);
  EXPECT_LT(executing, done);
}

// The first queued hide finds the window visible and the second finds it hidden already, yet both
// run and report success. In the second half the window is destroyed between queueing and running.
TEST(DeferredHide, TwoQueuedHidesBothRunAndAGoneWindowIsDropped) {
  const auto log = test_lifecycle_log();
  const size_t mark = read_text(log).size();
  {
    QWindow window;
    window.show();
    queue_deferred_window_action(window);
    queue_deferred_window_action(window);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
  }
  std::string text = read_text(log).substr(mark);
  EXPECT_EQ(count_occurrences(text, "framework_visible_before=true"), 1u) << text;
  EXPECT_EQ(count_occurrences(text, "framework_visible_before=false"), 1u) << text;
  EXPECT_EQ(count_occurrences(text, "hide_result=ok; visible_after=false"), 2u) << text;

  const size_t mark2 = read_text(log).size();
  {
    auto window = std::make_unique<QWindow>();
    queue_deferred_window_action(*window);
    // Destroyed before the events run, so the queued action finds its window handle expired and
    // must drop the work without touching the window.
    window.reset();
    QCoreApplication::processEvents();
  }
  text = read_text(log).substr(mark2);
  EXPECT_NE(text.find("deferred window action dropped: Hide; window handle expired"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("executing"), std::string::npos) << text;
}

TEST_F(ShellTest, MainWindowCloseButton) {
  // `saved_action` is the setting after the close. In the tray rows it differs from
  // `close_action`, because the fall-back to exit is written into the settings as well.
  struct Case {
    const char* name;
    const char* close_action;
    bool task_running;
    bool shutting_down;
    bool main_visible;
    bool quit_visible;
    bool shutdown;
    const char* saved_action;
  };
  const std::vector<Case> cases = {
      {"exit with a task asks", "exit", true, false, true, true, false, "exit"},
      {"exit without tasks ends", "exit", false, false, false, false, true, "exit"},
      // No tray on the offscreen platform: the choice falls back to exit.
      {"tray without a tray ends", "tray", false, false, false, false, true, "exit"},
      {"tray without a tray still asks", "tray", true, false, true, true, false, "exit"},
      {"during shutdown hides", "exit", true, true, false, false, true, "exit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.settings = {};
    // The job record of an earlier case stays in state.jobs; with its row gone it must not count
    // as a running task, which is what the second case depends on.
    state.outgoing_tasks.clear();
    state.shutdown_requested = c.shutting_down;
    // Set back so that each case begins alike, whatever the one before found out about the tray.
    tray.unavailable = false;
    quit.hide();
    main.show();
    state.settings.close_action.set_text(c.close_action);
    if (c.task_running) running_task("send:1");
    send_close(main);
    // Checked without running events first: a title bar close hides the window at once, unlike the
    // quit button, whose hide is queued.
    EXPECT_EQ(main.isVisible(), c.main_visible);
    EXPECT_EQ(quit.isVisible(), c.quit_visible);
    EXPECT_EQ(state.shutdown_requested, c.shutdown);
    EXPECT_EQ(state.settings.close_action.text(), c.saved_action);
    if (c.quit_visible) {
      // Closing again while it asks keeps everything as it is.
      send_close(main);
      EXPECT_TRUE(main.isVisible());
      EXPECT_TRUE(quit.isVisible());
    }
  }
}

// ---- The transfer tasks window ----

TEST(TasksSlideFrame, EasesFromStartToTarget) {
  // Halfway, the easing gives (3 - 1) * 0.25 = 0.5, so x is 10 + 50 = 60 and the width 2 + 300 =
  // 302. At a quarter, x is 10 + 15.625, rounded to 26, and the height 2 + 62.5, rounded to 65:
  // the size is eased and rounded like the position.
  const QRect from(10, 20, 2, 2);
  const QRect to(110, 220, 602, 402);
  EXPECT_EQ(slide_frame(from, to, 0.0), from);
  EXPECT_EQ(slide_frame(from, to, 1.0), to);
  EXPECT_EQ(slide_frame(from, to, 0.5), QRect(60, 120, 302, 202));
  // (3 - 2t) t^2 at t = 0.25 is 0.15625.
  EXPECT_EQ(slide_frame(from, to, 0.25), QRect(26, 51, 96, 65));
  // Time past the end is held at 1, so a late step lands on the target and does not overshoot.
  EXPECT_EQ(slide_frame(from, to, 7.0), to);
}

TEST_F(ShellTest, TasksWindowGrowsFromTheTaskButtonToTheCentreOfTheMainWindow) {
  running_task("send:1");
  TasksWindowSlide& slide = shell->tasks_slide();
  slide.show();
  // Visible from the start of the slide, though just 2 by 2 pixels large and centred on the task
  // button.
  EXPECT_TRUE(tasks.isVisible());
  EXPECT_TRUE(tasks_facade.animating());
  EXPECT_TRUE(tasks_facade.shown());
  EXPECT_TRUE(tasks_facade.has_tasks());
  EXPECT_EQ(tasks_facade.task_count(), 1);
  EXPECT_TRUE(main_facade.tasks_window_open());
  // (100, 100) plus (54, 16) is (154, 116), so the first frame begins at (153, 115).
  const QPoint anchor = main.position() + QPoint(54, 16);
  EXPECT_EQ(tasks.geometry(), QRect(anchor - QPoint(1, 1), QSize(2, 2)));
  const QRect centred(centered_on(main.geometry(), QSize(680, 380)), QSize(680, 380));
  // placement() already names the resting place while the window itself is still tiny.
  EXPECT_EQ(slide.placement(), centred);
  // Showing again while it grows changes nothing but the count.
  running_task("send:2");
  slide.show();
  EXPECT_EQ(tasks_facade.task_count(), 2);
  // Half of the 250 ms a slide takes, so t is 0.5.
  clock->advance(125ms);
  slide.step();
  EXPECT_EQ(tasks.geometry(), slide_frame(QRect(anchor - QPoint(1, 1), QSize(2, 2)), centred, 0.5));
  clock->advance(125ms);
  slide.step();
  EXPECT_EQ(tasks.geometry(), centred);
  EXPECT_FALSE(slide.sliding());
  EXPECT_FALSE(tasks_facade.animating());
  // Checked after the slide has ended: the window starts at 2 by 2, far below any useful minimum
  // size.
  EXPECT_EQ(tasks.minimumSize(), kTasksWindowMinSize);
}

TEST_F(ShellTest, ClosingTheTasksWindowShrinksItIntoTheButtonOnce) {
  TasksWindowSlide& slide = shell->tasks_slide();
  slide.show();  // no tasks: still shown
  EXPECT_TRUE(tasks.isVisible());
  EXPECT_FALSE(tasks_facade.has_tasks());
  // The full length of a slide, so one step finishes it and the window counts as placed.
  clock->advance(250ms);
  slide.step();
  tasks.setGeometry(300, 200, 700, 400);  // the user moves it

  send_close(tasks);
  EXPECT_TRUE(tasks.isVisible());  // the slide hides it
  EXPECT_TRUE(slide.hiding());
  EXPECT_FALSE(tasks_facade.shown());
  // The frame the user chose is kept as the resting place before the shrinking changes the
  // geometry.
  EXPECT_EQ(slide.placement(), QRect(300, 200, 700, 400));
  clock->advance(100ms);
  // Comes 100 ms into the slide. Had it started the slide again, 150 ms more would not finish it
  // and the window would still be visible below.
  Q_EMIT tasks_facade.hide_clicked();  // a second close within 250 ms
  clock->advance(150ms);
  slide.step();
  EXPECT_FALSE(tasks.isVisible());
  EXPECT_FALSE(main_facade.tasks_window_open());
  EXPECT_FALSE(tasks_facade.animating());

  // The next show returns it to where the user left it.
  slide.show();
  // The slide starts again from the button, but its target is the frame saved at the close, not
  // the centre of the main window.
  clock->advance(250ms);
  slide.step();
  EXPECT_EQ(tasks.geometry(), QRect(300, 200, 700, 400));
}

// The About box is drawn in the main window, under the tasks window the
// main window owns: opening it puts the tasks window away, closing it does
// not bring it back.
TEST_F(ShellTest, OpeningTheAboutBoxShrinksTheTasksWindow) {
  TasksWindowSlide& slide = shell->tasks_slide();
  slide.show();
  clock->advance(250ms);
  slide.step();
  ASSERT_TRUE(tasks.isVisible());
  // Changing the property is enough: the shell follows the facade, with no call from the test.
  main_facade.write_about_dialog_visible(true);
  EXPECT_TRUE(slide.hiding());
  clock->advance(250ms);
  slide.step();
  EXPECT_FALSE(tasks.isVisible());
  main_facade.write_about_dialog_visible(false);
  EXPECT_FALSE(slide.sliding());
  EXPECT_FALSE(tasks.isVisible());
  // Opened while the tasks window is away, it leaves it away.
  main_facade.write_about_dialog_visible(true);
  EXPECT_FALSE(slide.sliding());
}

TEST_F(ShellTest, ShowingWhileItShrinksTurnsItAround) {
  TasksWindowSlide& slide = shell->tasks_slide();
  slide.show();
  clock->advance(250ms);
  slide.step();
  const QRect placed = tasks.geometry();
  // A third way to put the window away, next to the close event and the hide button; it starts the
  // same shrinking slide.
  Q_EMIT tasks_facade.auto_hide_requested();
  clock->advance(125ms);
  slide.step();
  const QRect halfway = tasks.geometry();
  // Makes sure that the slide really is under way, or the turn below would prove nothing.
  ASSERT_NE(halfway, placed);
  slide.show();
  EXPECT_TRUE(slide.sliding());
  EXPECT_FALSE(slide.hiding());
  EXPECT_TRUE(tasks_facade.shown());
  clock->advance(250ms);
  slide.step();
  EXPECT_TRUE(tasks.isVisible());
  // Back at the frame it had before shrinking: the halfway frame must not be taken for the user's
  // placement.
  EXPECT_EQ(tasks.geometry(), placed);
}

// Each slide that begins (grow, shrink, turn around) is told, so the loop
// steps it; a show of a window already up begins none.
TEST_F(ShellTest, EachSlideThatBeginsIsTold) {
  TasksWindowSlide& slide = shell->tasks_slide();
  int begun = 0;
  slide.on_slide_start([&] { ++begun; });
  slide.show();
  EXPECT_EQ(begun, 1);
  clock->advance(250ms);
  slide.step();
  // The window is up and at rest, so this show has nothing to move and the count stays at 1.
  slide.show();
  EXPECT_EQ(begun, 1);
  Q_EMIT tasks_facade.auto_hide_requested();
  EXPECT_EQ(begun, 2);
  // With 100 of 250 ms gone the window is still shrinking, so the show that follows has to turn it
  // around and counts as the third slide.
  clock->advance(100ms);
  slide.step();
  slide.show();
  EXPECT_EQ(begun, 3);
}

// One job at most is open in each list here: opening send:b closes send:a, while recv:x in the
// other list stays open. Toggling the open one closes it.
TEST_F(ShellTest, TaskRowButtons) {
  Q_EMIT tasks_facade.toggle_sent_expanded("send:a");
  Q_EMIT tasks_facade.toggle_received_expanded("recv:x");
  Q_EMIT tasks_facade.toggle_sent_expanded("send:b");
  EXPECT_EQ(state.expanded_outgoing_jobs, (KeySet{"send:b"}));
  EXPECT_EQ(state.expanded_incoming_jobs, (KeySet{"recv:x"}));
  Q_EMIT tasks_facade.toggle_sent_expanded("send:b");
  EXPECT_TRUE(state.expanded_outgoing_jobs.empty());

  Q_EMIT tasks_facade.open_location("/tmp/some/file.txt");
  EXPECT_EQ(revealed, (std::vector<std::string>{"/tmp/some/file.txt"}));

  const int out = child_with_pipe("send:c", JobKind::Send);
  running_task("send:c");
  Q_EMIT tasks_facade.cancel_task("send:c");
  EXPECT_EQ(drain(out), "CANCEL\n");
  // One for each signal emitted above: four toggles, the location and the cancel.
  EXPECT_EQ(refreshes, 6);
}

// ---- Announcements ----

korva::Json announcement(const char* title, bool dismissible = true) {
  // The title doubles as the id, so announcements with different titles also have different ids.
  korva::Json a = korva::Json::object();
  a["id"] = title;
  a["title"] = title;
  a["content"] = "body";
  a["status"] = "active";
  a["priority"] = "warning";
  a["link"] = "https://example.com/notes";
  a["actionText"] = " More ";
  a["dismissible"] = dismissible;
  return a;
}

// Adds an AnnouncementDisplay over the fixture's main window and state. Its window factory, link
// opener and beep are replaced by ones that the tests can steer or count.
class AnnouncementTest : public ShellTest {
 protected:
  AnnouncementDisplay::Factory factory() {
    return [this]() -> std::optional<AnnouncementWindowParts> {
      // Read when a window is wanted, not when the factory is made, so a test may set it after
      // `display` exists.
      if (fail_create) return std::nullopt;
      AnnouncementWindowParts parts;
      parts.facade = std::make_unique<facades::AnnouncementWindow>(&images);
      parts.window = std::make_unique<QWindow>();
      parts.window->resize(520, 360);
      return parts;
    };
  }
  bool fail_create = false;
  int beeps = 0;
  std::vector<std::string> opened;
  // Declared after the members its callbacks use. As a member of the derived class it is destroyed
  // before the main window and the state it refers to.
  AnnouncementDisplay display{main, state.pending_announcements, state.settings,
                              state.transfer_log, factory(),
                              [this](const std::string& url) { opened.push_back(url); },
                              [this] { ++beeps; }};
  // Pruning comes first, so that a window closed since the last tick makes room and the next
  // announcement appears in the same tick.
  void tick() {
    display.prune();
    display.show_next();
  }
};

TEST_F(AnnouncementTest, OneAtATimeTheNextAfterTheFirstIsClosed) {
  state.settings.language.set_text("en");
  state.pending_announcements.push_back(announcement("first"));
  state.pending_announcements.push_back(announcement("second"));
  tick();
  ASSERT_NE(display.newest(), nullptr);
  // Usable until the tick after its window is closed: pruning then removes the entry, so nothing
  // below that tick may go through this pointer.
  const auto* first = display.newest();
  EXPECT_EQ(first->facade->announcement_title(), QStringLiteral("first"));
  EXPECT_EQ(first->facade->severity_label(), QStringLiteral("Important notice"));
  EXPECT_TRUE(first->window->isVisible());
  EXPECT_EQ(first->window->transientParent(), &main);
  ASSERT_EQ(first->facade->related_links_model()->rowCount(), 1);
  EXPECT_EQ(beeps, 1);
  // While the first window is open, further ticks must neither take the second announcement from
  // the list nor beep again.
  tick();
  tick();
  EXPECT_EQ(state.pending_announcements.size(), 1u);
  EXPECT_EQ(display.open_windows(), 1u);

  Q_EMIT first->facade->link_clicked(QStringLiteral("https://example.com/notes"));
  // A plain http link is clicked as well but must not be opened; the list below holds just the
  // https one.
  Q_EMIT first->facade->link_clicked(QStringLiteral("http://example.com/plain"));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/notes"}));

  send_close(*first->window);  // dismissible
  EXPECT_FALSE(first->window->isVisible());
  tick();
  EXPECT_TRUE(state.pending_announcements.empty());
  ASSERT_EQ(display.open_windows(), 1u);
  EXPECT_EQ(display.newest()->facade->announcement_title(), QStringLiteral("second"));
  EXPECT_EQ(beeps, 2);
}

// The title bar sends a close event, which is refused when the announcement is not dismissible.
// The window's own button arrives as a facade signal and closes it all the same, so there is a way
// out.
TEST_F(AnnouncementTest, ANonDismissibleOneIgnoresTheTitleBarButNotItsOwnClose) {
  state.pending_announcements.push_back(announcement("sticky", false));
  tick();
  const auto* shown = display.newest();
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->facade->dismissible());
  send_close(*shown->window);
  EXPECT_TRUE(shown->window->isVisible());
  Q_EMIT shown->facade->close_clicked();
  EXPECT_FALSE(shown->window->isVisible());
}

TEST_F(AnnouncementTest, AWindowThatCannotBeMadeLosesItsAnnouncement) {
  fail_create = true;
  state.pending_announcements.push_back(announcement("lost"));
  tick();
  // The entry is taken from the list although no window came of it, so a later tick does not try
  // it again; without a window there is no beep either.
  EXPECT_TRUE(state.pending_announcements.empty());
  EXPECT_EQ(display.open_windows(), 0u);
  EXPECT_EQ(beeps, 0);
}

}  // namespace
