// The receiving desktop's view of real transfers: two desktops in this
// process, each starting korva-line children on 127.0.0.1 without relays.
// What the tasks window's cards and the history show is read the way the
// windows read it, from the job records and task rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <set>

#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/history/kept_partials.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/base/refresh/content_rows.hpp"
#include "desktop/base/refresh/job_view.hpp"
#include "desktop/base/refresh/task_rows.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop_base/job_harness.hpp"
#include "desktop_base/refresh_fixture.hpp"
#include "engine/recv/storage.hpp"
#include "core/sha256.hpp"
#include "support/in_process_sender.hpp"
#include "support/paths.hpp"
#include "support/private_network.hpp"
#include "support/small_disk.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;

// A file of `size` zero bytes that takes no room on the sending side.
fs::path sparse_file(const fs::path& path, uint64_t size) {
  std::ofstream(path, std::ios::binary).flush();
  fs::resize_file(path, size);
  return path;
}

using test::Card;
using test::newest_card;

struct Receiving : ::testing::Test {
  void SetUp() override {
    prepare();
    if (!IsSkipped()) start_service();
  }

  void prepare() {
    if (!korva::test::enter_private_network()) GTEST_SKIP() << "no private network namespace here";
    use_loopback_transfers(receiver, "Receiver Box");
    use_loopback_transfers(sender, "Sender Box");
    receiver.state.settings.auto_accept_requests.set_text("true");
  }

  void start_service() {
    // The service says it is ready only once its child can be reached.
    ASSERT_TRUE(start_lan_receive_service(receiver.state)) << render_message(kSourceLanguage, receiver.state.notice);
    EXPECT_FALSE(refresh::lan_receive_ready(receiver.state));
    ASSERT_TRUE(receiver.pump_until([&] { return refresh::lan_receive_ready(receiver.state); }));
    ticket = lan_shared_snapshot(receiver.state.lan).ticket;
    ASSERT_FALSE(ticket.empty());
  }

  std::string send(std::vector<SendListItem> items) {
    const auto key = start_send_job(sender.state, SendRoute{ticket, "", ""}, std::move(items),
                                    "Receiver Box");
    EXPECT_TRUE(key) << render_message(kSourceLanguage, sender.state.notice);
    return key.value_or("");
  }

  // Ticks both desks until `done` holds.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    return receiver.pump_until(
        [&] {
          dispatch_ui_events(sender.state, sender.shell);
          return done();
        },
        limit);
  }

  // Until the send child has ended and the receiver has its history entry.
  void run_to_end(const std::string& key) {
    ASSERT_TRUE(run_until([&] {
      return !sender.state.children.contains(key) && !receiver.state.history.empty();
    })) << "sender log:\n"
        << sender.log_text() << "receiver log:\n"
        << receiver.log_text();
  }

  static SendListItem file_item(const fs::path& path) {
    SendListItem item;
    item.path = path;
    item.kind = fs::is_directory(path) ? ItemKind::Folder : ItemKind::File;
    return item;
  }

  test::JobDesk receiver{korva::test::korva_line_binary()};
  test::JobDesk sender{korva::test::korva_line_binary()};
  std::string ticket;
};

