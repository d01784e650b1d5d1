// Every callback of the main window fired once through its facade signal,
// with the state, the settings file and the scripted child checked after.

#include "desktop/gui/presenters/main_window_presenters.hpp"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QThread>
#include <QWindow>
#include <fstream>
#include <functional>
#include <set>

#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop_base/job_harness.hpp"
#include "desktop_base/fake_child_record.hpp"
#include "p2p/ticket.hpp"
#include "test_services.hpp"

namespace korva::desktop::gui {
namespace {

namespace fs = std::filesystem;
using facades::MainWindow;

struct Wired : ::testing::Test {
  test::JobDesk desk{KORVA_FAKE_CHILD_BIN};
  // The desk owns the state; the empty deleter keeps this pointer from freeing it. Handlers that
  // hold a copy must not run after the desk is gone.
  std::shared_ptr<AppState> state{&desk.state, [](AppState*) {}};
  models::ImageStore images;
  MainWindow window{&images};
  int refreshes = 0;
  int update_checks = 0;
  std::vector<QString> copied;
  std::vector<QString> opened;
  std::vector<std::string> revealed;
  std::optional<fs::path> picked_folder;
  std::vector<std::pair<std::string, std::string>> identity_checks;
  int clipboard_reads = 0;
  std::vector<QString> save_suggestions;
  std::vector<AvailableUpdate> downloads;
  std::vector<std::pair<fs::path, std::string>> installs;
  fs::path record = desk.dir / "record.txt";

