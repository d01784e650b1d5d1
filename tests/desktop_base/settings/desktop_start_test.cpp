// A desktop start over an empty or a damaged application data folder: the
// state comes up with defaults, and nothing that could be read is lost, in
// memory or on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <functional>
#include <set>
#include <unistd.h>

#include "desktop/base/i18n/translate.hpp"
#include "desktop_base/desktop_temp_dir.hpp"
#include "desktop/base/history/history_file.hpp"
#include "desktop/base/files/logs.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/settings/settings_salvage.hpp"
#include "desktop/base/settings/settings_startup.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

const std::string kSecret(64, 'c');
const std::string kToken(48, 'd');

StartupServices services_for(const fs::path& app) {
  StartupServices s = StartupServices::standard(app, [] { return std::string("Workstation"); });
  s.firewall_rule_exists = [] { return false; };
  return s;
}

HistoryRecord record(uint64_t at, std::string title) {
  HistoryRecord r;
  r.finished_at_ms = at;
  r.direction = HistoryDirection::Sent;
  r.kind = "file";
  r.title = std::move(title);
  r.outcome = HistoryOutcome::Succeeded;
  r.peer_name = "Desk";
  r.method = HistoryMethod::Direct;
  r.item_names = {"a.txt"};
  r.id = "record-" + std::to_string(at);
  return r;
}

// Runs the lifecycle log's one-time set-up in a child process, so every test
// gets its own log path.
void write_lifecycle_line_in_child(const fs::path& app, const std::string& message) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    init_lifecycle_log(app);
    write_lifecycle_log(message);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(DesktopStart, EmptyFolderComesUpWithDefaults) {
  TempDir dir;
  const fs::path app = dir / "KorvaLine";  // not there yet
  const DesktopFiles files = load_desktop_files(app, services_for(app));

  EXPECT_TRUE(files.history.empty());
  EXPECT_TRUE(files.favorites.empty());
  EXPECT_FALSE(files.transfer_logs_enabled);
  EXPECT_EQ(files.settings.device_name.text(), "Workstation");
  EXPECT_EQ(files.settings.language.text(), "system");
  EXPECT_TRUE(is_identity_code(files.settings.remote_receive_code.text()));
  EXPECT_EQ(files.settings.remote_receive_secret.text().size(), 64u);
  // Written private to the user, and read back as it was kept in memory.
  EXPECT_EQ(mode_of(app), 0700u);
  EXPECT_EQ(mode_of(app / std::string(kSettingsFileName)), 0600u);
  EXPECT_EQ(read_ui_settings_file(app), files.settings);

  write_lifecycle_line_in_child(app, "process started");
  const std::string log = read_text(app / "logs" / "korva-line-ui-lifecycle.log");
  EXPECT_NE(log.find("[ui-lifecycle]"), std::string::npos);
  EXPECT_NE(log.find("process started"), std::string::npos);

  // A second start over what the first one wrote changes nothing.
  const DesktopFiles again = load_desktop_files(app, services_for(app));
  EXPECT_EQ(again.settings, files.settings);
}

