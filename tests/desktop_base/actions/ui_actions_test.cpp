// The main window's actions on the desktop state: input checks, the relay
// list, the device name, history management, and the sends and receives
// they start, checked against what the scripted child records.

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop_base/job_harness.hpp"
#include "desktop_base/fake_child_record.hpp"
#include "engine/cli/options.hpp"
#include "p2p/ticket.hpp"
#include "support/scoped_env.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using test::JobDesk;

// A favourite's name counts user-perceived characters: a flag, a joined
// emoji family, a letter with its accent and an Indic syllable are one each.
TEST(InputChecks, FavouriteNamesCountWholeCharacters) {
  struct Case {
    const char* name;
    std::string unit;
  };
  const Case cases[] = {
      {"ascii", "a"},
      {"flag", "\U0001F1EF\U0001F1F5"},
      {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"accent", "e\u0301"},
      {"devanagari", "\u0915\u093F"},
      {"skin tone", "\U0001F44D\U0001F3FD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string twenty, more;
    for (int i = 0; i < 20; ++i) twenty += c.unit;
    more = twenty + c.unit;
    EXPECT_EQ(clamp_favorite_name(more), twenty);
    EXPECT_TRUE(is_valid_favorite_name(twenty));
    EXPECT_FALSE(is_valid_favorite_name(more));
  }
  // Three indicators: one flag and a lone half.
  EXPECT_EQ(clamp_favorite_name(std::string(19, 'a') + "\U0001F1EF\U0001F1F5\U0001F1EF"),
            std::string(19, 'a') + "\U0001F1EF\U0001F1F5");
}

TEST(InputChecks, CodesArgumentsAndLinks) {
  EXPECT_EQ(filter_pairing_code("ab-12 cd\t34xyz"), "AB12CD34");
  EXPECT_EQ(filter_identity_code("abcd-efgh-12-34"), "ABCDEFGH12");
  struct Case {
    std::string_view text;
    bool pairing;
    bool identity;
  };
  for (const Case& c : {Case{"abcde", false, false}, Case{"ab-cde-f", true, false},
                        Case{"ABCDEFGH", true, false}, Case{"ABCDEFGHI", false, false},
                        Case{"abcde fghij", false, true}, Case{"---", false, false}}) {
    EXPECT_EQ(is_pairing_code_input(c.text), c.pairing) << c.text;
    EXPECT_EQ(is_identity_code_input(c.text), c.identity) << c.text;
  }
  for (auto [arg, ok] : {std::pair{"kv1.abc", true}, std::pair{"-x", false},
                         std::pair{"--relay-url", false}, std::pair{"", false},
                         std::pair{"a\nb", false}, std::pair{"/tmp/-x", true}}) {
    EXPECT_EQ(is_safe_child_arg(arg), ok) << arg;
  }
  struct Relay {
    std::string_view text;
    std::optional<std::string> canonical;
  };
  for (const Relay& r :
       {Relay{"https://Relay.Example.ORG:443", "https://relay.example.org/"},
        Relay{"http://127.0.0.1:9000/r", "http://127.0.0.1:9000/r"},
        Relay{"relay.example.org", std::nullopt}, Relay{"ftp://relay.example.org", std::nullopt},
        Relay{"https://relay.example.org/#frag", std::nullopt},
        Relay{"https://relay example.org", std::nullopt}, Relay{"https:///path", std::nullopt},
        Relay{"-https://x", std::nullopt},
        Relay{"https://user:secret@relay.example.org", std::nullopt},
        Relay{"https://user@relay.example.org", std::nullopt}}) {
    EXPECT_EQ(checked_relay_url(r.text), r.canonical) << r.text;
  }
}

struct Actions : ::testing::Test {
  JobDesk desk{KORVA_FAKE_CHILD_BIN};
  AppState& state = desk.state;
  fs::path record = desk.dir / "record.txt";

  void SetUp() override {
    const fs::path script = desk.dir / "script.txt";
    std::ofstream(script) << "hang\n";
    ::setenv("KORVA_FAKE_SCRIPT", script.c_str(), 1);
    ::setenv("KORVA_FAKE_RECORD", record.c_str(), 1);
  }
  std::vector<std::string> recorded(std::string_view what) const {
    return test::recorded_values(record, what);
  }
  Settings saved() const { return read_ui_settings_file(state.app_data_dir); }
  fs::path file(const std::string& name) {
    const fs::path p = desk.dir / "files" / name;
    test::write_text(p, "data");
    return p;
  }
  void list(const fs::path& p) {
    SendListItem item;
    item.path = p;
    item.id = state.next_send_item_id++;
    state.send_items.push_back(item);
  }
  static bool has(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }
};

TEST_F(Actions, RelayListIsCheckedNormalisedAndMirrored) {
  // Refusals go to the status line, not the notice dialog.
  for (const auto& [typed, said] :
       {std::pair{"  ", "请输入中继服务器 URL。"},
        std::pair{"relay.example.org", "中继服务器地址无效：relay.example.org"},
        std::pair{"https://r.example.org/a b", "中继服务器地址无效：https://r.example.org/a b"},
        std::pair{"https://r.example.org/#x", "中继服务器地址无效：https://r.example.org/#x"}}) {
    const auto out = add_custom_relay(state, typed);
    EXPECT_EQ(render_message(kSourceLanguage, out.message), said) << typed;
    EXPECT_EQ(render_message(kSourceLanguage, out.notice), "") << typed;
  }
  EXPECT_FALSE(saved().custom_relays.present());

  const auto added = add_custom_relay(state, " https://r.example.org ");
  EXPECT_TRUE(added.clear_input);
  EXPECT_EQ(render_message(kSourceLanguage, added.message), "中继服务器已添加。");
  EXPECT_EQ(render_message(kSourceLanguage, add_custom_relay(state, "HTTPS://R.EXAMPLE.ORG/").message), "该中继服务器已添加。");
  ASSERT_TRUE(add_custom_relay(state, "http://127.0.0.1:7000").changed);
  const auto s = saved();
  EXPECT_EQ(s.custom_relays.text(), "https://r.example.org/\nhttp://127.0.0.1:7000/");
  EXPECT_EQ(s.send_relay.text(), s.custom_relays.text());
  EXPECT_EQ(s.recv_relay.text(), s.custom_relays.text());

  EXPECT_FALSE(remove_custom_relay(state, -1).changed);
  EXPECT_FALSE(remove_custom_relay(state, 2).changed);
  EXPECT_EQ(render_message(kSourceLanguage, remove_custom_relay(state, 0).message), "中继服务器已删除。");
  EXPECT_TRUE(remove_custom_relay(state, 0).changed);
  EXPECT_EQ(saved().send_relay.text(), "");
  EXPECT_TRUE(state.custom_relay_rows.empty());
}

TEST_F(Actions, DeviceNameIsSavedOnceAndRestartsTheService) {
  EXPECT_EQ(commit_device_name(state, "   "), DeviceNameCommit::invalid);
  EXPECT_EQ(commit_device_name(state, std::string(65, 'a')), DeviceNameCommit::invalid);
  EXPECT_EQ(commit_device_name(state, " Desk "), DeviceNameCommit::unchanged);
  EXPECT_FALSE(fs::exists(state.app_data_dir / kSettingsFileName));
  EXPECT_TRUE(state.children.empty());

  // No service: the name is saved, and the service takes it when it starts.
  EXPECT_EQ(commit_device_name(state, "  Office  "), DeviceNameCommit::saved);
  EXPECT_EQ(saved().device_name.text(), "Office");
  dispatch_ui_events(state, desk.shell);
  EXPECT_TRUE(state.children.empty());
  ASSERT_TRUE(start_lan_receive_service(state));
  // Running: the same name again neither saves nor restarts.
  EXPECT_EQ(commit_device_name(state, "Office"), DeviceNameCommit::unchanged);
  dispatch_ui_events(state, desk.shell);
  EXPECT_FALSE(state.receive_service.restarting());
  // A new name: the poll tick stops the idle child, and starts the service
  // again once it ended.
  EXPECT_EQ(commit_device_name(state, "Lab"), DeviceNameCommit::saved);
  dispatch_ui_events(state, desk.shell);
  EXPECT_TRUE(state.receive_service.stopping_to_restart());
}

TEST_F(Actions, HistorySelectionAndDeletion) {
  for (auto [id, dir, title] : {std::tuple{"1", "sent", "Alpha"}, std::tuple{"2", "received", "beta"},
                                std::tuple{"3", "sent", "Gamma"}}) {
    HistoryRecord r;
    r.id = id;
    r.direction = std::string_view(dir) == "sent" ? HistoryDirection::Sent : HistoryDirection::Received;
    r.title = title;
    state.history.push_back(r);
  }
  toggle_history_selection(state.history_view, state.history, "1");
  EXPECT_TRUE(state.history_view.selected_history_ids.empty()) << "outside manage mode";
  set_history_manage_mode(state.history_view, true);
  toggle_history_selection(state.history_view, state.history, "1");
  toggle_history_selection(state.history_view, state.history, "9");
  EXPECT_EQ(state.history_view.selected_history_ids, (std::set<std::string>{"1"}));
  set_history_search(state.history_view, "BETA");
  EXPECT_TRUE(state.history_view.selected_history_ids.empty());
  select_all_history(state.history_view, state.history);
  EXPECT_EQ(state.history_view.selected_history_ids, (std::set<std::string>{"2"}));
  select_all_history(state.history_view, state.history);
  EXPECT_TRUE(state.history_view.selected_history_ids.empty());
  set_history_search(state.history_view, "");
  set_history_filter(state.history_view, "sent");
  select_all_history(state.history_view, state.history);
  EXPECT_EQ(state.history_view.selected_history_ids, (std::set<std::string>{"1", "3"}));
  request_delete_selected_history(state.history_view);
  cancel_history_delete(state.history_view);
  EXPECT_EQ(render_message(kSourceLanguage, confirm_history_delete(state)), "");
  EXPECT_EQ(state.history.size(), 3u);
  request_delete_selected_history(state.history_view);
  EXPECT_EQ(render_message(kSourceLanguage, confirm_history_delete(state)), "已删除 2 条历史记录");
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_EQ(read_history_file(state.app_data_dir).size(), 1u);
  request_clear_history(state.history_view, state.history);
  EXPECT_EQ(render_message(kSourceLanguage, confirm_history_delete(state)), "已清空 1 条历史记录");
  EXPECT_TRUE(read_history_file(state.app_data_dir).empty());
}

// Select all takes exactly the entries the page lists: a selection must never
// reach an entry the search hides, or deleting it removes what was not shown.
TEST_F(Actions, SelectAllTakesWhatThePageLists) {
  for (auto [id, title, location] : {std::tuple{"1", "Été.txt", "/home/u"},
                                     std::tuple{"2", "report.pdf", "/home/u/docs"}}) {
    HistoryRecord r;
    r.id = id;
    r.direction = HistoryDirection::Sent;
    r.kind = "file";
    r.title = title;
    r.location = location;
    r.peer_name = "Desk";
    state.history.push_back(r);
  }
  set_history_manage_mode(state.history_view, true);
  const struct {
    const char* query;
    std::set<std::string> selected;
  } cases[] = {
      {"été", {"1"}},      // letter case beyond ASCII
      {"/home", {}},       // the folder is not searched, so neither is listed
      {" ", {"1", "2"}},  // the search text joins its parts with spaces
      {"DESK", {"1", "2"}},
  };
  for (const auto& c : cases) {
    set_history_search(state.history_view, c.query);
    select_all_history(state.history_view, state.history);
    EXPECT_EQ(state.history_view.selected_history_ids, c.selected) << c.query;
  }
}

TEST_F(Actions, SendIsRefusedBeforeAnyChildStarts) {
  const std::string ticket =
      p2p::encode_ticket(p2p::EndpointAddr(p2p::SecretKey::generate().public_key()));
  SendTarget good{.key = "lan:a", .name = "Peer"};
  good.ticket = ticket;
  SendTarget dash{.key = "lan:b", .name = "Evil"};
  dash.ticket = "--relay-url=http://x";
  SendTarget junk{.key = "lan:c", .name = "Junk"};
  junk.ticket = "kv1.not-a-ticket";
  state.nearby_targets = {{"lan:a", good}, {"lan:b", dash}, {"lan:c", junk}};
  FavoriteDevice offline{.code = "ABCDEFGH12", .alias = "Off", .endpoint_id = std::string(64, 'a')};
  state.favorites[offline.endpoint_id] = offline;

  struct Case {
    std::string target;
    bool vanished;
    std::string notice;
  };
  const fs::path gone = desk.dir / "gone.txt";
  for (const Case& c :
       {Case{"", false, "请先选择一个局域网设备或已创建的发送配对。"},
        Case{"lan:b", false, "所选设备的连接信息无效，请重新选择设备。"},
        Case{"lan:c", false, "所选设备的连接信息无效，请重新选择设备。"},
        Case{"favorite:" + std::string(64, 'a'), false, "所选设备已离线，请稍后重试。"},
        Case{"favorite:" + std::string(64, 'b'), false, "常用设备已删除，请重新选择。"},
        Case{"lan:a", true, "文件不存在：" + gone.string()}}) {
    state.send_items.clear();
    if (c.vanished) list(gone);
    state.selected_target_key = c.target;
    EXPECT_EQ(render_message(kSourceLanguage, start_send_to_selected(state, "").notice), c.notice) << c.target;
    EXPECT_TRUE(state.children.empty());
    EXPECT_TRUE(state.jobs.empty());
    EXPECT_TRUE(state.outgoing_tasks.empty());
  }
  state.send_items.clear();
  EXPECT_EQ(render_message(kSourceLanguage, start_send_to_selected(state, " \n").notice),
            "请先输入文本、粘贴图片或添加文件和文件夹。");
}

TEST_F(Actions, SendStartsAChildWithTicketItemsAndText) {
  const std::string ticket =
      p2p::encode_ticket(p2p::EndpointAddr(p2p::SecretKey::generate().public_key()));
  SendTarget target{.key = "lan:a", .name = "Peer"};
  target.ticket = ticket;
  state.nearby_targets = {{"lan:a", target}};
  state.selected_target_key = "lan:a";
  const fs::path a = file("a.txt");
  list(a);
  const auto out = start_send_to_selected(state, "hello");
  EXPECT_EQ(render_message(kSourceLanguage, out.notice), "");
  ASSERT_TRUE(out.changed);
  EXPECT_TRUE(state.send_items.empty());
  ASSERT_TRUE(desk.pump_until([&] { return recorded("arg").size() > 3; }));
  const auto args = recorded("arg");
  EXPECT_TRUE(has(args, "send"));
  EXPECT_TRUE(has(args, ticket));
  // The typed text goes first, then the list in its order.
  const auto text = std::find(args.begin(), args.end(), "--text-file");
  const auto file_arg = std::find(args.begin(), args.end(), a.string());
  ASSERT_NE(text, args.end());
  ASSERT_NE(file_arg, args.end());
  EXPECT_EQ(file_arg - text, 2);
  ASSERT_EQ(state.outgoing_tasks.size(), 1u);
  EXPECT_EQ(render_message("zh-CN", state.outgoing_tasks.front().said_name), "2 个待发送项目");
  EXPECT_FALSE(state.outgoing_tasks.front().said_name.empty());
}

// A favourite's code reaches its child only in the environment, out of other
// users' process listings; one inherited from the desktop's own start reaches
// no child (a ticket send would even take it for its target).
TEST_F(Actions, FavouriteSendPassesItsCodeOnlyInTheEnvironment) {
  korva::test::ScopedEnv inherited;
  inherited.set(engine::cli::kSendRoomCodeVar, "INHERITED1");
  const std::string ticket =
      p2p::encode_ticket(p2p::EndpointAddr(p2p::SecretKey::generate().public_key()));
  SendTarget lan{.key = "lan:a", .name = "Peer"};
  lan.ticket = ticket;
  state.nearby_targets = {{"lan:a", lan}};
  FavoriteDevice fav{.code = "ABCDEFGH12", .alias = "Home", .endpoint_id = std::string(64, 'c')};
  fav.ticket = ticket;
  state.favorites[fav.endpoint_id] = fav;
  const auto env_with = [&](std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& e : recorded("env")) {
      if (e.starts_with(prefix)) out.push_back(std::move(e));
    }
    return out;
  };
  // The desktop's own variables come after the inherited ones.
  const auto child_recorded = [&] {
    return desk.pump_until([&] { return !env_with("KORVA_DEVICE_NAME=").empty(); });
  };

  state.selected_target_key = "lan:a";
  list(file("a.txt"));
  ASSERT_TRUE(start_send_to_selected(state, "").changed);
  ASSERT_TRUE(child_recorded());
  EXPECT_TRUE(has(recorded("arg"), ticket));
  EXPECT_TRUE(env_with("KORVA_SEND_ROOM_CODE=").empty());

  std::ofstream(record, std::ios::trunc).close();
  state.selected_target_key = "favorite:" + fav.endpoint_id;
  list(file("b.txt"));
  ASSERT_TRUE(start_send_to_selected(state, "").changed);
  ASSERT_TRUE(child_recorded());
  ASSERT_TRUE(desk.pump_until([&] { return !env_with("KORVA_SEND_ROOM_CODE=").empty(); }));
  EXPECT_EQ(env_with("KORVA_SEND_ROOM_CODE="),
            std::vector<std::string>{"KORVA_SEND_ROOM_CODE=ABCDEFGH12"});
  const auto args = recorded("arg");
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
            (std::vector<std::string>{"send", "--expected-peer-id", fav.endpoint_id}));
  for (const auto& arg : args) {
    EXPECT_EQ(arg.find("ABCDEFGH12"), std::string::npos) << arg;
    EXPECT_NE(arg, "--room");
  }
}

