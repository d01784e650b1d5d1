/*
 * Feeds hand-made inputs to the builders behind the send page, the device panel and the
 * pending-request list, and compares the returned state down to its exact Chinese text. The
 * SendPage fixture supplies a temporary folder, fake images, a file-facts cache and a translator,
 * and hands the builders one fixed time point. The device and request tests touch no files. Jobs,
 * children and favourites are passed by address, so a test can change them in place and build
 * again to see the next state.
 */
#include <gtest/gtest.h>

#include "desktop/base/refresh/device_rows.hpp"
#include "desktop/base/refresh/send_page.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "desktop_base/refresh_fixture.hpp"

namespace korva::desktop::refresh {
namespace {

class SendPage : public testing::Test {
 protected:
  // Writes a real file because the entry carries no size: the builders take it from the disk. The
  // kind set here is File whatever the name's extension, so a test that needs another kind has to
  // change the entry afterwards.
  SendEntry file(const std::string& name, size_t bytes) {
    test::write_text(dir / name, std::string(bytes, 'x'));
    return SendEntry{ItemKind::File, dir / name, std::nullopt, nullptr};
  }
  SendTargetState target(const SendTargetInput& in, std::span<const SendEntry> list) {
    return build_send_target_state(tr, in, list, facts, now);
  }