// The × on the receiving card stops the transfer on both sides, leaves one
// history entry that says it was cancelled, and keeps the partial for a
// later resume.
TEST_F(Receiving, CancelPartWayStopsBothSidesAndKeepsThePartial) {
  const auto key = send({file_item(sparse_file(sender.dir / "big.bin", 1024 * kMiB))});
  std::optional<Card> card;
  ASSERT_TRUE(run_until([&] {
    card = newest_card(receiver.state, false);
    return card && card->group.progress >= 0.2;
  })) << receiver.log_text();
  ASSERT_LT(card->group.progress, 1.0);
  // A goodbye makes nearby senders drop the device and their choice of it.
  int goodbyes = 0;
  receiver.state.stop_lan_announcer = [&] {
    goodbyes += lan_shared_snapshot(receiver.state.lan).ticket.empty() ? 0 : 1;
    set_lan_announcer_ticket(receiver.state.lan, "");
  };

  cancel_transfer(receiver.state, receiver.shell, card->group.job_key);
  // No longer announced, its ticket ends with its child.
  EXPECT_TRUE(lan_shared_snapshot(receiver.state.lan).ticket.empty());
  ASSERT_TRUE(run_until([&] { return !sender.state.children.contains(key); },
                        std::chrono::seconds(10)))
      << sender.log_text();
  ASSERT_EQ(sender.state.history.size(), 1u);
  EXPECT_TRUE(sender.state.history[0].cancelled()) << sender.log_text();
  EXPECT_FALSE(sender.state.history[0].succeeded());
  EXPECT_FALSE(sender.log_has("receiver verdict"));

  // The receive service's child ends (its wait runs out at the latest).
  receiver.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(receiver.pump_until([&] { return !receiver.state.children.contains("lan-recv"); }))
      << receiver.log_text();
  ASSERT_EQ(receiver.state.history.size(), 1u) << receiver.log_text();
  // The service starts again under the same endpoint: nearby senders keep
  // it listed until its new ticket comes, without a goodbye.
  EXPECT_EQ(goodbyes, 0);
  const auto& entry = receiver.state.history[0];
  EXPECT_TRUE(entry.cancelled());
  EXPECT_FALSE(entry.succeeded());
  EXPECT_EQ(entry.title, "big.bin");
  EXPECT_EQ(read_history_file(receiver.dir.path()).size(), 1u);

  EXPECT_FALSE(fs::exists(receiver.dir / "inbox" / "big.bin"));
  uint64_t kept = 0;
  for (const auto& e : fs::directory_iterator(receiver.dir / "inbox" / ".korvaline-partials")) {
    if (e.is_regular_file()) kept += e.file_size();
  }
  EXPECT_GE(kept, 200 * kMiB);

  // The entry says the partial is kept; removing the entry takes that
  // partial, and neither another receive's partial nor what a link names.
  EXPECT_TRUE(says_partials_kept(entry)) << entry.status_message;
  const fs::path partials = receiver.dir / "inbox" / ".korvaline-partials";
  const auto record = engine::recv::encode_checkpoint(1024 * kMiB, Sha256Digest{}, 0);
  test::write_text(partials / "decoy.part", "another receive's");
  test::write_text(partials / "decoy.meta0", std::string(record.begin(), record.end()));
  test::write_text(receiver.dir / "outside.meta0", std::string(record.begin(), record.end()));
  fs::create_symlink(receiver.dir / "outside.meta0", partials / "link.meta0");
  set_history_manage_mode(receiver.state.history_view, true);
  toggle_history_selection(receiver.state.history_view, receiver.state.history, entry.id);
  request_delete_selected_history(receiver.state.history_view);
  confirm_history_delete(receiver.state);
  EXPECT_TRUE(receiver.state.history.empty());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(partials)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"decoy.meta0", "decoy.part", "link.meta0"}));
  EXPECT_TRUE(fs::exists(receiver.dir / "outside.meta0"));
}

// A cancelled receive whose name an older, complete copy holds: its entry
// lists the item without a path, so its details row neither sizes nor
// reveals the older copy, and the partial it kept under the free name is
// still told.
TEST_F(Receiving, ACancelledReceiveDoesNotOfferTheOlderCopyItsNameFinds) {
  const fs::path older = receiver.dir / "inbox" / "big.bin";
  fs::create_directories(older.parent_path());
  test::write_text(older, "the copy received last week");
  send({file_item(sparse_file(sender.dir / "big.bin", 1024 * kMiB))});
  std::optional<Card> card;
  ASSERT_TRUE(run_until([&] {
    card = newest_card(receiver.state, false);
    return card && card->group.progress >= 0.05;
  })) << receiver.log_text();
  cancel_transfer(receiver.state, receiver.shell, card->group.job_key);
  receiver.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(receiver.pump_until([&] { return !receiver.state.history.empty(); }))
      << receiver.log_text();
  const HistoryRecord entry = read_history_file(receiver.dir.path()).back();
  ASSERT_TRUE(entry.cancelled());
  ASSERT_EQ(entry.items.size(), 1u);
  EXPECT_EQ(entry.items[0].name, "big.bin");
  EXPECT_EQ(entry.items[0].path, "");
  EXPECT_EQ(entry.location, older.string());
  EXPECT_TRUE(says_partials_kept(entry)) << entry.status_message;

  test::FakeImages images;
  refresh::FileFactsCache facts{std::chrono::seconds(2), false};
  refresh::ContentRowBuilder rows(facts, images);
  const refresh::Tr tr{"zh-CN", test::refresh_translator()};
  const auto row = rows.build(tr, entry.items[0], refresh::FileFactsCache::Clock::now());
  EXPECT_EQ(row.detail, "文件");
  EXPECT_FALSE(row.exists);
  EXPECT_EQ(test::read_text(older), "the copy received last week");
}

