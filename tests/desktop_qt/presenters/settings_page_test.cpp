// The settings page's inputs through the desktop's real handlers and
// settings file: what is refused leaves the file as it was, what is stored
// comes back after a restart; and the language switch of a running desktop
// reaches every text of the page.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <fstream>
#include <functional>
#include <memory>

#include "desktop/gui/presenters/main_window_presenters.hpp"
#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/app/ui_windows.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/gui/refresh/settings_values.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/lan/datagrams.hpp"
#include "desktop/base/jobs/service_restart.hpp"
#include "desktop/base/lan/sockets.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/updates/update_actions.hpp"
#include "desktop/base/updates/update_check.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop_base/job_harness.hpp"
#include "platform/firewall.hpp"
#include "desktop_qt/qml_scene.hpp"
#include "desktop_qt/quick_items.hpp"
#include "support/private_network.hpp"
#include "test_services.hpp"

namespace korva::desktop::gui {
namespace {

using test::find_item;

namespace fs = std::filesystem;
using facades::MainWindow;

QString qt(const std::string& s) { return QString::fromStdString(s); }

Settings saved_settings(const test::JobDesk& desk) {
  return read_ui_settings_file(desk.state.app_data_dir);
}

struct SettingsInput : ::testing::Test {
  test::JobDesk desk{KORVA_FAKE_CHILD_BIN};
  std::shared_ptr<AppState> state{&desk.state, [](AppState*) {}};
  models::ImageStore images;
  MainWindow window{&images};
  std::optional<fs::path> picked_folder;