  void SetUp() override {
    const fs::path script = desk.dir / "script.txt";
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before a child can be started. The two environment variables pass its path and the
    // record's path on to the children.
    std::ofstream(script) << "hang\n";
    ::setenv("KORVA_FAKE_SCRIPT", script.c_str(), 1);
    ::setenv("KORVA_FAKE_RECORD", record.c_str(), 1);
    // Starts from the idle bundle and replaces what the tests want to observe or steer. All
    // replacements must be made before the bundle is moved into the wiring below.
    MainWindowServices s = test::idle_services(desk.shell);
    s.refresh = [this] { ++refreshes; };
    s.copy_text = [this](const QString& t) {
      copied.push_back(t);
      return true;
    };
    s.copy_image = [](const QImage& i) { return !i.isNull(); };
    s.open_url = [this](const QString& u) { opened.push_back(u); };
    s.download_site_host = "dl.example";
    // Three services share one list. Entries from open_path carry the prefix "open:", so a check
    // can tell opening a path from showing it in its folder; reveal_path and open_folder both
    // record the bare path.
    s.reveal_path = [this](const std::string& p) { revealed.push_back(p); };
    s.open_folder = [this](const std::string& p) { revealed.push_back(p); };
    s.open_path = [this](const std::string& p) { revealed.push_back("open:" + p); };
    // An unset picked_folder stands for a picker closed without a choice.
    s.pick_folder = [this](const QString&, const QString&) { return picked_folder; };
    s.pick_files = [this](const QString&) {
      return std::vector<fs::path>{file("picked.txt")};
    };
    s.pick_save_file = [this](const QString&, const QString& suggested, const QString&) {
      save_suggestions.push_back(suggested);
      return std::optional<fs::path>(desk.dir / "saved.png");
    };
    // Returns no picture but counts the read, so a test can tell an empty clipboard from one that
    // was not asked.
    s.read_clipboard_image = [this] {
      ++clipboard_reads;
      return std::optional<QImage>{};
    };
    // False makes the refresh fail to start, which the refresh_nearby step expects to see in the
    // status line.
    s.refresh_nearby = [](const LanState&) { return false; };
    s.updates.start_check = [this](UiEventQueueHandle) { ++update_checks; };
    s.updates.start_download = [this](UiEventQueueHandle, AvailableUpdate offer, fs::path) {
      downloads.push_back(std::move(offer));
    };
    s.updates.install = [this](const fs::path& package, std::string_view sha256) {
      installs.emplace_back(package, std::string(sha256));
      return InstallResult::launched;
    };
    // The check is recorded and gets no answer, so the window stays in its checking state.
    s.start_identity_check = [this](std::string rendezvous, std::string code) {
      identity_checks.emplace_back(std::move(rendezvous), std::move(code));
    };
    wire_main_window_callbacks(window, state, std::move(s));
  }
  // The name may contain a folder: "album/a.txt" creates the file, and the parent of the returned
  // path is then a real folder to pick.
  fs::path file(const std::string& name) {
    const fs::path p = desk.dir / "files" / name;
    test::write_text(p, "data");
    return p;
  }
  // Reads the file again on each call, so the checks see what was stored on disk and not just the
  // settings in memory.
  Settings saved() const { return read_ui_settings_file(desk.state.app_data_dir); }
  std::vector<std::string> recorded(std::string_view what) const {
    return test::recorded_values(record, what);
  }
  // Waits until the child recorded `value` among its lines of that kind.
  bool recorded_has(std::string_view what, std::string_view value) {
    // The child is a process of its own and writes its record some time after the start, so this
    // keeps the desk running until the value turns up or the wait ends.
    return desk.pump_until([&] {
      const auto values = recorded(what);
      return std::find(values.begin(), values.end(), value) != values.end();
    });
  }
  bool recorded_arg(std::string_view arg) { return recorded_has("arg", arg); }
  // Whether any child so far had `text` in one of its arguments.
  bool recorded_arg_contains(std::string_view text) const {
    // Looks at what is recorded at this moment and does not wait. A false result means something
    // only after recorded_has has seen the child in question write.
    const auto args = recorded("arg");
    return std::any_of(args.begin(), args.end(),
                       [&](const std::string& a) { return a.find(text) != std::string::npos; });
  }
};

// The main window's callback names, read from the facade itself.
std::set<std::string> callback_names() {
  // Builds the list from Qt's meta-object, so a signal added to the facade shows up here without
  // an edit. methodOffset skips the methods inherited from the base classes.
  std::set<std::string> names;
  const QMetaObject& mo = MainWindow::staticMetaObject;
  for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
    const QMetaMethod m = mo.method(i);
    const std::string name = m.name().toStdString();
    // The test is case-sensitive: property notifications ending in "Changed" are left out, while
    // callbacks such as send_text_changed and close_action_changed stay in.
    if (m.methodType() == QMetaMethod::Signal && !name.ends_with("Changed")) names.insert(name);
  }
  return names;
}

// Every send stores the settings page: once the page's keys are in the
// file, a send that changes no setting leaves the file alone.
TEST_F(Wired, ASendThatChangesNoSettingDoesNotWriteTheSettingsFile) {
  AppState& s = desk.state;
  SendTarget target{.key = "lan:a", .name = "Peer"};
  // A freshly generated key gives a ticket that is well formed, as the send needs a target it can
  // address.
  target.ticket = p2p::encode_ticket(p2p::EndpointAddr(p2p::SecretKey::generate().public_key()));
  s.nearby_targets = {{"lan:a", target}};
  Q_EMIT window.select_target(QStringLiteral("lan:a"));
  const fs::path file = desk.state.app_data_dir / std::string(kSettingsFileName);
  const auto send = [&](const char* text) {
    window.write_send_text(QString::fromUtf8(text));
    Q_EMIT window.send_now();
    ASSERT_TRUE(recorded_arg("--text-file"));
  };
  send("first");
  ASSERT_TRUE(fs::exists(file));
  // Kept to know which close action is stored, so that the change at the end picks the other one:
  // exit becomes tray, anything else becomes exit.
  const Settings first = saved();
  // With the file removed, "was not written" can be checked as "does not exist", without comparing
  // times or contents.
  fs::remove(file);
  send("second");
  EXPECT_FALSE(fs::exists(file));
  // A setting changed since is written at once.
  Q_EMIT window.close_action_changed(
      first.close_action.get() == CloseAction::exit ? QStringLiteral("tray") : QStringLiteral("exit"));
  EXPECT_TRUE(fs::exists(file));
}

// Runs a table of steps, each firing one callback and then checking its effect, on one shared
// state. The steps depend on their order: many use the list items, dialogs, favourites or history
// left by earlier ones, so moving or removing a step can break later checks. At the end the fired
// names are compared with the facade's own signals, so a new callback without a step fails.
TEST_F(Wired, EveryCallbackHasAHandlerThatChangesTheState) {
  AppState& s = desk.state;
  const std::string ticket =
      p2p::encode_ticket(p2p::EndpointAddr(p2p::SecretKey::generate().public_key()));
  SendTarget target{.key = "lan:a", .name = "Peer"};
  target.ticket = ticket;
  s.nearby_targets = {{"lan:a", target}};
  FavoriteDevice fav{.code = "ABCDEFGH12", .alias = "Laptop", .endpoint_id = std::string(64, 'c')};
  s.favorites[fav.endpoint_id] = fav;
  // The map of favourites is keyed by the bare endpoint id, whereas the window addresses the same
  // device as a target with the prefix "favorite:".
  const QString fav_key = QString::fromStdString("favorite:" + fav.endpoint_id);
  for (auto [id, title] : {std::pair{"h1", "one"}, std::pair{"h2", "two"}}) {
    HistoryRecord r;
    r.id = id;
    r.direction = HistoryDirection::Sent;
    r.title = title;
    s.history.push_back(r);
  }
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  const fs::path png = desk.dir / "files" / "shot.png";
  fs::create_directories(png.parent_path());
  // A real PNG is needed, because the preview step decodes it and the save step compares its
  // bytes.
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));

  // The send pairing offered among the nearby devices, if any.
  const auto offered_pairing = [&] {
    for (const auto& [key, t] : s.nearby_targets) {
      if (t.host_job_key) return QString::fromStdString(key);
    }
    // An empty key means that no pairing was found; the steps check for it, so they cannot pass by
    // stopping nothing.
    return QString();
  };
  QString pairing;
  // A pairing-code receive whose sender asks to send: the request a card answers.
  const auto requesting_receive = [&](const QString& code) {
    // The copy taken before the start is what identifies the new job: its key is the one not in
    // the copy.
    const auto before = s.children;
    Q_EMIT window.start_code_receive(code);
    for (const auto& [key, child] : s.children) {
      if (!before.contains(key)) {
        // The request is put in by hand, tied to the new job's key, instead of waiting for the
        // child to report one.
        s.pending_requests.push_back(IncomingRequest{.job_key = key, .peer_name = "Peer"});
        return QString::fromStdString(key);
      }
    }
    // ADD_FAILURE records the failure and goes on; GoogleTest's FAIL returns without a value and
    // would not compile in a lambda that returns a string.
    ADD_FAILURE() << "no receive started";
    return QString();
  };
  const auto request_state = [&](const QString& key) {
    for (const auto& r : s.pending_requests) {
      if (r.job_key == key.toStdString()) return std::optional(r.state);
    }
    // The type is spelled out because all returns of the lambda must agree. A request that is gone
    // gives an empty optional, which compares unequal to any state, so the check fails instead of
    // reading a missing value.
    return std::optional<RequestState>();
  };
  // Set when a step fires and read when it is checked, so it has to live outside both lambdas. The
  // accept and decline steps use it in turn.
  QString receive_key;
  std::string identity_code;
  const AvailableUpdate offer{"9.9.9", "https://dl.example/korvaline-9.9.9", std::string(64, 'a'),
                              10, 2};

  // The callback text must be spelled exactly like the facade's signal, since it is matched
  // against the names from the meta-object.
  struct Step {
    std::string callback;
    std::function<void()> fire;
    std::function<void()> check;
  };
  // The lambdas refer to the locals above and run later, in the loop below. The first step shows
  // that the size is counted in UTF-8 bytes: four plain letters and an é of two bytes make 6.
  const std::vector<Step> steps = {
      {"send_text_changed", [&] { Q_EMIT window.send_text_changed(QStringLiteral("héllo")); },
       [&] { EXPECT_EQ(window.send_text_bytes(), 6); }},
      {"dismiss_quick_guide", [&] { Q_EMIT window.dismiss_quick_guide(); },
       [&] {
         EXPECT_TRUE(window.quick_guide_dismissed());
         EXPECT_EQ(saved().send_quick_guide_dismissed.text(), "true");
       }},
      {"navigate", [&] {
         // Set to a value other than 0 first, otherwise the reset done by navigating could not be
         // seen.
         window.write_settings_view_state(3);
         Q_EMIT window.navigate(QStringLiteral("help"));
       },
       [&] {
         EXPECT_EQ(s.selected_page, "help");
         EXPECT_EQ(window.settings_view_state(), 0);
       }},
      {"open_transfer_tasks", [&] { Q_EMIT window.open_transfer_tasks(); },
       [&] { EXPECT_EQ(desk.shell.task_window_shows, 1); }},
      {"choose_files", [&] { Q_EMIT window.choose_files(); },
       [&] { ASSERT_EQ(s.send_items.size(), 1u); }},
      {"choose_folder", [&] {
         // First a picker closed without a choice: the single item is still the file from the step
         // before. Then a real folder, which is appended as the second item.
         picked_folder.reset();
         Q_EMIT window.choose_folder();
         ASSERT_EQ(s.send_items.size(), 1u) << "a picker that returns nothing adds nothing";
         picked_folder = file("album/a.txt").parent_path();
         Q_EMIT window.choose_folder();
       },
       [&] {
         ASSERT_EQ(s.send_items.size(), 2u);
         EXPECT_EQ(s.send_items[1].path, desk.dir / "files" / "album");
         EXPECT_EQ(s.send_items[1].kind, ItemKind::Folder);
       }},
      {"paste_clipboard_image", [&] { EXPECT_FALSE(window.paste_clipboard_image()); },
       [&] { EXPECT_EQ(clipboard_reads, 1) << "an empty clipboard is read and left"; }},
      {"preview_send_image", [&] {
         // The list becomes file, folder, image, so the index passed is 2. The expected preview
         // count is 1 because the file and the folder are not pictures to step through.
         SendListItem item;
         item.path = png;
         item.kind = ItemKind::Image;
         item.id = s.next_send_item_id++;
         s.send_items.push_back(item);
         Q_EMIT window.preview_send_image(static_cast<int>(s.send_items.size()) - 1);
       },
       [&] {
         EXPECT_TRUE(window.image_preview_visible());
         EXPECT_FALSE(window.preview_image().isNull());
         EXPECT_EQ(window.image_preview_count(), 1);
       }},
      {"show_preview_image", [&] { Q_EMIT window.show_preview_image(1); },
       [&] { EXPECT_EQ(window.preview_index(), 0) << "one image: no stepping"; }},
      {"copy_preview_image", [&] { Q_EMIT window.copy_preview_image(); },
       [&] { EXPECT_EQ(render_message(kSourceLanguage, s.status_message.text), "图片已复制到剪贴板。"); }},
      {"save_preview_image", [&] { Q_EMIT window.save_preview_image(); },
       [&] {
         // The name offered is the file name of the previewed picture, and the saved bytes must
         // equal the source, so the picture is copied and not encoded again.
         EXPECT_EQ(save_suggestions, std::vector<QString>{QStringLiteral("shot.png")});
         EXPECT_EQ(test::read_text(desk.dir / "saved.png"), test::read_text(png));
         EXPECT_EQ(render_message(kSourceLanguage, s.status_message.text), "图片已保存到所选文件。");
       }},
      {"remove_send_item", [&] {
         // Index 7 lies outside the list of three and must change nothing; index 1 is the folder,
         // which leaves the file and the image in their order.
         Q_EMIT window.remove_send_item(7);
         ASSERT_EQ(s.send_items.size(), 3u) << "out of range: nothing removed";
         Q_EMIT window.remove_send_item(1);
       },
       [&] {
         ASSERT_EQ(s.send_items.size(), 2u);
         EXPECT_EQ(s.send_items[0].kind, ItemKind::File);
         EXPECT_EQ(s.send_items[1].kind, ItemKind::Image) << "the folder went";
       }},
      {"clear_send_items", [&] { Q_EMIT window.clear_send_items(); },
       [&] { EXPECT_TRUE(s.send_items.empty()); }},
      {"select_target", [&] {
         // An old error is planted so that the check can see it cleared by choosing a target.
         s.receive_error = composed_message("x");
         Q_EMIT window.select_target(QStringLiteral("lan:a"));
       },
       [&] {
         EXPECT_EQ(s.selected_target_key, "lan:a");
         EXPECT_EQ(say(s, s.receive_error), "");
       }},
      {"send_now", [&] {
         window.write_send_text(QStringLiteral("hi there"));
         Q_EMIT window.send_now();
       },
       [&] {
         // An empty notice shows that the send was not refused. The task window count is 2: one
         // from the open_transfer_tasks step and one from this send.
         EXPECT_EQ(render_message(kSourceLanguage, s.notice), "");
         EXPECT_TRUE(window.send_text().isEmpty());
         EXPECT_EQ(desk.shell.task_window_shows, 2);
         EXPECT_TRUE(recorded_arg(ticket));
         EXPECT_TRUE(recorded_arg("--text-file"));
       }},
      {"refresh_nearby", [&] { Q_EMIT window.refresh_nearby(); },
       [&] { EXPECT_EQ(render_message(kSourceLanguage, s.status_message.text), "无法启动设备刷新，请重试。"); }},
      {"explain_device_status", [&] {
         // Puts the device back in the list, so the explanation finds it however the steps in
         // between left the list.
         s.nearby_targets["lan:a"] = target;
         Q_EMIT window.explain_device_status(QStringLiteral("lan:a"));
       },
       [&] {
         EXPECT_EQ(render_message(kSourceLanguage, s.notice), "设备在线，可以发送。\n还没有与该设备的传输记录。");
         s.notice = {};
       }},
      {"copy_pairing_code", [&] {
         // A nearby device without a pairing code comes first and must copy nothing. The paired
         // one is added just for this step and taken out again at once, so later steps do not meet
         // it.
         Q_EMIT window.copy_pairing_code(QStringLiteral("lan:a"));
         EXPECT_TRUE(copied.empty()) << "not a pairing";
         SendTarget paired{.key = "pair:b", .name = "Paired"};
         paired.pairing_code = "AB12CD";
         s.nearby_targets["pair:b"] = paired;
         Q_EMIT window.copy_pairing_code(QStringLiteral("pair:b"));
         s.nearby_targets.erase("pair:b");
       },
       [&] { EXPECT_EQ(copied, std::vector<QString>{QStringLiteral("AB12CD")}); }},
      {"open_rename_device", [&] { Q_EMIT window.open_rename_device(fav_key); },
       [&] {
         EXPECT_TRUE(window.rename_dialog_visible());
         EXPECT_EQ(window.rename_text(), QStringLiteral("Laptop"));
       }},
      {"save_rename", [&] { Q_EMIT window.save_rename(QStringLiteral("  Work  ")); },
       [&] {
         // The name was typed with spaces on both sides and is stored trimmed, both in the state
         // and in the settings file.
         EXPECT_EQ(s.favorites.at(fav.endpoint_id).alias, "Work");
         EXPECT_FALSE(window.rename_dialog_visible());
         EXPECT_NE(saved().favorite_devices.text().find("Work"), std::string::npos);
       }},
      {"cancel_rename", [&] {
         // The save step before closed the dialog, so it is opened again here; otherwise the
         // cancel would have nothing to close.
         Q_EMIT window.open_rename_device(fav_key);
         Q_EMIT window.cancel_rename();
       },
       [&] { EXPECT_FALSE(window.rename_dialog_visible()); }},
      {"request_remove_favorite", [&] { Q_EMIT window.request_remove_favorite(fav_key); },
       [&] {
         EXPECT_TRUE(window.confirm_favorite_dialog_visible());
         EXPECT_EQ(window.confirm_favorite_text(), QStringLiteral("确定要从常用设备中移除“Work”吗？"));
       }},
      {"cancel_remove_favorite", [&] { Q_EMIT window.cancel_remove_favorite(); },
       [&] {
         EXPECT_FALSE(window.confirm_favorite_dialog_visible());
         EXPECT_EQ(s.favorites.size(), 1u);
       }},
      {"confirm_remove_favorite", [&] {
         // The favourite is made the chosen target first, so the check can see that removing a
         // device also drops a selection pointing to it. The question is asked again because the
         // cancel step ended the earlier one.
         s.selected_target_key = fav_key.toStdString();
         Q_EMIT window.request_remove_favorite(fav_key);
         Q_EMIT window.confirm_remove_favorite();
       },
       [&] {
         EXPECT_TRUE(s.favorites.empty());
         EXPECT_TRUE(s.selected_target_key.empty());
         EXPECT_EQ(render_message(kSourceLanguage, s.notice), "设备已删除。");
       }},
      {"verify_remote_device", [&] {
         // The first code is refused and starts no check, which is why exactly one is expected.
         // The second loses its dashes and becomes upper case: NEWCODE234, ten characters.
         Q_EMIT window.verify_remote_device(QStringLiteral("-x"));
         Q_EMIT window.verify_remote_device(QStringLiteral("new-code-234"));
       },
       [&] {
         ASSERT_EQ(identity_checks.size(), 1u);
         EXPECT_EQ(identity_checks[0].second, "NEWCODE234");
         EXPECT_TRUE(window.remote_code_checking());
         EXPECT_EQ(window.remote_device_message(), QStringLiteral("正在验证身份码…"));
       }},
      {"request_send_pairing", [&] {
         // Sets up a retry with another device already chosen and the code dialog open, so the
         // check can tell that the new pairing replaces that device as the target.
         s.nearby_targets["lan:a"] = target;
         s.selected_target_key = "lan:a";
         window.write_send_code_dialog_visible(true);
         window.write_send_code_retry(true);
         Q_EMIT window.request_send_pairing(QStringLiteral("pq 12 rs"));
       },
       [&] {
         // The retried send goes through the new code, not the device chosen before.
         EXPECT_TRUE(s.selected_target_key.starts_with("host:")) << s.selected_target_key;
         EXPECT_TRUE(s.send_when_pairing_ready) << "sends once the room is open";
         EXPECT_FALSE(window.send_code_dialog_visible());
         EXPECT_FALSE(window.send_code_retry());
         // Codes travel in the environment, out of other users' process listings.
         EXPECT_TRUE(recorded_has("env", "KORVA_ROOM_CODE=PQ12RS"));
         // Comes after the wait for the environment line, when the child is known to have written
         // to the record.
         EXPECT_FALSE(recorded_arg_contains("PQ12RS"));
       }},
      {"stop_device_job", [&] {
         // Takes the pairing that the request_send_pairing step left open; its key is used both in
         // nearby_targets and in pairings, and must vanish from both.
         pairing = offered_pairing();
         Q_EMIT window.stop_device_job(pairing);
       },
       [&] {
         EXPECT_FALSE(pairing.isEmpty());
         EXPECT_FALSE(s.nearby_targets.contains(pairing.toStdString()));
         EXPECT_FALSE(s.pairings.contains(pairing.toStdString()));
         EXPECT_EQ(status_text(s), "正在关闭发送配对");
       }},
      {"close_send_pairing", [&] {
         Q_EMIT window.request_send_pairing(QStringLiteral("zz 98 yy"));
         pairing = offered_pairing();
         // The stop step left the very text that this step expects. Without clearing it, the check
         // would pass on the old message.
         status_text(s).clear();
         Q_EMIT window.close_send_pairing(pairing);
       },
       [&] {
         EXPECT_FALSE(pairing.isEmpty());
         EXPECT_FALSE(s.nearby_targets.contains(pairing.toStdString()));
         EXPECT_FALSE(s.pairings.contains(pairing.toStdString()));
         EXPECT_EQ(status_text(s), "正在关闭发送配对");
       }},
      {"start_code_receive", [&] { Q_EMIT window.start_code_receive(QStringLiteral("xy-12 ab")); },
       [&] {
         EXPECT_EQ(s.selected_page, "receive");
         EXPECT_TRUE(recorded_has("env", "KORVA_CLAIM_CODE=XY12AB"));
         EXPECT_FALSE(recorded_arg_contains("XY12AB"));
         // Exactly one receive must be open here, because the next step cancels the first one it
         // finds.
         EXPECT_EQ(s.pairing_receives().size(), 1u);
       }},
      {"cancel_pairing_receive", [&] {
         Q_EMIT window.cancel_pairing_receive(QString::fromStdString(s.pairing_receives().begin()->first));
       },
       [&] { EXPECT_TRUE(s.pairing_receives().empty()); }},
      {"accept_request", [&] {
         // Starts a receive of its own with a fresh code, since the earlier one was cancelled. The
         // request must stay in the list, marked as Accepting.
         receive_key = requesting_receive(QStringLiteral("ac 34 cp"));
         Q_EMIT window.accept_request(receive_key);
       },
       [&] {
         EXPECT_EQ(request_state(receive_key), RequestState::Accepting);
         EXPECT_EQ(status_text(s), "正在接受请求…");
       }},
      {"decline_request", [&] {
         // A second receive with its own job key, so the lookup cannot hit the request accepted in
         // the step before.
         receive_key = requesting_receive(QStringLiteral("de 34 cl"));
         Q_EMIT window.decline_request(receive_key);
       },
       [&] {
         EXPECT_EQ(request_state(receive_key), RequestState::Declining);
         EXPECT_EQ(status_text(s), "正在拒绝请求…");
       }},
      {"request_identity_renewal", [&] {
         // Remembers the old code before the renewal, so the check can show that the stored
         // ten-character code is a different one.
         identity_code = s.settings.remote_receive_code.get();
         Q_EMIT window.request_identity_renewal();
       },
       [&] {
         const std::string renewed = saved().remote_receive_code.text();
         EXPECT_EQ(renewed.size(), 10u);
         EXPECT_NE(renewed, identity_code);
         EXPECT_TRUE(s.receive_service.stopping_to_restart())
             << "the receive service starts with the new code";
         EXPECT_EQ(status_text(s), "身份码无法继续使用，正在自动获取新码。");
       }},
      {"select_all_history", [&] {
         // Sent twice on purpose: selecting all again must keep both entries selected and not
         // switch them off.
         Q_EMIT window.select_all_history();
         Q_EMIT window.select_all_history();
       },
       [&] { EXPECT_EQ(s.history_view.selected_history_ids.size(), 2u); }},
      {"set_history_filter", [&] { Q_EMIT window.set_history_filter(QStringLiteral("sent")); },
       [&] {
         EXPECT_EQ(s.history_view.filter_key, "sent");
         // The selection made by the step before must not outlive a change of filter.
         EXPECT_TRUE(s.history_view.selected_history_ids.empty());
       }},
      {"set_history_search", [&] { Q_EMIT window.set_history_search(QStringLiteral("two")); },
       [&] { EXPECT_EQ(s.history_view.query, "two"); }},
      {"toggle_history_selection", [&] {
         Q_EMIT window.toggle_history_selection(QStringLiteral("h1"));
       },
       [&] { EXPECT_TRUE(s.history_view.selected_history_ids.contains("h1")); }},
      {"clear_history_selection", [&] { Q_EMIT window.clear_history_selection(); },
       [&] { EXPECT_TRUE(s.history_view.selected_history_ids.empty()); }},
      {"toggle_history_details", [&] { Q_EMIT window.toggle_history_details(QStringLiteral("h2")); },
       [&] { EXPECT_TRUE(s.history_view.expanded_history_ids.contains("h2")); }},
      {"request_delete_selected_history", [&] {
         // Selects h1, and this selection has to survive the cancel step, because the confirm step
         // asks for the deletion again without selecting anything.
         Q_EMIT window.toggle_history_selection(QStringLiteral("h1"));
         Q_EMIT window.request_delete_selected_history();
       },
       [&] { EXPECT_TRUE(s.history_view.pending_history_deletion.has_value()); }},
      {"cancel_history_delete", [&] { Q_EMIT window.cancel_history_delete(); },
       [&] { EXPECT_FALSE(s.history_view.pending_history_deletion.has_value()); }},
      {"confirm_history_delete", [&] {
         Q_EMIT window.request_delete_selected_history();
         Q_EMIT window.confirm_history_delete();
       },
       [&] {
         // Of h1 and h2 only the selected h1 goes, so one entry is left and the message counts
         // one.
         EXPECT_EQ(s.history.size(), 1u);
         EXPECT_EQ(render_message(kSourceLanguage, s.status_message.text), "已删除 1 条历史记录");
       }},
      {"request_clear_history", [&] {
         // Clearing takes the same two stages as deleting a selection, and the history file on
         // disk must end up empty too.
         Q_EMIT window.request_clear_history();
         Q_EMIT window.confirm_history_delete();
       },
       [&] { EXPECT_TRUE(read_history_file(s.app_data_dir).empty()); }},
      {"end_history_selection", [&] { Q_EMIT window.end_history_selection(); },
       [&] { EXPECT_FALSE(s.history_view.managing); }},
      {"retry_transfer", [&] {
         // The peer is not among the known targets, so the content can be restored but nothing can
         // be sent: the page changes to send and the status asks for a device.
         HistoryRecord r;
         r.id = "h3";
         r.direction = HistoryDirection::Sent;
         r.peer_name = "Gone";
         r.items = {HistoryItem{.name = "note", .kind = "text", .text = "again"}};
         s.history.push_back(r);
         // The list and the text are emptied and the page is set to history, so what the retry
         // brings back can be told from leftovers.
         s.send_items.clear();
         window.write_send_text(QString());
         s.selected_page = "history";
         Q_EMIT window.retry_transfer(QStringLiteral("h3"));
       },
       [&] {
         EXPECT_EQ(window.send_text(), QStringLiteral("again"));
         EXPECT_EQ(s.selected_page, "send");
         EXPECT_EQ(render_message(kSourceLanguage, s.status_message.text), "发送内容已恢复，请选择设备后重试。");
       }},
      {"preview_history_image", [&] {
         Q_EMIT window.preview_history_image(QString::fromStdString((desk.dir / "no.png").string()));
       },
       [&] { EXPECT_EQ(render_message(kSourceLanguage, s.status_message.text), "无法加载这张历史图片。"); }},
      {"copy_text", [&] { Q_EMIT window.copy_text(QStringLiteral("abc")); },
       [&] {
         // The last entry is compared because the pairing code copied earlier is still in the
         // list.
         EXPECT_EQ(copied.back(), QStringLiteral("abc"));
         EXPECT_EQ(render_message(kSourceLanguage, s.status_message.text), "文本已复制到剪贴板");
       }},
      {"open_path", [&] { Q_EMIT window.open_path(QStringLiteral("/x/y")); },
       [&] { EXPECT_EQ(revealed.back(), "open:/x/y"); }},
      {"show_in_folder", [&] { Q_EMIT window.show_in_folder(QStringLiteral("/x/z")); },
       [&] { EXPECT_EQ(revealed.back(), "/x/z"); }},
      {"open_link", [&] {
         // Eleven links, of which two may open: the https page on the configured host, plain or
         // with the linux fragment. Another scheme or host, a port, a query, a trailing slash or a
         // different fragment is enough to be refused.
         for (const char* link :
              {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@dl.example",
               "https://example.org/korvaline", "http://dl.example/korvaline",
               "https://dl.example/korvaline?x=1", "https://dl.example:8443/korvaline",
               "https://dl.example/korvaline/", "https://dl.example/korvaline#bsd",
               "https://dl.example/korvaline#linux", "https://dl.example/korvaline"}) {
           Q_EMIT window.open_link(QString::fromUtf8(link));
         }
       },
       [&] {
         EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("https://dl.example/korvaline#linux"),
                                                 QStringLiteral("https://dl.example/korvaline")}));
       }},
      {"choose_receive_folder", [&] {
         // The next step opens this folder, so the setting stored here must still hold there.
         picked_folder = desk.dir / "inbox2";
         fs::create_directories(*picked_folder);
         Q_EMIT window.choose_receive_folder();
       },
       [&] { EXPECT_EQ(saved().recv_out.text(), (desk.dir / "inbox2").string()); }},
      // Opened as it is; nothing is made for it.
      {"open_receive_folder", [&] { Q_EMIT window.open_receive_folder(); },
       [&] { EXPECT_EQ(revealed.back(), "open:" + (desk.dir / "inbox2").string()); }},
      {"set_device_name", [&] { Q_EMIT window.set_device_name(QStringLiteral("  New Desk ")); },
       [&] {
         EXPECT_EQ(saved().device_name.text(), "New Desk");
         EXPECT_EQ(window.local_device_name(), QStringLiteral("New Desk"));
         EXPECT_EQ(window.device_name_hint(), QStringLiteral("设备名称已更新。"));
         // A service that runs takes the name once idle; none is started.
         EXPECT_FALSE(s.children.contains("lan-recv"));
       }},
      {"toggle_lan_receive_service",
       [&] {
         // The child is checked between the two toggles, while the service is running; the step's
         // own check then covers the stopped state.
         Q_EMIT window.toggle_lan_receive_service();
         EXPECT_TRUE(s.children.contains("lan-recv"));
         Q_EMIT window.toggle_lan_receive_service();
       },
       [&] { EXPECT_EQ(render_message(kSourceLanguage, s.status_message.text), "局域网接收服务已停止"); }},
      {"open_logs_folder", [&] { Q_EMIT window.open_logs_folder(); },
       [&] {
         EXPECT_EQ(revealed.back(), (desk.dir / "logs").string());
         EXPECT_TRUE(fs::is_directory(desk.dir / "logs"));
       }},
      {"set_language", [&] { Q_EMIT window.set_language(QStringLiteral("en")); },
       [&] {
         EXPECT_EQ(saved().language.text(), "en");
         EXPECT_EQ(window.ui_language(), QStringLiteral("en"));
       }},
      {"apply_settings", [&] {
         // Writing the property alone stands for a change on the page; apply_settings is what must
         // carry it to the file.
         window.write_auto_accept_requests(true);
         Q_EMIT window.apply_settings();
       },
       [&] { EXPECT_EQ(saved().auto_accept_requests.text(), "true"); }},
      {"close_action_changed", [&] {
         // An unknown value goes first, to show that the valid one sent after it still takes
         // effect.
         Q_EMIT window.close_action_changed(QStringLiteral("bogus"));
         Q_EMIT window.close_action_changed(QStringLiteral("exit"));
       },
       [&] {
         EXPECT_EQ(saved().close_action.text(), "exit");
         EXPECT_EQ(window.close_action(), QStringLiteral("exit"));
       }},
      {"add_relay", [&] {
         window.write_relay_input(QStringLiteral("https://relay.example.org"));
         Q_EMIT window.add_relay(QStringLiteral("https://relay.example.org"));
       },
       [&] {
         // The address is stored in normal form, with a slash added at the end, and the input
         // field is emptied once the relay is accepted.
         EXPECT_EQ(saved().custom_relays.text(), "https://relay.example.org/");
         EXPECT_TRUE(window.relay_input().isEmpty());
       }},
      {"remove_relay", [&] { Q_EMIT window.remove_relay(0); },
       [&] { EXPECT_EQ(saved().recv_relay.text(), ""); }},
      // Both kinds of refusal show in the notice dialog; OK ends either.
      {"close_notice", [&] {
         s.notice = composed_message("x");
         s.receive_error = composed_message("y");
         Q_EMIT window.close_notice();
       },
       [&] {
         EXPECT_EQ(render_message(kSourceLanguage, s.notice), "");
         EXPECT_EQ(say(s, s.receive_error), "");
       }},
      {"request_update_check", [&] { Q_EMIT window.request_update_check(); },
       [&] { EXPECT_EQ(update_checks, 1); }},
      {"request_update_download", [&] {
         Q_EMIT window.request_update_download();  // nothing offered: nothing to fetch
         s.available_update = offer;
         Q_EMIT window.request_update_download();
       },
       [&] {
         // Two requests were sent, but one download is expected: the first came before any update
         // was offered.
         EXPECT_EQ(downloads, std::vector<AvailableUpdate>{offer});
         EXPECT_TRUE(s.update_view.update_downloading);
       }},
      {"request_update_install", [&] {
         // The package path is planted here, while the checksum passed to the installer is that of
         // the offer stored in the download step.
         s.staged_update = StagedUpdate{desk.dir / "updates" / "package"};
         // No transfer under way: the install may restart the desktop.
         s.pending_requests.clear();
         s.outgoing_tasks.clear();
         s.incoming_tasks.clear();
         s.update_view.update_dialog_visible = true;
         Q_EMIT window.request_update_install();
       },
       [&] {
         ASSERT_EQ(installs.size(), 1u);
         EXPECT_EQ(installs[0], std::pair(desk.dir / "updates" / "package", offer.sha256));
         EXPECT_FALSE(s.update_view.update_dialog_visible);
       }},
  };
  std::set<std::string> fired;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.callback);
    // An ASSERT that fails in a step leaves just that step's lambda, so the loop goes on; the
    // trace names the callback in each failure message.
    step.fire();
    step.check();
    fired.insert(step.callback);
  }
  // Each facade signal needs a step. The comparison goes one way, so a step may also cover a plain
  // call such as paste_clipboard_image, which is called directly for its answer.
  for (const auto& name : callback_names()) EXPECT_TRUE(fired.contains(name)) << name;
  EXPECT_GT(refreshes, 0);
}