// A sender that waits inside the receive service while another's receive
// runs is served when that receive is cancelled: its request is shown and
// received, both get their entries, and only then does the service start
// again.
TEST_F(Receiving, ACancelLetsTheSenderWaitingInsideTheServiceThrough) {
  const auto first = send({file_item(sparse_file(sender.dir / "big.bin", 1024 * kMiB))});
  std::optional<Card> card;
  ASSERT_TRUE(run_until([&] {
    card = newest_card(receiver.state, false);
    return card && card->group.progress >= 0.05;
  })) << receiver.log_text();
  test::write_text(sender.dir / "small.txt", "waited");
  const auto second = send({file_item(sender.dir / "small.txt")});
  ASSERT_TRUE(run_until([&] {
    const TransferJob* job = sender.state.live_job(second);
    return job && job->phase == JobPhase::AwaitingApproval;
  })) << sender.log_text();
  const int starts = receiver.shell.receive_service_starts;

  cancel_transfer(receiver.state, receiver.shell, card->group.job_key);
  // The waiting sender's request is shown: the service goes on, no longer
  // cut short by the cancel's wait.
  ASSERT_TRUE(run_until([&] {
    const TransferJob* job = receiver.state.find_job(kReceiveServiceKey);
    return job && !stopping(*job);
  })) << receiver.log_text();
  EXPECT_FALSE(receiver.state.find_job(kReceiveServiceKey)->kill_deadline);
  ASSERT_TRUE(run_until([&] {
    return !sender.state.children.contains(first) && !sender.state.children.contains(second);
  })) << sender.log_text() << receiver.log_text();
  ASSERT_EQ(sender.state.history.size(), 2u);
  for (const auto& entry : sender.state.history) {
    EXPECT_EQ(entry.succeeded(), entry.title == "small.txt") << entry.title;
  }
  EXPECT_EQ(test::read_text(receiver.dir / "inbox" / "small.txt"), "waited");

  // Idle again, the service ends by itself and is started anew.
  ASSERT_TRUE(receiver.pump_until([&] {
    return !receiver.state.children.contains(kReceiveServiceKey) &&
           receiver.shell.receive_service_starts == starts + 1;
  })) << receiver.log_text();
  ASSERT_EQ(receiver.state.history.size(), 2u) << receiver.log_text();
  for (const auto& entry : receiver.state.history) {
    if (entry.title == "big.bin") {
      EXPECT_TRUE(entry.cancelled());
      EXPECT_TRUE(says_partials_kept(entry)) << entry.status_message;
    } else {
      EXPECT_EQ(entry.title, "small.txt");
      EXPECT_TRUE(entry.succeeded());
    }
  }
}

// A large receive shows what the sending card shows: a rising bar, bytes,
// items, time remaining and the current item.
TEST_F(Receiving, LargeReceiveShowsRisingProgress) {
  const auto key = send({file_item(sparse_file(sender.dir / "big.bin", 1024 * kMiB))});
  std::vector<double> seen;
  bool item_shown = false, time_shown = false, bytes_shown = false;
  std::vector<std::string> counts;
  ASSERT_TRUE(run_until([&] {
    if (const auto card = newest_card(receiver.state, false)) {
      const auto& g = card->group;
      if (g.progress > 0 && g.progress < 1) {
        if (seen.empty() || seen.back() != g.progress) seen.push_back(g.progress);
        counts.push_back(g.done_count_text + " of " + g.item_count_text);
        time_shown = time_shown || g.time_text.starts_with("剩余约");
        bytes_shown = bytes_shown || g.progress_text.starts_with("已传 ");
        item_shown = item_shown || std::any_of(card->items.begin(), card->items.end(),
                                               [](const auto& i) { return i.name == "big.bin"; });
      }
    }
    return !sender.state.children.contains(key) && !receiver.state.history.empty();
  }, std::chrono::seconds(300)))  // a whole GiB, which a busy machine moves slowly
      << "sender log:\n" << sender.log_text() << "receiver log:\n" << receiver.log_text();

  ASSERT_GE(seen.size(), 2u) << receiver.log_text();
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(bytes_shown);
  EXPECT_TRUE(time_shown);
  EXPECT_TRUE(item_shown);
  EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](const auto& c) { return c == "0 of 1"; }))
      << counts.front();
  const auto card = newest_card(receiver.state, false);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->group.progress, 1.0);
  EXPECT_EQ(card->group.done_count_text + " of " + card->group.item_count_text, "1 of 1");
  EXPECT_EQ(card->group.summary, "文件 1 个 · 共 1.0 GB");
}