  test::TempDir dir;
  test::FakeImages images;
  FileFactsCache facts{std::chrono::seconds(2), false};
  Tr tr{"zh-CN", test::refresh_translator()};
  // Taken once per test and passed to the builders, so two builds in one test see the same moment
  // however long the test really takes.
  FileFactsCache::Clock::time_point now = FileFactsCache::Clock::now();
};

TEST_F(SendPage, CountsAndSizeSummaries) {
  // The known sizes add up to 1536 + 1048576 + 2048 = 1052160 bytes, about 1.003 MB, which prints
  // as 1.0. Neither the text nor the folder without counts has anything on disk, so they add
  // nothing to the sum.
  std::vector<SendEntry> list = {
      file("a.bin", 1536),
      {ItemKind::Folder, dir / "folder", FolderCounts{2, 5, 1048576}, nullptr},
      file("clip.png", 2048),
      {ItemKind::Text, dir / "t.txt", std::nullopt, nullptr},
      {ItemKind::Folder, dir / "scanning", std::nullopt, nullptr}};
  // An image moves out of the ordinary rows into image_rows, and it is not part of file_count
  // either: that stays at 1 + 5 = 6.
  list[2].kind = ItemKind::Image;
  const auto s = build_send_list_state(tr, list, facts, images, now);
  EXPECT_EQ(s.image_count, 1u);
  EXPECT_EQ(s.item_count, 5u);
  // The files that go: a.bin and the five of the scanned folder, as "added"
  // says; the folder still being counted adds none yet.
  EXPECT_EQ(s.file_count, 6u);
  EXPECT_EQ(s.folder_count, 2u);
  EXPECT_EQ(s.size_summary, "共 5 项 · 约 1.0 MB");
  EXPECT_EQ(s.added_summary, "已添加 6 个文件，共 1.0 MB");
  ASSERT_EQ(s.image_rows.size(), 1u);
  // Positions and row ids are indexes into the whole list, not into the split results. The image
  // sits at 2, so the ordinary rows carry the ids 0, 1, 3 and 4, and an id still finds its entry
  // after the split.
  EXPECT_EQ(s.image_rows[0].position, 2);
  ASSERT_EQ(s.rows.size(), 4u);
  EXPECT_EQ(s.rows[0].id, 0);
  EXPECT_EQ(s.rows[0].detail, "1.5 KB");
  EXPECT_EQ(s.rows[0].name, "a.bin");
  EXPECT_TRUE(s.rows[0].has_icon);
  EXPECT_EQ(s.rows[1].detail, "共 2 个文件夹，5 个文件");
  EXPECT_EQ(s.rows[1].kind, "folder");
  EXPECT_EQ(s.rows[2].id, 3);
  EXPECT_EQ(s.rows[2].kind, "text");
  // A text shows a fixed label and an empty path in place of the file that holds it, here t.txt.
  EXPECT_EQ(s.rows[2].name, "文本消息");
  EXPECT_EQ(s.rows[2].detail, "文本内容");
  EXPECT_EQ(s.rows[2].path, "");
  EXPECT_EQ(s.rows[3].detail, "正在统计…");
}

TEST_F(SendPage, FileRowsFollowTheDisk) {
  std::filesystem::create_directories(dir / "became-dir");
  // Both entries claim to be files. What is on disk overrides that claim for the first, which
  // turns into a folder row; a path that is gone keeps the listed kind. Neither has a size to
  // show, so both read 0 B.
  const std::vector<SendEntry> list = {{ItemKind::File, dir / "became-dir", std::nullopt, nullptr},
                                       {ItemKind::File, dir / "gone", std::nullopt, nullptr}};
  const auto rows = build_send_list_rows(tr, list, facts, images, now);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind, "folder");
  EXPECT_EQ(rows[0].detail, "0 B");
  EXPECT_EQ(rows[1].detail, "0 B");
  EXPECT_EQ(rows[1].kind, "file");
}

TEST_F(SendPage, SendReadyNeedsContentAndATarget) {
  // E1 is offline and E2 online. E2 also has an empty name, which must come back as an empty
  // label, with no fallback to its id.
  FavoriteTargets favorites = {{"E1", {"E1", "Home", false, false}},
                               {"E2", {"E2", "", true, false}}};
  JobInputs jobs;
  jobs["host:1"].pairing_ready = true;
  // A pairing can take a send only while its job is ready and its child process runs, so host:1
  // gets both here. The end of the test takes them away one at a time.
  ChildInputs children = {{"host:1", true}};
  std::vector<NearbyTarget> nearby(2);
  nearby[0].key = nearby[0].id = "lan1";
  nearby[0].name = "Laptop";
  nearby[0].ticket = "ticket";
  nearby[1].key = nearby[1].id = "pair1";
  nearby[1].job_key = "host:1";
  nearby[1].display_text = "配对码 123";
  const std::vector<SendEntry> files = {file("a.bin", 1)};
  const std::vector<SendEntry> none;
  const std::vector<SendEntry> deleted = {{ItemKind::File, dir / "deleted", std::nullopt, nullptr}};

  SendTargetInput in;
  in.favorites = &favorites;
  in.nearby = nearby;
  in.jobs = &jobs;
  in.children = &children;
  // One send attempt and what the page should say about it. `list` is a span, so the vectors it
  // views have to outlive the cases. send_ready needs content and a ready target; target_ready
  // looks at the device alone, so "only blanks" has the first false and the second true.
  struct Case {
    const char* label;
    std::string text;
    std::string key;
    std::span<const SendEntry> list;
    bool ready;
    std::string label_text;
    // The chosen device could take a send, content or not.
    bool target_ready;
  };
  const Case cases[] = {
      {"text to a LAN device", "hi", "lan1", none, true, "Laptop", true},
      {"only blanks", " \n\t", "lan1", none, false, "Laptop", true},
      {"deleted file", "", "lan1", deleted, false, "Laptop", true},
      {"file to an online favourite", "", "favorite:E2", files, true, "", true},
      {"favourite without ticket", "hi", "favorite:E1", files, false, "Home", false},
      {"ready pairing", "hi", "pair1", none, true, "配对码 123", true},
      {"no target", "hi", "", none, false, "", false},
  };
  for (const auto& c : cases) {
    in.send_text = c.text;
    in.selected_target_key = c.key;
    const auto s = target(in, c.list);
    EXPECT_EQ(s.send_ready, c.ready) << c.label;
    EXPECT_EQ(s.target_label, c.label_text) << c.label;
    EXPECT_EQ(s.target_ready, c.target_ready) << c.label;
  }
  in.send_text = "hi";
  in.selected_target_key = "pair1";
  test::JobRecords records;
  // Once the transfer has begun, the pairing is used up for further sends although its code was
  // ready. The flag is put back before the child is stopped, so the second check fails for the
  // child alone.
  records.of(jobs, "host:1").transfer_begun = true;
  EXPECT_FALSE(target(in, none).send_ready);
  records.of(jobs, "host:1").transfer_begun = false;
  children["host:1"] = false;
  EXPECT_FALSE(target(in, none).send_ready);

  // A send pairing without a display text is named in the run's language,
  // as its card names it.
  nearby[1].display_text.reset();
  nearby[1].name = "发送配对";
  in.nearby = nearby;
  const Tr en("en", test::refresh_translator());
  // The stored name is Chinese, yet the label follows the translator passed in.
  EXPECT_EQ(build_send_target_state(en, in, none, facts, now).target_label, "Send pairing");
}

TEST_F(SendPage, LatestPairingWinsOnEqualTimesByKeyOrder) {
  JobInputs jobs;
  jobs["host:b"].pairing_ready = true;
  // Both pairings were last seen at 5, so time cannot decide between them and the later key, b,
  // wins. Only host:b has a ready job; choosing a would fail both checks below.
  std::vector<NearbyTarget> nearby(2);
  nearby[0].key = "a";
  nearby[0].job_key = "host:a";
  nearby[0].display_text = "A";
  nearby[0].last_seen_ms = 5;
  nearby[1].key = "b";
  nearby[1].job_key = "host:b";
  nearby[1].display_text = "B";
  nearby[1].last_seen_ms = 5;
  SendTargetInput in;
  in.nearby = nearby;
  in.jobs = &jobs;
  const auto s = target(in, {});
  EXPECT_EQ(s.active_pairing_text, "B");
  EXPECT_TRUE(s.pairing_ready);
}

TEST(DeviceLists, OrderFiltersAndPairingFlags) {
  const Tr tr("zh-CN", test::refresh_translator());
  std::vector<NearbyTarget> nearby(5);
  // The first pair names its type so that the element type can be deduced from it; the bare braces
  // after it then convert to the same pair.
  for (auto [i, key] : {std::pair{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {4, "e"}}) {
    nearby[i].key = nearby[i].id = key;
    nearby[i].name = std::string("dev-") + key;
  }
  nearby[2].ticket = "t";  // c online
  nearby[3].ticket = "t";  // d names a remote device being added
  nearby[3].ticket_endpoint_id = "E9";
  nearby[4].ticket = "bad";      // e: undecodable ticket stays
  nearby[0].job_key = "host:a";  // a: pairing with a running child, no job yet
  const std::set<std::string> candidates = {"E9"};
  FavoriteTargets favorites = {{"E1", {"E1", "beta", true, false}},
                               {"E2", {"E2", "Alpha", false, false}},
                               {"E3", {"E3", "alpha2", true, true}}};
  JobInputs jobs;
  // A running child without a job entry is what "being created" means for a pairing: a is listed
  // as pending and not yet online.
  ChildInputs children = {{"host:a", true}};
  DeviceListInput in;
  in.favorites = &favorites;
  in.nearby = nearby;
  in.remote_candidate_ids = &candidates;
  in.jobs = &jobs;
  in.children = &children;
  in.selected_target_key = "favorite:E1";
  auto s = build_device_lists(tr, in);
  EXPECT_TRUE(s.send_pairing_creating);
  std::string order;
  for (const auto& r : s.nearby) order += r.target_key;
  // Devices with a ticket come first, c and e, then a and b. The fourth, d, is left out because
  // its endpoint E9 is among the remote candidates.
  EXPECT_EQ(order, "ceab");
  // This reference points into `s` and dangles once `s` is assigned again below, so it must not be
  // read after that.
  const DeviceRow& pairing = s.nearby[2];
  EXPECT_EQ(pairing.state_text, "正在创建发送配对…");
  EXPECT_TRUE(pairing.pairing_pending);
  EXPECT_TRUE(pairing.has_pairing_job);
  EXPECT_FALSE(pairing.online);

  ASSERT_EQ(s.favorites.size(), 3u);
  // Online favourites come before offline ones and are sorted by name within each part: alpha2 and
  // beta, then Alpha, which would lead if names alone decided.
  EXPECT_EQ(s.favorites[0].display_name, "alpha2");
  EXPECT_EQ(s.favorites[1].display_name, "beta");
  EXPECT_EQ(s.favorites[2].display_name, "Alpha");
  EXPECT_EQ(s.favorites[0].state_text, "远端身份已变化，请重新配对");
  EXPECT_TRUE(s.favorites[0].online);
  EXPECT_EQ(s.favorites[2].state_text, "离线");
  EXPECT_FALSE(s.favorites[2].available);
  EXPECT_TRUE(s.favorites[1].selected);
  EXPECT_EQ(s.favorites[1].target_key, "favorite:E1");
  ASSERT_EQ(s.online_favorites.size(), 2u);
  ASSERT_EQ(s.offline_favorites.size(), 1u);
  EXPECT_EQ(s.offline_favorites[0].display_name, "Alpha");

  // The input holds the address of `jobs`, so this entry reaches the next build. With its code
  // ready, a counts as online and moves from third place to first.
  jobs["host:a"].pairing_ready = true;
  s = build_device_lists(tr, in);
  EXPECT_FALSE(s.send_pairing_creating);
  EXPECT_EQ(s.nearby[0].target_key, "a");
  EXPECT_EQ(s.nearby[0].state_text, "通过配对码发送");
  EXPECT_TRUE(s.nearby[0].online);
}

// Successive refreshes of the panel: only a device coming or going is logged,
// and a key from the network reaches the log without its control characters.
TEST(DeviceLists, NearbyListChangesLogOnlyArrivalsAndDepartures) {
  // The keys one refresh lists and the log lines it should cause. Arrivals come before departures,
  // each sorted by key, so listing b and a logs a first.
  struct Step {
    std::vector<std::string> keys;
    std::vector<std::string> lines;
  };
  const std::string listed = "device panel lists nearby device; key=";
  const std::string dropped = "device panel dropped nearby device; key=";
  const std::vector<Step> steps = {
      {{}, {}},
      {{"b", "a"}, {listed + "a", listed + "b"}},
      {{"a", "b"}, {}},
      {{"a", "b", "b"}, {}},
      {{"b", "c"}, {listed + "c", dropped + "a"}},
      {{"x\nforged line\x1b[0m"}, {listed + "xforged line[0m", dropped + "b", dropped + "c"}},
      {{std::string(200, 'k')}, {listed + std::string(80, 'k'), dropped + "xforged line[0m"}},
      {{}, {dropped + std::string(80, 'k')}},
  };
  // Carried from step to step, because each step is compared with the one before. A changed order
  // or a repeated key is no change. Long keys are cut to 80 characters in the log, both when they
  // arrive and when they leave.
  std::set<std::string, std::less<>> shown;
  for (size_t i = 0; i < steps.size(); ++i) {
    std::vector<DeviceRow> rows;
    for (const auto& key : steps[i].keys) rows.emplace_back().target_key = key;
    EXPECT_EQ(nearby_list_changes(shown, rows), steps[i].lines) << "step " << i;
  }
}

TEST(PendingRequests, RowsSummaryAndTheRequestShown) {
  const Tr tr("zh-CN", test::refresh_translator());
  // The two texts add up to 12 + 30 = 42 bytes. The folder count 1, the file count 3 and the total
  // 2048 come from the request's own fields: the listed file does not raise 3 to 4, and the item
  // sizes do not change the 2.0 KB.
  RequestInput a{"recv:1",
                 "Desk",
                 request_item_counts(std::vector<RequestItem>{{"", "text", 12},
                                                              {"", "text", 30},
                                                              {"", "clipboard-image", 100},
                                                              {"", "file", 5}}),
                 1,
                 3,
                 2048,
                 RequestDecision::Declining};
  RequestInput b{"lan-recv", "未知设备", {}, 0, 1, 10, RequestDecision::Waiting};
  RequestInput c{"recv:3", "X", {}, 0, 1, 10, RequestDecision::Accepting};
  const std::vector<RequestInput> requests = {a, b, c};
  const std::map<std::string, Message, std::less<>> pairing = {
      {"recv:pair-10", ui_message("等待发送方")}, {"recv:pair-2", ui_message("等待发送方")}};
  JobInputs jobs;
  test::JobRecords records;
  records.of(jobs, "recv:pair-2").pairing_code = "123456";
  // A pairing-code receive's request is cancelled, a receive service's declined.
  records.of(jobs, "recv:1").kind = JobKind::Receive;
  // Pairings come first, in the order of the map's string keys, so recv:pair-10 precedes
  // recv:pair-2. The requests follow in the order given. A pairing's title shows its code only if
  // its record holds one.
  const auto rows = build_pending_rows(tr, pairing, requests, jobs);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].job_key, "recv:pair-10");
  EXPECT_EQ(rows[0].title, "配对码接收");
  EXPECT_EQ(rows[1].title, "使用配对码 123456");
  EXPECT_FALSE(rows[1].is_request);
  EXPECT_EQ(rows[2].action_label, "取消");
  EXPECT_EQ(rows[2].state_text, "正在拒绝请求…");
  EXPECT_TRUE(rows[2].decline_sent);
  EXPECT_EQ(rows[2].summary,
            "文本 42 字节  ·  图片 1 张  ·  文件夹 1 个  ·  文件 3 个  ·  共 2.0 KB");
  EXPECT_EQ(rows[3].action_label, "拒绝");
  EXPECT_EQ(rows[3].state_text, "等待你确认");
  EXPECT_TRUE(rows[3].is_request);
  // The request to show is the one still waiting for an answer. The first in the list is already
  // being declined, so it is passed over.
  ASSERT_NE(request_to_show(requests), nullptr);
  EXPECT_EQ(request_to_show(requests)->job_key, "lan-recv");
}

}  // namespace
}  // namespace korva::desktop::refresh
