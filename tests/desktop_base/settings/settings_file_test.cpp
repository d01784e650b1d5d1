#include "desktop/base/settings/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "desktop_base/desktop_temp_dir.hpp"
#include "desktop/base/util/unique_id.hpp"

namespace korva::desktop {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

struct LineCase {
  std::string line;
  bool parsed;
  std::string key;
  std::string value;
};

TEST(SettingsLine, SplitsTrimsAndUnescapes) {
  const LineCase cases[] = {
      {"name:Desk", true, "name", "Desk"},
      {"a=b=c", true, "a", "b=c"},
      {"a:b=c", true, "a:b", "c"},
      {"time: 12", true, "time", "12"},
      {"ab\\=cd=ef", true, "ab", "cd=ef"},  // splits at the escaped sign
      {"  spaced  =   value  ", true, "spaced", "value"},
      {"k=\\u0041", true, "k", "A"},
      {"k=\\u+041", true, "k", "A"},
      {"k=\\u+41!", true, "k", ""},  // the four characters "+41!" are consumed
      {"k=\\u0041x", true, "k", "Ax"},
      {"k=\\uzzzz", true, "k", ""},
      {"k=x\\uzz", true, "k", "x"},
      {"k=\\uD800z", true, "k", "z"},
      {"k=end\\", true, "k", "end"},
      {"k=\\q", true, "k", "q"},
      {"k=a\\tb\\nc\\rd", true, "k", "a\tb\nc\rd"},
      {"k=\\\\\\=", true, "k", "\\="},
      {"k=\\é", true, "k", "é"},
      {"k=\\u00e9", true, "k", "é"},
      {"# header", false, "", ""},
      {"  ! bang=1", false, "", ""},
      {"   ", false, "", ""},
      {"no separator", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto kv = parse_settings_line(c.line);
    ASSERT_EQ(kv.has_value(), c.parsed);
    if (!kv) continue;
    EXPECT_EQ(kv->first, c.key);
    EXPECT_EQ(kv->second, c.value);
  }
}

TEST(SettingsText, ReadsLinesDuplicatesAndComments) {
  const auto s =
      parse_settings_text("# KorvaLine settings\r\nb=1\r\n\n! note\na = first\na=second\nlast:x");
  EXPECT_EQ(s, (SettingEntries{{"a", "second"}, {"b", "1"}, {"last", "x"}}));
  EXPECT_TRUE(parse_settings_text("# only\n! comments\n\n").empty());
  EXPECT_TRUE(parse_settings_text("").empty());
}

TEST(SettingsText, WritesSortedEscapedEntries) {
  EXPECT_EQ(format_settings_text({}), "# KorvaLine settings\n");
  const SettingEntries s{{"deviceName", "a=b"}, {"deviceId", "x"}, {"Zed", "\\\n\r\t:#"}};
  EXPECT_EQ(format_settings_text(s),
            "# KorvaLine settings\nZed=\\\\\\n\\r\t:#\ndeviceId=x\ndeviceName=a\\=b\n");
}

TEST(SettingsFile, RoundTripsEveryAwkwardValue) {
  TempDir dir;
  const auto s = Settings::from_entries({{"multi", "line one\nline two\r\nend"},
                                         {"eq", "a=b==c"},
                                         {"slash", "C:\\path\\"},
                                         {"key with\\odd\nchars", "v"},
                                         {"unicode", "设备 ü"},
                                         {"empty", ""}});
  ASSERT_FALSE(write_ui_settings_file(dir.path(), s));
  EXPECT_EQ(read_ui_settings_file(dir.path()), s);
}

TEST(SettingsFile, SpacesAroundAValueDoNotSurvive) {
  TempDir dir;
  ASSERT_FALSE(write_ui_settings_file(dir.path(), Settings::from_entries({{"k", "  v  "}})));
  EXPECT_EQ(read_ui_settings_file(dir.path()), (Settings::from_entries({{"k", "v"}})));
}

TEST(SettingsFile, MissingGivesEmptyMapAndLinesNotUtf8AreSkipped) {
  TempDir dir;
  EXPECT_TRUE(read_ui_settings_file(dir.path()).entries().empty());
  write_text(dir / std::string(kSettingsFileName), "a=1\n\xff\xfe=2\nb=x\xc0\nc=3");
  EXPECT_EQ(read_ui_settings_file(dir.path()), (Settings::from_entries({{"a", "1"}, {"c", "3"}})));
}

TEST(SettingsFile, PrivateFileInPrivateFolder) {
  TempDir dir;
  const auto app = dir / "deep" / "KorvaLine";
  ASSERT_FALSE(
      write_ui_settings_file(app, Settings::from_entries({{"remoteReceiveSecret", "00"}})));
  struct stat st {};
  ASSERT_EQ(::stat((app / std::string(kSettingsFileName)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(app.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder left open by an older version is closed again.
  ::chmod(app.c_str(), 0755);
  ASSERT_FALSE(write_ui_settings_file(app, Settings::from_entries({{"k", "v"}})));
  ASSERT_EQ(::stat(app.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SettingsFile, RewriteReplacesTheFileInsteadOfTruncatingIt) {
  TempDir dir;
  const auto file = dir / std::string(kSettingsFileName);
  ASSERT_FALSE(
      write_ui_settings_file(dir.path(), Settings::from_entries({{"remoteReceiveSecret", "old"}})));
  // A second name for the old file: an in-place rewrite would change it too,
  // and a crash during such a rewrite would leave it cut short.
  const auto witness = dir / "witness";
  ASSERT_EQ(::link(file.c_str(), witness.c_str()), 0);
  ASSERT_FALSE(
      write_ui_settings_file(dir.path(), Settings::from_entries({{"remoteReceiveSecret", "new"}})));
  EXPECT_EQ(read_text(witness), "# KorvaLine settings\nremoteReceiveSecret=old\n");
  EXPECT_EQ(read_text(file), "# KorvaLine settings\nremoteReceiveSecret=new\n");
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST(SettingsFile, FailedRewriteLeavesNoTemporaryFile) {
  TempDir dir;
  // The settings name taken by a non-empty folder: the rename must fail.
  std::filesystem::create_directories(dir / std::string(kSettingsFileName) / "x");
  EXPECT_TRUE(write_ui_settings_file(dir.path(), Settings::from_entries({{"k", "v"}})));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(RelayList, CanonicalUniqueInFirstSeenOrder) {
  EXPECT_EQ(normalize_relay_list("HTTPS://Relay.Example.COM:443\r\n"
                                 "https://relay.example.com/\n"
                                 "  not a url  \n\n"
                                 "http://127.0.0.1:3340\n"),
            (std::vector<std::string>{"https://relay.example.com/", "http://127.0.0.1:3340/"}));
  EXPECT_TRUE(normalize_relay_list("").empty());
  // Kept out of the list, which goes to the children's command lines: no
  // credentials there, nor anything but a plain web address.
  for (const char* bad : {"https://user:secret@relay.example.com", "https://user@relay.example.com",
                          "https://relay.example.com/#top", "ftp://relay.example.com",
                          "https:///no-host"}) {
    EXPECT_TRUE(normalize_relay_list(bad).empty()) << bad;
  }
}

TEST(DeviceId, FilledOnlyWhenMissing) {
  Settings s;
  generate_device_id(s);
  EXPECT_TRUE(std::regex_match(s.device_id.text(), std::regex(R"(\d+-\d+-\d+)")));
  auto empty = Settings::from_entries({{"deviceId", ""}});
  generate_device_id(empty);
  EXPECT_EQ(empty.device_id.text(), "");
  EXPECT_NE(new_unique_id(), new_unique_id());
}

// A file as this program writes it, with keys it does not know and values
// that fail their type or rule, comes back byte for byte.
TEST(SettingsRecord, FileWithUnknownKeysAndOddValuesIsWrittenBackUnchanged) {
  TempDir dir;
  const std::string text =
      "# KorvaLine settings\n"
      "accentTheme=neon\n"
      "allowLanDiscovery=yes\n"
      "announcementStartupDelaySeconds=-5\n"
      "closeAction=maybe\n"
      "futureKey=kept\\nas is\\=too\n"
      "notifications=\n"
      "recvBindPort=99999\n"
      "sendBindPort=1 2\n"
      "tries=abc\n"
      "windowX=1.5\n"
      "zzz=\n";
  write_text(dir / std::string(kSettingsFileName), text);
  const SettingsFileRead read = read_ui_settings_file_checked(dir.path());
  EXPECT_FALSE(read.damaged);
  EXPECT_EQ(read.settings.other.at("futureKey"), "kept\nas is=too");
  const TempDir out;
  ASSERT_FALSE(write_ui_settings_file(out.path(), read.settings));
  EXPECT_EQ(read_text(out / std::string(kSettingsFileName)), text);
}

// Each value is read through its type and rule; missing or failing, the
// table's default.
TEST(SettingsRecord, TypedReadsFallBackToTheDefault) {
  const auto s = Settings::from_entries({{"accentTheme", "neon"},
                                         {"allowLanDiscovery", "yes"},
                                         {"announcementStartupDelaySeconds", "121"},
                                         {"autoAcceptRequests", "TRUE"},
                                         {"closeAction", "exit"},
                                         {"notifications", "false"},
                                         {"recvBindPort", "99999"},
                                         {"sendBindPort", "4100"},
                                         {"theme", "dark"},
                                         {"tries", "abc"},
                                         {"windowX", "-20"},
                                         {"windowWidth", "-20"}});
  EXPECT_EQ(s.accent_theme.get(), Accent::teal);
  EXPECT_TRUE(s.allow_lan_discovery.get());
  EXPECT_EQ(s.announcement_startup_delay_seconds.get(), 20);
  EXPECT_FALSE(s.auto_accept_requests.get());
  EXPECT_EQ(s.close_action.get(), CloseAction::exit);
  EXPECT_FALSE(s.notifications.get());
  EXPECT_EQ(s.recv_bind_port.get(), 0);
  EXPECT_EQ(s.send_bind_port.get(), 4100);
  EXPECT_EQ(s.theme.get(), Theme::dark);
  EXPECT_EQ(s.tries.get(), 4u);
  EXPECT_EQ(s.window_x.stored(), -20);
  EXPECT_EQ(s.window_width.stored(), std::nullopt);

  const Settings missing;
  EXPECT_TRUE(missing.notifications.get());
  EXPECT_EQ(missing.close_action.get(), CloseAction::tray);
  EXPECT_EQ(missing.tries.get(), 4u);
  EXPECT_FALSE(missing.tries.present());
  EXPECT_EQ(missing.tries.text(), "");
}

// Every key the desktop knows, as this program writes it.
constexpr std::string_view kEveryKeyFile =
    "# KorvaLine settings\n"
    "accentTheme=rose\n"
    "allowLanDiscovery=false\n"
    "announcementStartupDelaySeconds=35\n"
    "autoAcceptRequests=true\n"
    "closeAction=exit\n"
    "customRelays=https://a.example/\\nhttps://b.example/\n"
    "deviceId=1700000000000-42-0\n"
    "deviceName=Desk \\=\\\\ 设备\n"
    "deviceNameDefaultMigration=1\n"
    "enhancedDeviceDiscovery=true\n"
    "favoriteDevices=[{\"alias\":\"Lab\",\"code\":\"ABCDEFGHJK\",\"endpoint_id\":\"ab\"}]\n"
    "language=de\n"
    "notifications=false\n"
    "observeSecs=30\n"
    "probeSecs=12\n"
    "recvBindPort=4201\n"
    "recvNoRelay=true\n"
    "recvOut=/home/u/Incoming\n"
    "recvRelay=https://a.example/\n"
    "recvRendezvous=https://rv.example\n"
    "remoteReceiveCode=ABCDEFGHJK\n"
    "remoteReceiveSecret=00ff\n"
    "remoteReceiveToken=tok\n"
    "sendBindPort=4200\n"
    "sendNoRelay=true\n"
    "sendQuickGuideDismissed=true\n"
    "sendRelay=https://b.example/\n"
    "sendRendezvous=https://rv.example\n"
    "theme=dark\n"
    "transferLogsEnabled=true\n"
    "tries=7\n"
    "windowHeight=600\n"
    "windowWidth=900\n"
    "windowX=-8\n"
    "windowY=40\n";

// Read, every value stored back through its type, and written: the same
// bytes, so the typed record changes nothing of the file's form.
TEST(SettingsRecord, EveryKeyIsWrittenBackByteForByte) {
  TempDir dir;
  write_text(dir / std::string(kSettingsFileName), std::string(kEveryKeyFile));
  const SettingsFileRead read = read_ui_settings_file_checked(dir.path());
  EXPECT_FALSE(read.damaged);
  EXPECT_TRUE(read.settings.other.empty()) << read.settings.other.begin()->first;
  Settings typed = read.settings;
  const auto restore = [](auto& setting) {
    ASSERT_TRUE(setting.stored()) << setting.key;
    setting.set(*setting.stored());
  };
#define KORVA_TEST_RESTORE(member, file_key, type, fallback, rule) restore(typed.member);
  KORVA_SETTINGS(KORVA_TEST_RESTORE)
#undef KORVA_TEST_RESTORE
  EXPECT_EQ(typed, read.settings);
  const TempDir out;
  ASSERT_FALSE(write_ui_settings_file(out.path(), typed));
  EXPECT_EQ(read_text(out / std::string(kSettingsFileName)), kEveryKeyFile);
}

TEST(SettingsRecord, KnownAndUnknownKeysByName) {
  Settings s;
  s.send_no_relay.set(true);
  s.window_height.set(uint32_t{460});
  s.set_text("deviceName", "Desk");
  s.set_text("futureKey", "x");
  EXPECT_EQ(s.device_name.get(), "Desk");
  EXPECT_EQ(s.text_of("futureKey"), "x");
  EXPECT_EQ(s.text_of("recvOut"), std::nullopt);
  EXPECT_EQ(s.entries(), (SettingEntries{{"deviceName", "Desk"},
                                         {"futureKey", "x"},
                                         {"sendNoRelay", "true"},
                                         {"windowHeight", "460"}}));
  EXPECT_EQ(Settings::from_entries(s.entries()), s);
  EXPECT_FALSE(s.recv_out.set_default("/in") && s.recv_out.set_default("/other"));
  EXPECT_EQ(s.recv_out.get(), "/in");
}

}  // namespace
}  // namespace korva::desktop