// What both cards count once a batch has arrived, and the size the
// receiver's history keeps: a folder counts its files, a text is no file.
TEST_F(Receiving, FinishedCardsCountItemsAndFiles) {
  struct Case {
    const char* name;
    int folder_files;  // files of 1000 bytes in "photos", none without a folder
    bool with_text;
    const char* items;
    const char* summary_start;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"folder of 50", 50, false, "50", "文件 50 个 · 文件夹 1 个", 50 * 1000},
      {"file and text", 0, true, "2", "文本 5 B · 文件 1 个", 1000 + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each batch's card is the newest one.
    sender.clock->advance(std::chrono::seconds(1));
    receiver.clock->advance(std::chrono::seconds(1));
    receiver.state.history.clear();
    sender.state.history.clear();
    std::vector<SendListItem> items;
    const fs::path base = sender.dir / c.name;
    if (c.folder_files > 0) {
      for (int i = 0; i < c.folder_files; ++i) {
        test::write_text(base / "photos" / ("p" + std::to_string(i) + ".jpg"),
                         std::string(1000, 'p'));
      }
      items.push_back(file_item(base / "photos"));
    } else {
      test::write_text(base / "notes.bin", std::string(1000, 'n'));
      items.push_back(file_item(base / "notes.bin"));
    }
    if (c.with_text) {
      SendListItem text;
      text.path = base / "text.txt";
      text.kind = ItemKind::Text;
      test::write_text(text.path, "hello");
      items.push_back(text);
    }
    const auto key = send(items);
    run_to_end(key);
    ASSERT_TRUE(receiver.state.history.back().succeeded()) << receiver.log_text();
    EXPECT_EQ(receiver.state.history.back().total_bytes, c.bytes);
    EXPECT_EQ(read_history_file(receiver.dir.path()).back().total_bytes, c.bytes);
    for (const bool outgoing : {true, false}) {
      SCOPED_TRACE(outgoing ? "sending card" : "receiving card");
      const auto card = newest_card(outgoing ? sender.state : receiver.state, outgoing);
      ASSERT_TRUE(card);
      const auto& g = card->group;
      EXPECT_EQ(g.done_count_text + " of " + g.item_count_text,
                std::string(c.items) + " of " + c.items);
      EXPECT_EQ(g.progress, 1.0);
      EXPECT_TRUE(g.summary.starts_with(c.summary_start)) << g.summary;
      // A finished card keeps the last speed its child reported. A 1 kB batch on
      // a busy machine can report 0.00 MiB/s, and then the card says 0.
      const auto& rows = outgoing ? sender.state.outgoing_tasks : receiver.state.incoming_tasks;
      const bool reported = std::ranges::any_of(
          rows, [&](const TaskRow& r) { return r.job_key == g.job_key && r.speed > 0; });
      if (reported) {
        EXPECT_NE(g.speed_text, "传输速度 0 MB/s");
      }
    }
  }
}