TEST(DesktopStart, DamagedFolderKeepsEverythingReadable) {
  TempDir dir;
  const fs::path app = dir / "KorvaLine";
  write_text(app / std::string(kSettingsFileName),
             "# KorvaLine settings\n"
             "this line has no separator\n"
             "=\n"
             "deviceName=Gr\xe4tchen's PC\n"  // Latin-1, not UTF-8: this line alone is lost
             "remoteReceiveCode=abcde-23456\n"
             "remoteReceiveSecret=" +
                 kSecret + "\nremoteReceiveToken=" + kToken +
                 "\n\xff\xfe\xfd\n"
                 "transferLogsEnabled=true\n"
                 "futureKey=kept\\nas is\n"
                 "recvOut=/data/in");
  const HistoryRecord first = record(1000, "first");
  const HistoryRecord second = record(2000, "second");
  HistoryRecord damaged = record(3000, "third");
  std::string damaged_line = format_history_line(damaged);
  // Field 5 (status message) no longer decodes; the fields after it stay put.
  const size_t bar4 = [&] {
    size_t p = 0;
    for (int i = 0; i < 4; ++i) p = damaged_line.find('|', p) + 1;
    return p;
  }();
  damaged_line.insert(bar4, "%%");
  write_text(app / std::string(kHistoryFileName),
             format_history_line(first) + "\nnot|a|history|line\n\xc0\xc1\n" + damaged_line +
                 "\n\n" + format_history_line(second) + "\n");
  write_text(app / "history-assets" / "image-1.png", "asset");
  const std::string old_log = "\x01\x02 garbage without a line end \xff";
  write_text(app / "logs" / "korva-line-ui-lifecycle.log", old_log);
  write_text(app / "logs" / std::string(kDragDropLogName), old_log);

  const DesktopFiles files = load_desktop_files(app, services_for(app));

  // Settings: every readable line survives, the rules fill in the rest.
  EXPECT_EQ(files.settings.remote_receive_code.text(), "ABCDE23456");  // stored normalised
  EXPECT_EQ(files.settings.remote_receive_secret.text(), kSecret);
  EXPECT_EQ(files.settings.remote_receive_token.text(), kToken);
  EXPECT_EQ(files.settings.other.at("futureKey"), "kept\nas is");
  EXPECT_EQ(files.settings.recv_out.text(), "/data/in");
  EXPECT_EQ(files.settings.device_name.text(), "Workstation");
  EXPECT_TRUE(files.transfer_logs_enabled);
  const Settings on_disk = read_ui_settings_file(app);
  EXPECT_EQ(on_disk, files.settings);
  EXPECT_EQ(mode_of(app / std::string(kSettingsFileName)), 0600u);

  // History: the readable entries, in order, the damaged field emptied alone.
  ASSERT_EQ(files.history.size(), 3u);
  EXPECT_EQ(files.history[0], first);
  EXPECT_EQ(files.history[2], second);
  HistoryRecord expected = damaged;
  expected.status_message.clear();
  EXPECT_EQ(files.history[1], expected);

  // Shutdown writes the history again: what was read is still there.
  ASSERT_FALSE(write_history_file(app, files.history));
  EXPECT_EQ(read_history_file(app), files.history);
  EXPECT_EQ(read_text(app / "history-assets" / "image-1.png"), "asset");

  // Logs are appended to, never cut.
  write_lifecycle_line_in_child(app, "process started");
  const std::string log = read_text(app / "logs" / "korva-line-ui-lifecycle.log");
  EXPECT_TRUE(log.starts_with(old_log));
  EXPECT_NE(log.find("process started", old_log.size()), std::string::npos);
  append_dragdrop_log(app, format_dragdrop_log_line("drop"));
  const std::string dragdrop = read_text(app / "logs" / std::string(kDragDropLogName));
  EXPECT_TRUE(dragdrop.starts_with(old_log));
  EXPECT_TRUE(dragdrop.ends_with("[drag-drop] drop\n"));

  // Neither the endpoint secret nor the identity token reaches a log.
  for (const auto& entry : fs::recursive_directory_iterator(app / "logs")) {
    const std::string text = read_text(entry.path());
    EXPECT_EQ(text.find(kSecret), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(kToken), std::string::npos) << entry.path();
  }
}

// The settings files found in the folder besides the live one.
std::vector<fs::path> damaged_copies(const fs::path& app) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(app)) {
    if (entry.path().filename().string().starts_with(std::string(kSettingsFileName) + ".bad-")) {
      out.push_back(entry.path());
    }
  }
  return out;
}

// Temporary files beside the file `file_name`.
std::vector<std::string> temps_beside(const fs::path& app, std::string_view file_name) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(app)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(std::string(file_name) + ".tmp-")) out.push_back(name);
  }
  return out;
}

std::vector<std::string> history_temps(const fs::path& app) {
  return temps_beside(app, kHistoryFileName);
}

// Writers of `file_name` killed at the moment their temporary file exists,
// until three of them left one behind.
void kill_writers_halfway(const fs::path& app, std::string_view file_name,
                          const std::function<void()>& write) {
  for (int tries = 0; tries < 200 && temps_beside(app, file_name).size() < 3; ++tries) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) write();
    }
    // This writer's own temporary file, named after its process.
    const std::string own = std::string(file_name) + ".tmp-" + std::to_string(pid) + "-";
    const auto writing = [&] {
      for (const auto& name : temps_beside(app, file_name)) {
        if (name.starts_with(own)) return true;
      }
      return false;
    };
    for (int wait = 0; wait < 100'000 && !writing(); ++wait) ::usleep(100);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  ASSERT_GE(temps_beside(app, file_name).size(), 3u);
}