// A task of one item is named after it: the typed text by what it is, not
// by the name of the file that carries it.
TEST_F(Actions, SingleItemSendTaskIsNamedAfterTheItem) {
  SendTarget target{.key = "lan:a", .name = "Peer"};
  target.ticket = p2p::encode_ticket(p2p::EndpointAddr(p2p::SecretKey::generate().public_key()));
  state.nearby_targets = {{"lan:a", target}};
  state.selected_target_key = "lan:a";
  ASSERT_TRUE(start_send_to_selected(state, "hello").changed);
  const fs::path a = file("a.txt");
  list(a);
  ASSERT_TRUE(start_send_to_selected(state, "").changed);
  ASSERT_EQ(state.outgoing_tasks.size(), 2u);
  EXPECT_EQ(render_message("zh-CN", state.outgoing_tasks[0].said_name), "文本消息");
  EXPECT_FALSE(state.outgoing_tasks[0].said_name.empty());
  EXPECT_EQ(state.outgoing_tasks[1].display_name, "a.txt");
  EXPECT_TRUE(state.outgoing_tasks[1].said_name.empty());
}

TEST_F(Actions, CodeReceiveNormalisesOrRefuses) {
  EXPECT_NE(render_message(kSourceLanguage, start_code_receive(state, "ab-c").notice), "");
  EXPECT_NE(render_message(kSourceLanguage, start_code_receive(state, "abcd-efgh-i").notice), "") << "nine characters";
  EXPECT_TRUE(state.children.empty());
  const auto out = start_code_receive(state, " ab3d-ef7h ");
  ASSERT_TRUE(out.changed);
  EXPECT_EQ(state.selected_page, "receive");
  // The code travels in the environment, out of other users' process listings.
  ASSERT_TRUE(desk.pump_until([&] { return has(recorded("env"), "KORVA_CLAIM_CODE=AB3DEF7H"); }));
  EXPECT_TRUE(has(recorded("arg"), "recv"));
  const std::string key = state.pairing_receives().begin()->first;
  EXPECT_EQ(state.jobs.at(key).peer_name, "配对码 AB3DEF7H");
  cancel_code_receive(state, key);
  EXPECT_TRUE(state.pairing_receives().empty());
  EXPECT_EQ(state.jobs.at(key).phase, JobPhase::Closing);
  EXPECT_EQ(status_text(state), "已取消配对码接收");
  ASSERT_TRUE(state.jobs.contains(key));
  EXPECT_EQ(state.jobs.at(key).error, ui_message("已取消配对码接收"));
}