// A folder of 1,000 files, one of them in a folder of its own: both cards
// and both history entries count 1,000 files, though the windows list at
// most 200 rows; the received entry keeps what arrived when the folder
// changes later.
TEST_F(Receiving, AThousandFileFolderIsCountedAsAThousandOnBothSides) {
  const fs::path photos = sender.dir / "big" / "photos";
  for (int i = 0; i < 999; ++i) {
    test::write_text(photos / ("p" + std::to_string(i) + ".jpg"), "p" + std::to_string(i));
  }
  test::write_text(photos / "sub" / "last.jpg", "last");
  const auto key = send({file_item(photos)});
  run_to_end(key);
  ASSERT_TRUE(run_until([&] { return !sender.state.history.empty(); }));
  for (const bool outgoing : {true, false}) {
    SCOPED_TRACE(outgoing ? "sending side" : "receiving side");
    const AppState& side = outgoing ? sender.state : receiver.state;
    const auto card = newest_card(side, outgoing);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->group.done_count_text + " of " + card->group.item_count_text, "1000 of 1000");
    EXPECT_EQ(card->group.remaining_count_text, "0");
    EXPECT_TRUE(card->group.summary.starts_with("文件 1000 个 · 文件夹 1 个")) << card->group.summary;
    const HistoryRecord& entry = side.history.back();
    ASSERT_TRUE(entry.succeeded()) << entry.status_message;
    ASSERT_EQ(entry.items.size(), 1u);
    EXPECT_EQ(entry.items[0].files, std::optional<uint64_t>(1000));
    EXPECT_EQ(entry.items[0].folders, std::optional<uint64_t>(1));
    EXPECT_EQ(entry.status_message, "包含 1000 个项目");
  }
  fs::remove(receiver.dir / "inbox" / "photos" / "p0.jpg");
  test::FakeImages images;
  refresh::FileFactsCache facts{std::chrono::seconds(2), false};
  refresh::ContentRowBuilder rows(facts, images);
  const refresh::Tr tr{"zh-CN", test::refresh_translator()};
  const auto entry = read_history_file(receiver.dir.path()).back();
  ASSERT_EQ(entry.items.size(), 1u);
  EXPECT_EQ(rows.build(tr, entry.items[0], refresh::FileFactsCache::Clock::now()).detail,
            "1 个文件夹，1000 个文件");
}

// A received text can be read in the history, and an item that arrived
// under a taken name points at the file the child wrote, not the older one.
TEST_F(Receiving, HistoryItemsShowWhatWasWritten) {
  const fs::path inbox = receiver.dir / "inbox";
  test::write_text(inbox / "report.pdf", "older");
  test::write_text(inbox / "DCIM" / "old.jpg", "older");
  test::write_text(sender.dir / "report.pdf", "newer");
  test::write_text(sender.dir / "DCIM" / "new.jpg", "newer");
  SendListItem text;
  text.path = sender.dir / "note.txt";
  text.kind = ItemKind::Text;
  test::write_text(text.path, "读一读 this");

  struct Case {
    SendListItem item;
    const char* name;
    fs::path path;
    const char* text;
  };
  const Case cases[] = {
      {file_item(sender.dir / "report.pdf"), "report(1).pdf", inbox / "report(1).pdf", ""},
      {file_item(sender.dir / "DCIM"), "DCIM(1)", inbox / "DCIM(1)", ""},
      {text, nullptr, {}, "读一读 this"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.path.string());
    receiver.state.history.clear();
    run_to_end(send({c.item}));
    const auto& entry = receiver.state.history.back();
    ASSERT_TRUE(entry.succeeded()) << receiver.log_text();
    ASSERT_EQ(entry.items.size(), 1u);
    const auto& item = entry.items[0];
    if (c.name) {
      EXPECT_EQ(item.name, c.name);
      EXPECT_EQ(fs::path(item.path), c.path);
      EXPECT_EQ(entry.title, c.name);
    } else {
      EXPECT_EQ(item.kind, "text");
      EXPECT_EQ(item.text, c.text);
      EXPECT_EQ(test::read_text(item.path), c.text);
    }
  }
  EXPECT_EQ(test::read_text(inbox / "report.pdf"), "older");
  EXPECT_EQ(test::read_text(inbox / "report(1).pdf"), "newer");
}