// A damaged settings file costs only what cannot be read; the user is told
// once and the file itself is kept aside.
TEST(DesktopStart, DamagedSettingsFileIsKeptAsideAndReported) {
  const std::string code = "ABCDE23456";
  const std::string favorites = R"([{"alias":"Home","code":"FGHJK23456","endpoint_id":")" +
                                std::string(64, 'e') + R"("}])";
  const std::string intact = "# KorvaLine settings\ndeviceName=Desk\nfavoriteDevices=" +
                             escape_settings_value(favorites) + "\nremoteReceiveCode=" + code +
                             "\nremoteReceiveSecret=" + kSecret + "\n";
  std::string junk;
  for (size_t i = 0; junk.size() < 50u * 1024 * 1024; ++i) {
    junk += "junk" + std::to_string(i) + "=x\n";
  }
  struct Case {
    std::string name;
    std::string text;
    bool damaged;
    bool keeps_code_and_favorites;
    bool keeps_secret;
  };
  const Case cases[] = {
      {"intact", intact, false, true, true},
      {"emptied", "", true, false, false},
      {"cut off inside the secret", intact.substr(0, intact.size() - 20), true, true, false},
      {"garbage lines between the settings",
       "# KorvaLine settings\n\x01\x02 no separator\n" + intact.substr(21) + "\xff\xfe\xfd\n",
       true, true, true},
      {"only garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true, false, false},
      {"50 MB of junk keys after the settings", intact + junk, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path app = dir / "KorvaLine";
    write_text(app / std::string(kSettingsFileName), c.text);
    StartupHooks hooks;
    hooks.services = services_for(app);
    const auto state = load_ui_settings(app, nullptr, false, nullptr, hooks);

    const std::vector<fs::path> copies = damaged_copies(app);
    EXPECT_EQ(copies.size(), c.damaged ? 1u : 0u);
    EXPECT_EQ(render_message(kSourceLanguage, state->notice).empty(), !c.damaged) << render_message(kSourceLanguage, state->notice);
    if (c.damaged && !copies.empty()) {
      EXPECT_EQ(fs::file_size(copies[0]), c.text.size());
      EXPECT_NE(render_message(kSourceLanguage, state->notice).find(copies[0].filename().string()), std::string::npos)
          << render_message(kSourceLanguage, state->notice);
    }
    if (c.keeps_code_and_favorites) {
      EXPECT_EQ(state->settings.remote_receive_code.text(), code);
      EXPECT_EQ(state->favorites.size(), 1u);
    }
    if (c.keeps_secret) {
      EXPECT_EQ(state->settings.remote_receive_secret.text(), kSecret);
    }
    // What is read stays bounded, and the file written again is small.
    EXPECT_LT(state->settings.entries().size(), kSettingsReadLimit / 8);
    EXPECT_LE(fs::file_size(app / std::string(kSettingsFileName)), kSettingsReadLimit);
    EXPECT_EQ(read_ui_settings_file(app), state->settings);

    // The next start finds a sound file: nothing more to report.
    const auto next = load_ui_settings(app, nullptr, false, nullptr, hooks);
    EXPECT_TRUE(render_message(kSourceLanguage, next->notice).empty()) << render_message(kSourceLanguage, next->notice);
    EXPECT_EQ(damaged_copies(app).size(), copies.size());
    EXPECT_EQ(next->settings.remote_receive_code.text(),
              state->settings.remote_receive_code.text());
  }
}

// A desktop killed while it rewrites its history leaves the temporary file
// of that write; the next start removes it and reads the history as whole.
TEST(DesktopStart, HistoryWritesKilledHalfwayLeaveNoTempFiles) {
  TempDir dir;
  const fs::path app = dir / "KorvaLine";
  std::vector<HistoryRecord> history;
  for (uint64_t i = 0; i < 500; ++i) history.push_back(record(i + 1, std::string(4000, 'x')));
  ASSERT_FALSE(write_history_file(app, history));

  ASSERT_NO_FATAL_FAILURE(
      kill_writers_halfway(app, kHistoryFileName, [&] { (void)write_history_file(app, history); }));
  // Names that only look alike are not the writer's.
  write_text(app / (std::string(kHistoryFileName) + ".tmp-notes"), "mine");
  write_text(app / "history.tsv.bak", "mine");

  const DesktopFiles files = load_desktop_files(app, services_for(app));
  EXPECT_EQ(history_temps(app), std::vector<std::string>{std::string(kHistoryFileName) + ".tmp-notes"});
  EXPECT_EQ(read_text(app / "history.tsv.bak"), "mine");
  EXPECT_EQ(files.history, history);
}

// The same for the settings file: its killed writes leave nothing at the
// next start, and the settings read are the last whole ones.
TEST(DesktopStart, SettingsWritesKilledHalfwayLeaveNoTempFiles) {
  TempDir dir;
  const fs::path app = dir / "KorvaLine";
  Settings settings;
  settings.device_name.set_text("Desk");
  settings.custom_relays.set_text(std::string(100'000, 'r'));
  ASSERT_FALSE(write_ui_settings_file(app, settings));
  ASSERT_NO_FATAL_FAILURE(kill_writers_halfway(
      app, kSettingsFileName, [&] { (void)write_ui_settings_file(app, settings); }));
  const std::string look_alike = std::string(kSettingsFileName) + ".tmp-notes";
  write_text(app / look_alike, "mine");

  const DesktopFiles files = load_desktop_files(app, services_for(app));
  EXPECT_EQ(temps_beside(app, kSettingsFileName), std::vector<std::string>{look_alike});
  EXPECT_FALSE(files.settings_damaged);
  EXPECT_EQ(files.settings.device_name.text(), "Desk");
}

// A file damaged at every start keeps only the newest few copies aside,
// newest by the time in their names and then by their number; other files
// that begin alike stay.
TEST(DesktopStart, DamagedSettingsCopiesKeepTheNewestFew) {
  TempDir dir;
  const fs::path app = dir / "KorvaLine";
  const std::string bad = std::string(kSettingsFileName) + ".bad-";
  const std::vector<std::string> older = {"20200101-000001",    "20200101-000002-1",
                                          "20200101-000002-2",  "20200101-000002-3",
                                          "20200101-000002-10", "20200101-000002-11",
                                          "20200101-000002-12"};
  for (const auto& stamp : older) write_text(app / (bad + stamp), stamp);
  write_text(app / (bad + "mine"), "mine");
  write_text(app / std::string(kSettingsFileName), "deviceName=Desk");  // no line end: damaged

  const DesktopFiles files = load_desktop_files(app, services_for(app));
  ASSERT_TRUE(files.damaged_settings_copy);
  std::set<std::string> left;
  for (const auto& copy : damaged_copies(app)) left.insert(copy.filename().string());
  EXPECT_EQ(left, (std::set<std::string>{files.damaged_settings_copy->filename().string(),
                                         bad + "20200101-000002-12", bad + "20200101-000002-11",
                                         bad + "20200101-000002-10", bad + "20200101-000002-3",
                                         bad + "mine"}));
  EXPECT_EQ(read_text(*files.damaged_settings_copy), "deviceName=Desk");
}


// A settings file as a started desktop leaves it: an identity, two
// favourites, a receive folder and a key of a later version, nothing left
// for the rules to write.
std::string settled_settings_text(const fs::path& app) {
  const fs::path first = app.parent_path() / "first";
  Settings s = load_desktop_files(first, services_for(first)).settings;
  s.remote_receive_code.set_text("ABCDE23456");
  s.remote_receive_secret.set_text(kSecret);
  s.remote_receive_token.set_text(kToken);
  s.recv_out.set_text("/data/in coming");
  FavoriteMap favorites;
  favorites["e1"] = FavoriteDevice{"FGHJK23456", "Home", "e1", {}, false};
  favorites["e2"] = FavoriteDevice{"LMNPQ23456", "Work {laptop}", "e2", {}, false};
  s.favorite_devices.set_text(format_favorite_devices(favorites));
  s.set_text("remoteReceiveLabel", "kept by a later version");  // sorts before the secret
  return format_settings_text(s.entries());
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A damaged file costs the device neither its identity nor its favourites:
// what is still readable anywhere in the file is recovered, the settings are
// written at once (a start killed right after still finds them), and the copy
// kept aside is private though the damaged file was not.
TEST(DesktopStart, DamagedSettingsKeepTheIdentityAndAreWrittenAtOnce) {
  const std::string secret_line = "remoteReceiveSecret=" + kSecret + "\n";
  const std::string favorites_key = "favoriteDevices=";
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> damage;
    bool damaged;
    size_t favorites;
  };
  const Case cases[] = {
      {"favourites cut inside their array by a torn block",
       [&](const std::string& t) {
         const size_t cut = t.find("Work {laptop}");
         const size_t next = t.find('\n', cut);
         return t.substr(0, cut) + std::string("\xff\xfe\0\0\0", 5) + t.substr(next);
       },
       true, 1},
      {"a field of the wrong type", [](const std::string& t) { return replaced(t, "tries=4", "tries=many"); },
       false, 2},
      {"invalid bytes before the secret on its line",
       [&](const std::string& t) { return replaced(t, secret_line, "\xc0\xc1" + secret_line); }, true,
       2},
      {"zeros over the line ends before the secret",
       [&](const std::string& t) {
         const size_t secret = t.find(secret_line);
         const size_t from = t.rfind("remoteReceiveLabel=", secret);
         return t.substr(0, from + 20) + std::string(secret - from - 20, '\0') + t.substr(secret);
       },
       true, 2},
      {"binary junk around the whole file",
       [](const std::string& t) {
         return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + t + "\x01\xff tail";
       },
       true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path app = dir / "KorvaLine";
    const std::string settled = settled_settings_text(app);
    ASSERT_NE(settled.find(favorites_key), std::string::npos);
    const std::string text = c.damage(settled);
    const fs::path file = app / std::string(kSettingsFileName);
    write_text(file, text);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);

    const DesktopFiles files = load_desktop_files(app, services_for(app));
    EXPECT_EQ(files.settings_damaged, c.damaged);
    EXPECT_EQ(files.settings.remote_receive_secret.text(), kSecret);
    EXPECT_EQ(files.settings.remote_receive_token.text(), kToken);
    EXPECT_EQ(files.settings.remote_receive_code.text(), "ABCDE23456");
    EXPECT_EQ(files.settings.recv_out.text(), "/data/in coming");
    EXPECT_EQ(files.favorites.size(), c.favorites);
    EXPECT_TRUE(files.favorites.contains("e1"));

    // On disk before anything else happens, whole.
    const SettingsFileRead on_disk = read_ui_settings_file_checked(app);
    EXPECT_FALSE(on_disk.damaged);
    EXPECT_EQ(on_disk.settings, files.settings);
    if (!c.damaged) {
      EXPECT_EQ(read_text(file), text);  // a sound file is left as it was
      EXPECT_TRUE(damaged_copies(app).empty());
      continue;
    }
    ASSERT_TRUE(files.damaged_settings_copy);
    EXPECT_EQ(read_text(*files.damaged_settings_copy), text);
    EXPECT_EQ(mode_of(*files.damaged_settings_copy), 0600u);
    EXPECT_EQ(mode_of(file), 0600u);

    // The next start, as after a kill, finds the same device.
    const DesktopFiles next = load_desktop_files(app, services_for(app));
    EXPECT_FALSE(next.settings_damaged);
    EXPECT_EQ(next.settings, files.settings);
  }
}

// What a damaged text gives up, value by value: only whole values count, the
// last whole one wins, and a key inside another word is no key.
TEST(DesktopStart, SalvageTakesOnlyWholeValues) {
  const std::string other(64, 'a');
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> secret;
    std::optional<std::string> recv_out;
    size_t favorites;
  };
  const std::string fav = R"({"alias":"A","code":"FGHJK23456","endpoint_id":"e1"})";
  const Case cases[] = {
      {"cut inside the secret", "remoteReceiveSecret=" + kSecret.substr(0, 40), std::nullopt,
       std::nullopt, 0},
      {"a longer run is no secret", "remoteReceiveSecret=" + kSecret + "ab\n", std::nullopt,
       std::nullopt, 0},
      {"the last whole secret wins",
       "remoteReceiveSecret=" + other + "\nremoteReceiveSecret=" + kSecret + "\nremoteReceiveSecret=12\n",
       kSecret, std::nullopt, 0},
      {"a key inside a word", "myremoteReceiveSecret=" + kSecret + "\n", std::nullopt, std::nullopt, 0},
      {"a folder cut at the end of the text", "recvOut=/data/in", std::nullopt, std::nullopt, 0},
      {"a folder on a whole line after junk", "\x01\xffrecvOut=/data/in\n", std::nullopt,
       std::string("/data/in"), 0},
      {"favourites cut after a whole one",
       "favoriteDevices=[" + escape_settings_value(fav) + R"(,{"alias":"B","co)", std::nullopt,
       std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsSalvage salvage = salvage_settings_text(c.text);
    EXPECT_EQ(salvage.remote_receive_secret, c.secret);
    EXPECT_EQ(salvage.recv_out, c.recv_out);
    EXPECT_EQ(salvage.favorites.size(), c.favorites);
  }
}

}  // namespace
}  // namespace korva::desktop