TEST_F(Wired, FiltersAndChecksAnswerAtOnce) {
  // Separators are dropped, letters raised and the rest cut: pairing codes to 8 characters,
  // identity codes to 10, so "abcd efgh 1234" loses its last two digits.
  EXPECT_EQ(window.normalize_pairing_code(QStringLiteral("ab-12 cd 34 zz")), QStringLiteral("AB12CD34"));
  EXPECT_EQ(window.normalize_identity_code(QStringLiteral("abcd efgh 1234")), QStringLiteral("ABCDEFGH12"));
  // Six letters remain once the dashes are dropped, which is enough for a pairing code; the five
  // on the next line are not.
  EXPECT_TRUE(window.is_valid_pairing_code(QStringLiteral("ab-cd-ef")));
  EXPECT_FALSE(window.is_valid_pairing_code(QStringLiteral("abcde")));
  EXPECT_TRUE(window.is_valid_identity_code(QStringLiteral("abcde-fghij")));
  EXPECT_FALSE(window.is_valid_device_name(QStringLiteral("   ")));
  EXPECT_TRUE(window.is_valid_favorite_name(QStringLiteral(" Laptop ")));
  // Twenty-one characters are one more than a favourite's name may have.
  EXPECT_FALSE(window.is_valid_favorite_name(QString(21, QChar('a'))));
  // Twenty emoji of several code points each stay whole.
  const QString family = QString::fromUtf8("👩‍👩‍👧");
  QString many;
  for (int i = 0; i < 22; ++i) many += family;
  // The limit counts visible characters, whereas QString counts UTF-16 units. The expected length
  // is therefore twenty times the units of one emoji, and a cut after 20 units would split the
  // third one.
  EXPECT_EQ(window.clamp_favorite_name(many), many.left(family.size() * 20));
}