// While the sender still hashes what it sends, nobody has been asked yet:
// its card shows the preparation, and only then the wait for the receiver.
TEST_F(Receiving, SendingCardShowsThePreparationBeforeTheReceiverIsAsked) {
  receiver.state.settings.auto_accept_requests.set_text("false");
  const auto key = send({file_item(sparse_file(sender.dir / "big.bin", 1024 * kMiB))});
  const std::string preparing = "正在准备发送内容…";
  // The sender's card after each of its events, so no state is missed.
  std::vector<std::string> shown;
  ASSERT_TRUE(receiver.pump_until(
      [&] {
        for (auto& event : sender.state.ui_event_queue->drain()) {
          handle_ui_event(sender.state, sender.shell, std::move(event));
          if (const auto card = newest_card(sender.state, true)) {
            if (shown.empty() || shown.back() != card->group.status_line) {
              shown.push_back(card->group.status_line);
            }
          }
        }
        return !receiver.state.pending_requests.empty() && !shown.empty() &&
               shown.back() != preparing;
      },
      std::chrono::seconds(90)))
      << sender.log_text();
  const auto at = [&](std::string_view text) {
    return std::find(shown.begin(), shown.end(), text) - shown.begin();
  };
  std::string all;
  for (const auto& s : shown) all += s + " | ";
  const std::string asking = "等待接收方确认后开始发送";
  ASSERT_LT(at(preparing), static_cast<long>(shown.size())) << all;
  // The path's own line ("已建立 P2P 直连") may come at any moment after.
  ASSERT_LT(at(asking), static_cast<long>(shown.size())) << all;
  EXPECT_LT(at(preparing), at(asking)) << all;

  answer_incoming_request(receiver.state, test::shown_request(receiver.state, kReceiveServiceKey), false);
  ASSERT_TRUE(run_until([&] { return !sender.state.children.contains(key); }));
}

// The receive service serves one request after another: a finished receive
// keeps its own card while the next one runs, each with its own counts.
TEST_F(Receiving, AFinishedReceiveKeepsItsCardWhileTheNextRuns) {
  test::write_text(sender.dir / "first.txt", "first");
  run_to_end(send({file_item(sender.dir / "first.txt")}));
  ASSERT_TRUE(receiver.state.history.back().succeeded()) << receiver.log_text();
  const auto first = newest_card(receiver.state, false);
  ASSERT_TRUE(first);

  receiver.clock->advance(std::chrono::seconds(1));
  sender.clock->advance(std::chrono::seconds(1));
  const auto key = send({file_item(sparse_file(sender.dir / "big.bin", 1024 * kMiB))});
  std::vector<refresh::TaskGroupRow> groups;
  ASSERT_TRUE(run_until([&] {
    const refresh::TaskInputs in = refresh::task_inputs(receiver.state);
    test::FakeImages images;
    refresh::FileFactsCache facts{std::chrono::seconds(2), false};
    const refresh::Tr tr{"zh-CN", test::refresh_translator()};
    groups = refresh::refresh_transfer_window(tr, in.incoming, in.jobs, {}, false, facts, images,
                                              refresh::FileFactsCache::Clock::now())
                 .groups;
    return std::any_of(groups.begin(), groups.end(), [&](const refresh::TaskGroupRow& g) {
      return g.job_key != first->group.job_key && g.progress > 0.05;
    });
  })) << receiver.log_text();
  ASSERT_EQ(groups.size(), 2u) << receiver.log_text();
  EXPECT_NE(groups[0].job_key, first->group.job_key);
  EXPECT_LT(groups[0].progress, 1.0);
  EXPECT_EQ(groups[1].job_key, first->group.job_key);
  EXPECT_EQ(groups[1].progress, 1.0);
  EXPECT_EQ(groups[1].done_count_text + " of " + groups[1].item_count_text, "1 of 1");
  EXPECT_EQ(groups[1].status_key, "success");
  EXPECT_FALSE(groups[1].can_cancel);
  EXPECT_TRUE(groups[0].can_cancel);

  // Cancelling the running one leaves the finished one as it was.
  cancel_transfer(receiver.state, receiver.shell, groups[0].job_key);
  ASSERT_TRUE(run_until([&] { return !sender.state.children.contains(key); },
                        std::chrono::seconds(20)));
  receiver.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(receiver.pump_until(
      [&] { return !receiver.state.children.contains(kReceiveServiceKey); }));
  ASSERT_EQ(receiver.state.history.size(), 2u) << receiver.log_text();
  EXPECT_TRUE(receiver.state.history[0].succeeded());
  EXPECT_TRUE(receiver.state.history[1].cancelled());
  for (const auto& row : receiver.state.incoming_tasks) {
    if (row.row_key == first->group.job_key) {
      EXPECT_EQ(refresh::shown_row_status(receiver.state, row), TaskStatus::Done);
    }
  }
}