TEST_F(Actions, CodeReceiveRefusesABlankReceiveFolderBeforeAnyChild) {
  for (const char* folder : {"", "  \t "}) {
    state.settings.recv_out.set_text(folder);
    const auto out = start_code_receive(state, "AB3DEF7H");
    EXPECT_EQ(render_message(kSourceLanguage, out.notice), "接收目录不能为空。");
    EXPECT_FALSE(out.changed);
    EXPECT_TRUE(state.jobs.empty());
    EXPECT_TRUE(state.children.empty());
  }
}

TEST_F(Actions, RetryRestoresContentAndPicksTheTarget) {
  const fs::path a = file("a.txt");
  auto entry = [&](std::string id, std::string peer, bool ok, std::vector<HistoryItem> items) {
    HistoryRecord r;
    r.id = std::move(id);
    r.direction = HistoryDirection::Sent;
    r.peer_name = std::move(peer);
    r.outcome = ok ? HistoryOutcome::Succeeded : HistoryOutcome::Failed;
    r.items = std::move(items);
    state.history.push_back(r);
  };
  entry("ok", "Peer", true, {{"a.txt", "file", a.string(), ""}});
  entry("gone", "Peer", false, {{"x.txt", "file", (desk.dir / "x.txt").string(), ""}});
  entry("code", "配对码 ab12cd", false, {{"a.txt", "file", a.string(), ""}, {"t", "text", "", "hi"}});
  entry("lan", "Peer", false, {{"a.txt", "file", a.string(), ""}});
  SendTarget peer{.key = "lan:a", .name = "Peer"};
  peer.ticket = p2p::encode_ticket(p2p::EndpointAddr(p2p::SecretKey::generate().public_key()));
  state.nearby_targets = {{"lan:a", peer}};

  EXPECT_FALSE(retry_history_entry(state, "ok", "").restored);
  EXPECT_EQ(render_message(kSourceLanguage, retry_history_entry(state, "lan", "typed").action.notice),
            "请先发送或清空当前内容后再重试。");
  EXPECT_EQ(render_message(kSourceLanguage, retry_history_entry(state, "gone", "").action.notice), "历史文件 x.txt 不存在，无法重试。");
  EXPECT_TRUE(state.send_items.empty());

  const auto code = retry_history_entry(state, "code", "");
  EXPECT_EQ(code.pairing_code, "AB12CD");
  EXPECT_EQ(code.send_text, "hi");
  EXPECT_EQ(state.send_items.size(), 1u);
  state.send_items.clear();

  const auto lan = retry_history_entry(state, "lan", "");
  EXPECT_TRUE(lan.send_now);
  EXPECT_EQ(state.selected_target_key, "lan:a");
  EXPECT_EQ(render_message(kSourceLanguage, start_send_to_selected(state, lan.send_text).notice), "");
  EXPECT_TRUE(desk.pump_until([&] { return has(recorded("arg"), a.string()); }));
}

}  // namespace
}  // namespace korva::desktop