  void SetUp() override {
    const fs::path script = desk.dir / "script.txt";
    std::ofstream(script) << "hang\n";
    ::setenv("KORVA_FAKE_SCRIPT", script.c_str(), 1);
    ::setenv("KORVA_FAKE_RECORD", (desk.dir / "record.txt").c_str(), 1);
    fs::create_directories(desk.dir / "inbox");
    desk.state.settings.custom_relays.set_text("https://relay.example.org/");
    desk.state.custom_relay_rows = {"https://relay.example.org/"};
    (void)write_ui_settings_file(desk.state.app_data_dir, desk.state.settings);
    write_settings_page_values(window, desk.state, true);
    MainWindowServices s = test::idle_services(desk.shell);
    s.pick_folder = [this](const QString&, const QString&) { return picked_folder; };
    wire_main_window_callbacks(window, state, std::move(s));
  }
  Settings saved() const { return read_ui_settings_file(desk.state.app_data_dir); }
};

TEST_F(SettingsInput, DeviceNamesAreStoredOnlyWhenTheyPassTheRule) {
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += "名";
  struct Case {
    const char* name;
    std::string typed;
    // The name stored, or empty when the input is refused.
    std::string stored;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only spaces", "   ", ""},
      {"ideographic spaces", "\u3000\u3000", ""},
      {"200 characters", std::string(200, 'x'), ""},
      {"65 characters", sixty_four + "x", ""},
      {"bell", "Desk\a", ""},
      {"tab inside", "De\tsk", ""},
      {"delete", "Desk\x7f", ""},
      {"C1 control", "De\u0085sk", ""},
      {"markup, kept as text", "<b>Desk</b> & <i>2</i>", "<b>Desk</b> & <i>2</i>"},
      {"64 characters", sixty_four, sixty_four},
      {"trimmed", "  Study PC  ", "Study PC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Settings before = saved();
    const QString hint = window.device_name_hint();
    Q_EMIT window.set_device_name(qt(c.typed));
    if (c.stored.empty()) {
      EXPECT_EQ(saved(), before);
      EXPECT_EQ(window.device_name_hint(), hint);
    } else {
      EXPECT_EQ(saved().device_name.text(), c.stored);
      EXPECT_EQ(window.local_device_name(), qt(c.stored));
      EXPECT_EQ(window.device_name_input(), qt(c.stored));
      EXPECT_TRUE(window.device_name_valid());
    }
  }
}

// The saved name typed again with spaces around it is confirmed: the field
// takes the trimmed name back and says so.
TEST_F(SettingsInput, TheSavedNameWithSpacesAroundIsConfirmedTrimmed) {
  Q_EMIT window.set_device_name(QStringLiteral("Study PC"));
  window.write_device_name_input(QStringLiteral("  Study PC  "));
  window.write_device_name_hint(QString());
  Q_EMIT window.set_device_name(QStringLiteral("  Study PC  "));
  EXPECT_EQ(window.device_name_input(), QStringLiteral("Study PC"));
  EXPECT_EQ(window.local_device_name(), QStringLiteral("Study PC"));
  EXPECT_TRUE(window.device_name_valid());
  EXPECT_EQ(window.device_name_hint(), QStringLiteral("设备名称已更新。"));
  EXPECT_EQ(saved().device_name.text(), "Study PC");
}

// Moving the enhanced-discovery switch asks the firewall on its own thread;
// the setting then follows what the firewall allows, and says so when that
// is not what the switch asked for.
TEST(SettingsFirewall, TheEnhancedDiscoverySwitchAsksTheFirewall) {
  struct Case {
    const char* name;
    bool rule_present;
    bool switched_to;
    const char* stored;
    const char* status;
  };
  const Case cases[] = {
      {"allowed and asked for", true, true, "true", ""},
      {"blocked and asked for", false, true, "false", "增强型设备发现状态已按当前防火墙规则恢复。"},
      {"blocked and turned off", false, false, "false", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::JobDesk desk{KORVA_FAKE_CHILD_BIN};
    std::shared_ptr<AppState> state{&desk.state, [](AppState*) {}};
    desk.state.settings.enhanced_device_discovery.set_text(c.switched_to ? "false" : "true");
    models::ImageStore images;
    MainWindow window{&images};
    write_settings_page_values(window, desk.state, true);
    MainWindowServices s = test::idle_services(desk.shell);
    s.firewall = std::make_shared<test::FixedFirewall>(c.rule_present);
    wire_main_window_callbacks(window, state, std::move(s));

    window.write_enhanced_device_discovery(c.switched_to);
    Q_EMIT window.apply_settings();
    EXPECT_TRUE(desk.state.firewall_request_running);
    ASSERT_TRUE(desk.pump_until([&] { return !desk.state.firewall_request_running; }));
    EXPECT_EQ(saved_settings(desk).enhanced_device_discovery.text(), c.stored);
    // The restoration is a passing message; the status line stays as it was.
    EXPECT_EQ(render_message(kSourceLanguage, desk.state.status_message.text), c.status);
    EXPECT_EQ(desk.state.status_message.expiry.has_value(), *c.status != 0);
    EXPECT_EQ(status_text(desk.state), "就绪");
  }
}

// The system's own firewall reader on a made-up configuration: where nothing
// filters the discovery port the switch stays on and asks nothing; where ufw
// or firewalld filters it, turning it on says what to run.
TEST(SettingsFirewall, TheSwitchFollowsTheHostFirewall) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool filtered;
    const char* advice;
  };
  const Case cases[] = {
      {"nothing filters the port", {}, false, ""},
      {"ufw filters it", {{"etc/ufw/ufw.conf", "ENABLED=yes\n"}}, true, "sudo ufw allow"},
      {"firewalld filters it", {{"run/firewalld.pid", "1\n"}}, true, "firewall-cmd --permanent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::JobDesk desk{KORVA_FAKE_CHILD_BIN};
    for (const auto& [path, text] : c.files) test::write_text(desk.dir / "root" / path, text);
    const auto firewall = platform::make_firewall_backend(desk.dir / "root");
    std::shared_ptr<AppState> state{&desk.state, [](AppState*) {}};
    // What start-up reads from the same firewall.
    desk.state.settings.enhanced_device_discovery.set(firewall->rule_exists());
    models::ImageStore images;
    MainWindow window{&images};
    write_settings_page_values(window, desk.state, true);
    MainWindowServices s = test::idle_services(desk.shell);
    s.firewall = firewall;
    wire_main_window_callbacks(window, state, std::move(s));
    EXPECT_EQ(desk.state.lan_port_filtered, c.filtered);

    // The user turns the switch over.
    const bool was_on = window.enhanced_device_discovery();
    EXPECT_EQ(was_on, !c.filtered);
    window.write_enhanced_device_discovery(!was_on);
    Q_EMIT window.apply_settings();
    if (c.filtered) {
      EXPECT_TRUE(desk.state.firewall_request_running);
      ASSERT_TRUE(desk.pump_until([&] { return !desk.state.firewall_request_running; }));
      EXPECT_NE(render_message(kSourceLanguage, desk.state.notice).find(c.advice), std::string::npos) << render_message(kSourceLanguage, desk.state.notice);
      EXPECT_EQ(render_message(kSourceLanguage, desk.state.status_message.text), "增强型设备发现状态已按当前防火墙规则恢复。");
    } else {
      // Nothing to ask and nothing to restore: discovery passes anyway.
      EXPECT_FALSE(desk.state.firewall_request_running);
      EXPECT_EQ(render_message(kSourceLanguage, desk.state.notice), "");
      EXPECT_EQ(render_message(kSourceLanguage, desk.state.status_message.text), "");
    }
    EXPECT_EQ(desk.state.settings.enhanced_device_discovery.get(), !c.filtered);
    EXPECT_EQ(status_text(desk.state), "就绪");
  }
}

TEST_F(SettingsInput, RelayAddressesThatAreNotPlainHttpAreRefused) {
  struct Case {
    const char* name;
    std::string typed;
    std::string said;
  };
  const Case cases[] = {
      {"empty", "", "请输入中继服务器 URL。"},
      {"not http", "ftp://relay.example.org", "中继服务器地址无效：ftp://relay.example.org"},
      {"script", "javascript:alert(1)", "中继服务器地址无效：javascript:alert(1)"},
      {"space inside", "https://relay .example.org",
       "中继服务器地址无效：https://relay .example.org"},
      {"user and password", "https://user:secret@relay2.example.org",
       "中继服务器地址不能包含用户名或密码。"},
      {"user only", "https://user@relay2.example.org", "中继服务器地址不能包含用户名或密码。"},
      {"duplicate", "https://relay.example.org", "该中继服务器已添加。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk.state.notice = {};
    window.write_relay_input(qt(c.typed));
    Q_EMIT window.add_relay(qt(c.typed));
    // Said on the status line; the notice dialog stays closed.
    EXPECT_EQ(render_message(kSourceLanguage, desk.state.status_message.text), c.said);
    EXPECT_EQ(render_message(kSourceLanguage, desk.state.notice), "");
    EXPECT_EQ(saved().custom_relays.text(), "https://relay.example.org/");
    EXPECT_EQ(desk.state.custom_relay_rows, std::vector<std::string>{"https://relay.example.org/"});
    // The field keeps what was typed, so it can be corrected.
    EXPECT_EQ(window.relay_input(), qt(c.typed));
  }
}

TEST_F(SettingsInput, ReceiveFoldersThatCannotTakeFilesAreRefused) {
  test::write_text(desk.dir / "a-file.txt", "x");
  struct Case {
    const char* name;
    fs::path folder;
    std::string notice;
  };
  const Case cases[] = {
      {"missing", desk.dir / "missing", "接收目录不存在：" + (desk.dir / "missing").string()},
      {"a file", desk.dir / "a-file.txt",
       "接收目录不是文件夹：" + (desk.dir / "a-file.txt").string()},
      // Not even an administrator can create files here.
      {"not writable", "/proc", "无法写入接收目录：/proc"},
  };
  const std::string inbox = (desk.dir / "inbox").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk.state.notice = {};
    picked_folder = c.folder;
    Q_EMIT window.choose_receive_folder();
    EXPECT_EQ(render_message(kSourceLanguage, desk.state.notice), c.notice);
    EXPECT_EQ(saved().recv_out.text(), inbox);
    EXPECT_EQ(window.receive_folder(), qt(inbox));
    // A bad folder in the window is never carried into the file by a save.
    window.write_receive_folder(qt(c.folder.string()));
    Q_EMIT window.apply_settings();
    EXPECT_EQ(saved().recv_out.text(), inbox);
    EXPECT_EQ(window.receive_folder(), qt(inbox));
  }
  // The folder left untouched after a check leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(desk.dir / "inbox"));
}

TEST_F(SettingsInput, WhatIsStoredComesBackAfterARestart) {
  fs::create_directories(desk.dir / "elsewhere");
  picked_folder = desk.dir / "elsewhere";
  Q_EMIT window.choose_receive_folder();
  Q_EMIT window.set_device_name(QStringLiteral("<b>Study</b> PC"));
  Q_EMIT window.add_relay(QStringLiteral("http://127.0.0.1:3340"));
  Q_EMIT window.close_action_changed(QStringLiteral("exit"));
  window.write_allow_lan_discovery(false);
  window.write_auto_accept_requests(true);
  window.write_notifications_enabled(false);
  window.write_transfer_logs_enabled(false);
  window.write_theme(QStringLiteral("dark"));
  window.write_accent_theme(QStringLiteral("mustard"));
  Q_EMIT window.apply_settings();
  Q_EMIT window.set_language(QStringLiteral("ja"));

  StartupHooks hooks;
  hooks.services = StartupServices::standard(desk.dir.path(), [] { return std::string("host"); });
  const auto again =
      load_ui_settings(desk.dir.path(), std::make_shared<UiEventQueue>(), false, nullptr, hooks);
  MainWindow restarted(&images);
  write_settings_page_values(restarted, *again, true);
  EXPECT_EQ(restarted.receive_folder(), qt((desk.dir / "elsewhere").string()));
  EXPECT_EQ(restarted.local_device_name(), QStringLiteral("<b>Study</b> PC"));
  EXPECT_EQ(restarted.device_name_input(), QStringLiteral("<b>Study</b> PC"));
  EXPECT_TRUE(restarted.device_name_valid());
  EXPECT_EQ(again->custom_relay_rows,
            (std::vector<std::string>{"https://relay.example.org/", "http://127.0.0.1:3340/"}));
  EXPECT_EQ(restarted.close_action(), QStringLiteral("exit"));
  EXPECT_FALSE(restarted.allow_lan_discovery());
  EXPECT_TRUE(restarted.auto_accept_requests());
  EXPECT_FALSE(restarted.notifications_enabled());
  EXPECT_FALSE(restarted.transfer_logs_enabled());
  EXPECT_EQ(restarted.theme(), QStringLiteral("dark"));
  EXPECT_EQ(restarted.accent_theme(), QStringLiteral("mustard"));
  EXPECT_EQ(restarted.language_setting(), QStringLiteral("ja"));
  EXPECT_EQ(restarted.ui_language(), QStringLiteral("ja"));
}

// Turning local-network discovery off on the page withdraws this device at
// once: its goodbye goes out when the switch goes off, and only then.
TEST_F(SettingsInput, TurningDiscoveryOffSaysGoodbye) {
  if (!korva::test::enter_private_lan()) GTEST_SKIP() << "no private network namespace here";
  std::atomic<bool> running{true};
  auto ear = open_lan_listener_socket(running);
  ASSERT_TRUE(ear);
  ear->set_read_timeout(std::chrono::milliseconds(100));
  const std::string id = "1700000000000-1-0";
  set_setting(desk.state, &Settings::device_id, id);
  desk.state.lan.lan_discovery_allowed->store(true);
  // Loopback delivers as it sends: what was sent is queued already.
  const auto byes = [&] {
    std::vector<char> buffer(kLanReceiveBuffer);
    int heard = 0;
    while (const auto got = ear->receive(buffer)) {
      heard += std::string_view(buffer.data(), got->length) == format_lan_bye(id) ? 1 : 0;
    }
    return heard;
  };
  Q_EMIT window.apply_settings();
  EXPECT_EQ(byes(), 0) << "still on";
  window.write_allow_lan_discovery(false);
  Q_EMIT window.apply_settings();
  EXPECT_EQ(byes(), 2) << "to the group and the limited broadcast";
  EXPECT_FALSE(desk.state.lan.lan_discovery_allowed->load());
  Q_EMIT window.apply_settings();
  EXPECT_EQ(byes(), 0) << "off already";
}

// Settings the receive service reads at its start restart a running service
// once it is idle (at the poll tick); the others leave it running. Relays
// are added and removed by their own actions, not by the page's save.
TEST_F(SettingsInput, SwitchesTheServiceReadsRestartItWhenApplied) {
  Q_EMIT window.toggle_lan_receive_service();
  ASSERT_TRUE(desk.state.children.contains("lan-recv"));
  Q_EMIT window.apply_settings();  // what the page shows is what runs
  struct Case {
    const char* name;
    std::function<void()> change;
    bool restarts;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      // The local-network threads follow it; the child never reads it.
      {"discovery", [&] { window.write_allow_lan_discovery(!window.allow_lan_discovery()); },
       false},
      {"transfer logs",
       [&] {
         // From what the running service was started with.
         const bool on = desk.state.transfer_logs_enabled->load();
         window.write_transfer_logs_enabled(on);
         window.write_transfer_logs_enabled(!on);
       },
       true},
      {"auto accept", [&] { window.write_auto_accept_requests(!window.auto_accept_requests()); },
       false},
      {"receive folder",
       [&] {
         fs::create_directories(desk.dir / "elsewhere");
         window.write_receive_folder(qt((desk.dir / "elsewhere").string()));
       },
       true},
      {"relay added",
       [&] { Q_EMIT window.add_relay(QStringLiteral("https://relay.example:8443")); }, true},
      {"the same relay again",
       [&] { Q_EMIT window.add_relay(QStringLiteral("https://RELAY.example:8443/")); }, false},
      {"relay removed", [&] { Q_EMIT window.remove_relay(0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk.state.receive_service.started(receive_service_launch(desk.state));  // as it runs now
    c.change();
    Q_EMIT window.apply_settings();
    follow_receive_service_launch(desk.state);
    EXPECT_EQ(desk.state.receive_service.restarting(), c.restarts);
  }
}

// What was said while one language was set is said again in the next:
// the status line, the notice and a failed task's reason; a text from
// outside stays as it came.
TEST_F(SettingsInput, ALanguageSwitchSaysWhatIsShownAgain) {
  const std::string reason = "配对码不存在或已过期，本次接收已取消。";
  const std::string cancelled[] = {"Study PC"};
  const std::string filled = "发送已取消：Study PC";
  const auto said = [&](const char*) {
    desk.state.status = ui_message(reason);
    desk.state.notice = ui_message("发送已取消：{0}", {cancelled[0]});
    desk.state.incoming_tasks.clear();
    TaskRow row;
    row.row_key = "recv:1";
    row.state = ItemState::Failed;
    row.message = ui_message(reason);
    desk.state.incoming_tasks.push_back(row);
    row.message = composed_message("disk full");
    desk.state.incoming_tasks.push_back(row);
  };
  struct Case {
    const char* from;
    const char* to;
  };
  for (const Case c : {Case{"en", "zh-CN"}, Case{"en", "de"}, Case{"de", "en"}}) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    Q_EMIT window.set_language(QString::fromUtf8(c.from));
    said(c.from);
    ASSERT_NE(status_text(desk.state), translate_ui_text(c.to, reason));
    Q_EMIT window.set_language(QString::fromUtf8(c.to));
    EXPECT_EQ(status_text(desk.state), translate_ui_text(c.to, reason));
    EXPECT_EQ(say(desk.state, desk.state.notice), translate_dynamic_text(c.to, filled));
    EXPECT_EQ(say(desk.state, desk.state.incoming_tasks[0].message), translate_ui_text(c.to, reason));
    EXPECT_EQ(say(desk.state, desk.state.incoming_tasks[1].message), "disk full");
  }
}

// The texts a user sees in `item`: plain texts and the lists' shown entries,
// in tree order.
void collect_texts(QQuickItem* item, std::vector<QString>& out) {
  if (!item->isVisible() || item->opacity() == 0) return;
  const QByteArray cls = item->metaObject()->className();
  if (cls == "QQuickText") {
    const QString text = item->property("text").toString();
    if (!text.isEmpty()) out.push_back(text);
  } else if (item->inherits("QQuickComboBox")) {
    out.push_back(item->property("displayText").toString());
  }
  for (QQuickItem* child : item->childItems()) collect_texts(child, out);
}

TEST(SettingsDesktop, ChangingTheLanguageChangesEveryTextOfThePage) {
  test::TempDir dir;
  StartupHooks hooks;
  hooks.services = StartupServices::standard(dir.path(), [] { return std::string("host"); });
  std::shared_ptr<AppState> state =
      load_ui_settings(dir.path(), std::make_shared<UiEventQueue>(), false, nullptr, hooks);
  state->settings.language.set_text("zh-CN");
  state->settings.device_name.set_text("Desk");

  auto images = std::make_shared<models::ImageStore>();
  MainWindow facade(images.get());
  write_settings_page_values(facade, *state, true);
  // The update button's label too, as in a build with a download site.
  facade.write_settings_row_enabled(true);
  wire_main_window_callbacks(facade, state, test::idle_services());
  // As the desktop does: the engine follows the window's language.
  test::QmlScene scene(images);
  switch_ui_language(scene.engine, scene.translator, facade.ui_language());
  QObject::connect(&facade, &MainWindow::ui_languageChanged, &scene.engine, [&] {
    switch_ui_language(scene.engine, scene.translator, facade.ui_language());
  });
  std::unique_ptr<QQuickWindow> window = scene.show_main_window(facade);
  facade.write_current_page(QStringLiteral("settings"));
  QCoreApplication::processEvents();

  QQuickItem* page = find_item(window->contentItem(), QStringLiteral("settingsPage"));
  ASSERT_NE(page, nullptr);
  QQuickItem* languages = find_item(page, QStringLiteral("languageSelector"));
  ASSERT_NE(languages, nullptr);
  const auto texts = [&] {
    QCoreApplication::processEvents();
    std::vector<QString> out;
    collect_texts(page, out);
    return out;
  };
  const std::vector<QString> chinese = texts();
  ASSERT_GE(chinese.size(), 40u);

  // The list's entries: 5 is Japanese, 1 Simplified Chinese.
  QMetaObject::invokeMethod(languages, "activated", Q_ARG(int, 5));
  EXPECT_EQ(facade.ui_language(), QStringLiteral("ja"));
  EXPECT_EQ(read_ui_settings_file(dir.path()).language.text(), "ja");
  const std::vector<QString> japanese = texts();
  ASSERT_EQ(japanese.size(), chinese.size());
  for (size_t i = 0; i < chinese.size(); ++i) {
    EXPECT_NE(japanese[i], chinese[i]) << i << ": " << chinese[i].toStdString();
  }

  QMetaObject::invokeMethod(languages, "activated", Q_ARG(int, 1));
  EXPECT_EQ(facade.ui_language(), QStringLiteral("zh-CN"));
  EXPECT_EQ(texts(), chinese);
}

// A build that names no download site gets its updates with the system's
// packages: the About card says so and offers no check that cannot work.
TEST(SettingsDesktop, TheAboutCardOffersAnUpdateCheckOnlyWithADownloadSite) {
  test::TempDir dir;
  StartupHooks hooks;
  hooks.services = StartupServices::standard(dir.path(), [] { return std::string("host"); });
  std::shared_ptr<AppState> state =
      load_ui_settings(dir.path(), std::make_shared<UiEventQueue>(), false, nullptr, hooks);
  state->settings.language.set_text("de");

  auto images = std::make_shared<models::ImageStore>();
  MainWindow facade(images.get());
  write_settings_page_values(facade, *state, true);
  wire_main_window_callbacks(facade, state, test::idle_services());
  if (!update_check_configured()) {
    say_updates_come_with_packages(state->update_view);
    facade.write_update_status_text(qt(say(*state, state->update_view.update_status)));
  }
  test::QmlScene scene(images);
  switch_ui_language(scene.engine, scene.translator, facade.ui_language());
  std::unique_ptr<QQuickWindow> window = scene.show_main_window(facade);
  facade.write_current_page(QStringLiteral("settings"));
  QCoreApplication::processEvents();

  QQuickItem* card = find_item(window->contentItem(), QStringLiteral("aboutCard"));
  ASSERT_NE(card, nullptr);
  QQuickItem* check = find_item(card, QStringLiteral("updateCheckRow"));
  QQuickItem* touch = find_item(card, QStringLiteral("aboutTouch"));
  ASSERT_NE(touch, nullptr);
  const bool offered = check != nullptr && check->isVisible();
  EXPECT_EQ(offered, update_check_configured());
  if (offered) return;
  // The whole card opens the About dialog, and the status line tells why
  // there is nothing to check.
  EXPECT_EQ(touch->width(), card->width());
  QQuickItem* status = find_item(card, QStringLiteral("updateStatus"));
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->property("text").toString(),
            QStringLiteral("Updates dieser Version kommen mit den Paketen Ihres Systems."));
}

}  // namespace
}  // namespace korva::desktop::gui