// A name the receiver will not write (Linux allows it), from a sender that
// offers it as it is (korva-line's own sender offers it changed): the
// receive is refused before anyone is asked, and the receiving desktop says
// why in a failed history entry instead of showing only the connection.
TEST_F(Receiving, ANameRefusedAsUnsafeGetsAFailedEntryThatSaysWhy) {
  Runtime rt(2);
  auto endpoint = korva::test::in_process_sender(rt);
  auto offer = boost::asio::co_spawn(
      rt.executor(),
      korva::test::offer_header_as_is(endpoint, ticket, "Sender Box",
                               {{engine::common::TransferItemKind::File, "colon:name.txt", 1,
                                 sha256(std::string_view("x"))}}),
      boost::asio::use_future);
  ASSERT_TRUE(receiver.pump_until([&] { return !receiver.state.history.empty(); }))
      << receiver.log_text();
  ASSERT_EQ(offer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(offer.get().find("receiver-failed"), std::string::npos);
  ASSERT_EQ(receiver.state.history.size(), 1u) << receiver.log_text();
  const auto& entry = receiver.state.history[0];
  EXPECT_FALSE(entry.succeeded());
  EXPECT_TRUE(entry.status_message.starts_with("已拒绝接收，对方发来的名称不安全："))
      << entry.status_message;
  EXPECT_NE(entry.status_message.find("\"colon:name.txt\""), std::string::npos)
      << entry.status_message;
  // Its sender and item, as the child told them before refusing.
  EXPECT_EQ(entry.peer_name, "Sender Box");
  EXPECT_EQ(entry.title, "colon:name.txt");
  EXPECT_EQ(entry.kind, "file");
  EXPECT_EQ(status_text(receiver.state), entry.status_message);
  EXPECT_EQ(read_history_file(receiver.dir.path()).size(), 1u);
  EXPECT_FALSE(fs::exists(receiver.dir / "inbox" / "colon:name.txt"));
  rt.block_on(endpoint->close());
}

// A receive folder on a small disk of its own.
struct FullDisk : Receiving {
  void SetUp() override {
    prepare();
    if (IsSkipped()) return;
    disk.emplace(receiver.dir / "inbox", "4m");
    if (!disk->refused.empty()) GTEST_SKIP() << "no small file system here: " << disk->refused;
    start_service();
  }
  std::optional<korva::test::SmallDisk> disk;
};

// A receive the disk cannot hold, refused before it is shown or failing
// part-way: each gets a failed history entry that names this device's disk,
// and nothing blames the other device.
TEST_F(FullDisk, FailuresGetAnEntryThatNamesThisDevice) {
  struct Case {
    const char* name;
    uint64_t size;
    uint64_t filler;  // written once the request is pending; 0: none asked
  };
  const Case cases[] = {
      {"refused up front", 8 * kMiB, 0},
      {"full part-way", 3 * kMiB, 3 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    receiver.state.history.clear();
    receiver.state.settings.auto_accept_requests.set_text(c.filler == 0 ? "true" : "false");
    const auto key = send({file_item(sparse_file(sender.dir / "big.bin", c.size))});
    if (c.filler != 0) {
      ASSERT_TRUE(run_until([&] { return !receiver.state.pending_requests.empty(); }));
      test::write_text(receiver.dir / "inbox" / "filler.bin", std::string(c.filler, 'f'));
      answer_incoming_request(receiver.state, test::shown_request(receiver.state, kReceiveServiceKey), true);
    }
    run_to_end(key);
    ASSERT_EQ(receiver.state.history.size(), 1u) << receiver.log_text();
    const auto& entry = receiver.state.history[0];
    EXPECT_FALSE(entry.succeeded());
    EXPECT_TRUE(entry.status_message.starts_with("本机磁盘空间不足")) << entry.status_message;
    EXPECT_EQ(entry.peer_name, "Sender Box");
    EXPECT_EQ(entry.title, "big.bin");
    EXPECT_EQ(read_history_file(receiver.dir.path()).size(), 1u);
    EXPECT_EQ(status_text(receiver.state).find("对方"), std::string::npos)
        << status_text(receiver.state);
    EXPECT_EQ(render_message(kSourceLanguage, receiver.state.notice).find("对方"), std::string::npos)
        << render_message(kSourceLanguage, receiver.state.notice) << "\n" << receiver.log_text();
    fs::remove(receiver.dir / "inbox" / "filler.bin");
  }
}

}  // namespace
}  // namespace korva::desktop
