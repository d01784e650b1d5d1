#include "desktop/base/history/history_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>

#include "desktop/base/lifecycle/dispatch.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/history_entries.hpp"
#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

using test::TempDir;

HistoryRecord titled(std::string title, uint64_t at) {
  HistoryRecord r;
  r.finished_at_ms = at;
  r.title = std::move(title);
  r.item_names = {r.title};
  r.items = {{r.title, "file", "", ""}};
  r.kind = "file";
  return r;
}

std::vector<std::string> titles(const std::vector<HistoryRecord>& history) {
  std::vector<std::string> out;
  for (const auto& r : history) out.push_back(r.title);
  return out;
}

HistoryRecord old_entry() {
  HistoryRecord old = titled("old", 1);
  old.id = "old-id";
  return old;
}

// A desktop whose history writer runs on its thread, over a file that holds
// `before` already (one entry, "old", unless told).
struct WriterDesk {
  TempDir dir;
  AppState state;
  DesktopShell shell;
  // What each entry's follow-up saw, in the order they ran.
  std::vector<std::string> followed;

  explicit WriterDesk(const std::vector<HistoryRecord>& before = {old_entry()}) {
    state.app_data_dir = dir.path();
    state.ui_event_queue = std::make_shared<UiEventQueue>();
    EXPECT_FALSE(write_history_file(dir.path(), before));
    state.history = read_history_file(dir.path());
    EXPECT_TRUE(state.history_writer->start(dir.path(), state.ui_event_queue));
  }

  // An entry whose build waits until `release` is set.
  void add(std::string title, uint64_t at, std::shared_future<void> release = {}) {
    queue_history_entry(
        state, &shell, at,
        [title, at, release] {
          if (release.valid()) release.wait();
          return std::optional<HistoryRecord>(titled(title, at));
        },
        [this](AppState&, DesktopShell&, const HistoryRecord& r) { followed.push_back(r.title); });
  }

  // Handles what arrives until the history holds `n` entries.
  bool wait_for(size_t n) {
    return wait_until([&] { return state.history.size() == n; });
  }
  // Handles what arrives until `done` holds.
  bool wait_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      if (state.ui_event_queue->empty()) std::this_thread::yield();
      dispatch_ui_events(state, shell);
    }
    return true;
  }

  std::vector<HistoryRecord> in_file() const { return read_history_file(dir.path()); }
};

TEST(HistoryWriter, EntriesArriveOnceInTheOrderTheyWereHandedOver) {
  WriterDesk desk;
  std::promise<void> release;
  // The first takes long to build; the others are handed over meanwhile.
  desk.add("slow", 10, release.get_future().share());
  desk.add("second", 11);
  desk.add("third", 12);
  release.set_value();
  ASSERT_TRUE(desk.wait_for(4));
  const std::vector<std::string> order = {"old", "slow", "second", "third"};
  EXPECT_EQ(titles(desk.state.history), order);
  EXPECT_EQ(desk.followed, (std::vector<std::string>{"slow", "second", "third"}));
  // What the window shows of a new entry's lists was worked out on the
  // writer's thread.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(desk.state.history[i].items.facts_ready()) << i;
    EXPECT_TRUE(desk.state.history[i].item_names.facts_ready()) << i;
  }
  // The file holds what the history holds, each entry once, ids and all.
  desk.state.history_writer->flush();
  EXPECT_EQ(desk.in_file(), desk.state.history);
  // Nothing more arrives.
  dispatch_ui_events(desk.state, desk.shell);
  EXPECT_EQ(desk.state.history.size(), 4u);
  EXPECT_EQ(desk.followed.size(), 3u);
}

// An entry that cannot be built is left out: the writer goes on, and the
// entries after it arrive and are written.
TEST(HistoryWriter, AnEntryThatCannotBeBuiltLeavesTheOthers) {
  WriterDesk desk;
  queue_history_entry(
      desk.state, &desk.shell, 10,
      []() -> std::optional<HistoryRecord> { throw std::runtime_error("items gone"); },
      [&](AppState&, DesktopShell&, const HistoryRecord&) { desk.followed.push_back("broken"); });
  desk.add("after", 11);
  ASSERT_TRUE(desk.wait_for(2));
  EXPECT_EQ(titles(desk.state.history), (std::vector<std::string>{"old", "after"}));
  EXPECT_EQ(desk.followed, std::vector<std::string>{"after"});
  desk.state.history_writer->flush();
  EXPECT_EQ(desk.in_file(), desk.state.history);
}

// Past the limit the oldest entries go, from the file as from the window.
TEST(HistoryWriter, TheFileKeepsTheNewestEntriesUpToTheLimit) {
  std::vector<HistoryRecord> before;
  for (size_t i = 0; i + 1 < kHistoryLimit; ++i) {
    before.push_back(titled("before-" + std::to_string(i), 1 + i));
    before.back().id = "before-id-" + std::to_string(i);
  }
  WriterDesk desk(before);
  desk.add("first new", 1000);
  desk.add("second new", 1001);
  ASSERT_TRUE(desk.wait_until([&] { return desk.followed.size() == 2; }));
  ASSERT_EQ(desk.state.history.size(), kHistoryLimit);
  EXPECT_EQ(desk.state.history.front().title, "before-1");
  EXPECT_EQ(desk.state.history.back().title, "second new");
  desk.state.history_writer->flush();
  EXPECT_EQ(desk.in_file(), desk.state.history);
}

TEST(HistoryWriter, DeletingWhileAnEntryIsBuiltKeepsThatEntryOnly) {
  WriterDesk desk;
  std::promise<void> release;
  desk.add("new", 10, release.get_future().share());
  // The user deletes the older entry while the new one is being built.
  desk.state.history.clear();
  save_history_removal(*desk.state.history_writer, desk.state.app_data_dir, desk.state.history,
                       {"old-id"});
  release.set_value();
  ASSERT_TRUE(desk.wait_for(1));
  EXPECT_EQ(titles(desk.state.history), std::vector<std::string>{"new"});
  desk.state.history_writer->flush();
  EXPECT_EQ(desk.in_file(), desk.state.history);
}

// The entry reaches the window before its file is written: deleting it at
// once still takes it out of the file, after it went in.
TEST(HistoryWriter, AnEntryDeletedAsSoonAsItArrivesLeavesTheFile) {
  WriterDesk desk;
  desk.add("new", 10);
  ASSERT_TRUE(desk.wait_for(2));
  const std::string id = desk.state.history.back().id;
  desk.state.history.pop_back();
  save_history_removal(*desk.state.history_writer, desk.state.app_data_dir, desk.state.history,
                       {id});
  desk.state.history_writer->flush();
  EXPECT_EQ(desk.in_file(), desk.state.history);
}

TEST(HistoryWriter, SavingAtTheEndWaitsForWhatWasHandedOver) {
  WriterDesk desk;
  std::promise<void> release;
  desk.add("last", 10, release.get_future().share());
  std::thread releaser([&] { release.set_value(); });
  // The desktop ends before the entry came back: the file has it.
  save_history(*desk.state.history_writer, desk.state.app_data_dir, desk.state.history);
  releaser.join();
  EXPECT_EQ(titles(desk.in_file()), (std::vector<std::string>{"old", "last"}));
}

}  // namespace
}  // namespace korva::desktop