// The preview steps round the clipboard images at both ends; a file that
// vanished or is no image leaves the preview where it was.
TEST_F(Wired, PreviewStepsRoundAndKeepsItsImageOnAnUnreadableFile) {
  AppState& s = desk.state;
  std::vector<fs::path> paths;
  for (int i = 0; i < 3; ++i) {
    // The widths are 4, 5 and 6, so the width of the shown picture tells which file was loaded.
    QImage image(4 + i, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    paths.push_back(desk.dir / "files" / ("clip" + std::to_string(i) + ".png"));
    fs::create_directories(paths.back().parent_path());
    ASSERT_TRUE(image.save(QString::fromStdString(paths.back().string())));
    SendListItem item;
    item.path = paths.back();
    item.kind = ItemKind::Image;
    item.id = s.next_send_item_id++;
    s.send_items.push_back(item);
  }
  Q_EMIT window.preview_send_image(0);
  ASSERT_TRUE(window.image_preview_visible());
  EXPECT_EQ(window.image_preview_count(), 3);
  struct Step {
    int step;
    int index;
    int width;
  };
  // From index 0, one step back wraps to 2 and one forward returns to 0; three more steps pass 1
  // and 2 and wrap to 0 again. Each width is 4 plus the index, and the walk ends on the first
  // picture, where the next part starts.
  for (const Step& st : {Step{-1, 2, 6}, Step{1, 0, 4}, Step{1, 1, 5}, Step{1, 2, 6}, Step{1, 0, 4}}) {
    Q_EMIT window.show_preview_image(st.step);
    EXPECT_EQ(window.preview_index(), st.index);
    EXPECT_EQ(window.preview_image().width(), st.width);
  }
  // Spoils both neighbours of the first picture: index 1 no longer decodes and index 2 is gone.
  test::write_text(paths[1], "not an image");
  fs::remove(paths[2]);
  // A step forward would reach 1 and a step back 2. Since the index stays at 0 after the first
  // failure, the second step starts from the same place.
  for (int step : {1, -1}) {
    Q_EMIT window.show_preview_image(step);
    EXPECT_EQ(window.preview_index(), 0);
    EXPECT_EQ(window.preview_image().width(), 4);
    EXPECT_TRUE(window.image_preview_visible());
    EXPECT_EQ(render_message(kSourceLanguage, s.status_message.text), "无法加载剪贴板图片预览。");
  }
}

// The identity-cleared and update dialogs close themselves, and the settings
// page opens the update dialog itself; the state follows, so the next
// refresh keeps what the window did.
// Once the verified device is named, the status line no longer asks for
// the name: it says the device was added.
TEST_F(Wired, NamingAVerifiedDeviceSaysItWasAdded) {
  AppState& s = desk.state;
  const std::string endpoint(64, 'c');
  // The candidate is keyed by its code, which is also the dialog's target, but the favourite made
  // from it is keyed by the endpoint id.
  s.remote_candidates["DESK234567"] = RemoteCandidate{"DESK234567", "Desk", endpoint, {}};
  s.name_dialog_target = "DESK234567";
  // False makes the same save_rename callback add a new device instead of renaming a stored one.
  s.name_dialog_renames = false;
  // Planted as the message left by the verification, so the check can see it replaced.
  s.status = ui_message("身份码已验证，请设置名称。");
  Q_EMIT window.save_rename(QStringLiteral("Desk"));
  ASSERT_TRUE(s.favorites.contains(endpoint));
  EXPECT_EQ(status_text(s), "设备已添加到常用设备。");
}

// Writes the visibility properties as the dialogs themselves do and checks that the state takes
// the change over. Otherwise the next refresh, which copies the state to the window, would reopen
// a dialog just closed or close one just opened.
TEST_F(Wired, DialogsOpenedOrClosedByTheWindowStaySo) {
  AppState& s = desk.state;
  // State and window both begin with the dialogs open, so that closing them is a real change on
  // both sides.
  s.identity_cleared_dialog_visible = true;
  s.update_view.update_dialog_visible = true;
  window.write_identity_cleared_dialog_visible(true);
  window.write_update_dialog_visible(true);
  window.write_identity_cleared_dialog_visible(false);
  window.write_update_dialog_visible(false);
  EXPECT_FALSE(s.identity_cleared_dialog_visible);
  EXPECT_FALSE(s.update_view.update_dialog_visible);
  window.write_update_dialog_visible(true);
  EXPECT_TRUE(s.update_view.update_dialog_visible);
}

TEST_F(Wired, HandlersOffTheUiThreadDoNothing) {
  QThread other;
  other.start();
  QObject probe;
  probe.moveToThread(&other);
  // The blocking call runs the emission on the other thread and waits for it, so the checks below
  // do not race with it. It needs a receiver living on another thread; on the same one it would
  // deadlock.
  QMetaObject::invokeMethod(
      &probe, [&] { Q_EMIT window.navigate(QStringLiteral("history")); },
      Qt::BlockingQueuedConnection);
  // The thread must have ended before its QThread object is destroyed, since Qt aborts the program
  // when a running one is.
  other.quit();
  other.wait();
  // The page is still the one the state started with and no refresh was requested, so the handler
  // returned before touching anything.
  EXPECT_EQ(desk.state.selected_page, "send");
  EXPECT_EQ(refreshes, 0);
}

// A bundle cannot be made with a member left out (that does not compile),
// nor with one handed in empty; the desktop's own bundle is complete.
static_assert(!std::is_default_constructible_v<MainWindowServices>);
static_assert(!std::is_default_constructible_v<UpdateServices>);

TEST(Services, TheDesktopsOwnBundleIsCompleteAndAnEmptyServiceIsRefused) {
  QWindow window;
  DesktopShell shell;
  // Building the bundle is the whole test here: an empty member would throw in the process.
  EXPECT_NO_THROW((void)MainWindowServices::system(window, std::make_shared<UiEventQueue>(),
                                                   [] {}, shell));
  MainWindowServices services = test::idle_services(shell);
  // The refusal comes at the assignment, not at a later call. Each empty value is given its full
  // type, so that it is the service's own check that rejects it.
  EXPECT_THROW(services.refresh_nearby = std::function<bool(const LanState&)>(),
               std::invalid_argument);
  EXPECT_THROW(services.shell = static_cast<DesktopShell*>(nullptr), std::invalid_argument);
  EXPECT_THROW(services.firewall = std::shared_ptr<platform::FirewallBackend>(),
               std::invalid_argument);
}

}  // namespace
}  // namespace korva::desktop::gui
