/*
 * Checks the start-up repair of desktop settings, the settings page save and the loading of the
 * app folder, with UiSettings used as a map from key to text that the tests index directly.
 * normalize_custom_relays and apply_settings_startup_rules edit the record in place, in that order
 * where both are run, and the second returns the favourites parsed from it. A page save takes its
 * input in a separate SettingsPageValues and reports follow-up work by comparing it with what the
 * record held. FakeStart fixes the generated values and counts rewrite requests without writing
 * anything.
 */
#include "desktop/base/settings/settings_startup.hpp"

#include <gtest/gtest.h>

#include "desktop_base/desktop_temp_dir.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/settings/settings_save.hpp"

namespace korva::desktop {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Start-up services that count rewrites and hand out fixed values.
struct FakeStart {
  // Shared by the callbacks that services() hands out; a test that needs its own count makes its
  // own FakeStart.
  int rewrites = 0;
  bool firewall = false;
  // Two of the callbacks hold a pointer to this object, so it has to outlive the returned services
  // and must not be moved while they are in use.
  StartupServices services() {
    StartupServices s;
    s.computer_name = [] { return std::string("Workstation"); };
    s.new_identity_code = [] { return std::string("NEWCODE234"); };
    s.new_endpoint_secret_hex = [] { return std::string(64, 'a'); };
    // Looks at the field on each call, so the table test can set it after construction and the
    // rules still see the new value.
    s.firewall_rule_exists = [this] { return firewall; };
    s.rewrite = [this](const UiSettings&) { ++rewrites; };
    return s;
  }
};

// The settings after a first start: running the rules again changes nothing.
UiSettings settled() {
  // Folder and fake last only for this call. The record is returned by value and is then used with
  // other folders, so the tests rely on the rules leaving its stored values alone there.
  TempDir dir;
  FakeStart fake;
  UiSettings s;
  normalize_custom_relays(s);
  apply_settings_startup_rules(s, dir.path(), fake.services());
  return s;
}

// Starts from an empty record to see the defaults, then repeats the rules on the finished record
// to see that they settle after one pass.
TEST(StartupRules, FirstStartFillsEveryDefault) {
  TempDir dir;
  FakeStart fake;
  UiSettings s;
  normalize_custom_relays(s);
  const auto favorites = apply_settings_startup_rules(s, dir.path(), fake.services());
  EXPECT_TRUE(favorites.empty());
  const std::pair<const char*, const char*> expected[] = {
      {"customRelays", ""},
      {"deviceName", "Workstation"},
      {"deviceNameDefaultMigration", "1"},
      {"sendBindPort", "0"},
      {"recvBindPort", "0"},
      {"tries", "4"},
      {"probeSecs", "8"},
      {"observeSecs", "0"},
      {"notifications", "true"},
      {"closeAction", "tray"},
      {"autoAcceptRequests", "false"},
      {"allowLanDiscovery", "true"},
      {"enhancedDeviceDiscovery", "false"},
      {"transferLogsEnabled", "false"},
      {"remoteReceiveCode", "NEWCODE234"},
      {"remoteReceiveToken", ""},
      {"favoriteDevices", ""},
      {"theme", "system"},
      {"accentTheme", "teal"},
      {"language", "system"},
      {"announcementStartupDelaySeconds", "20"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(s[key], value) << key;
  // Sixty-four letters a come from the fake, which shows that the secret is taken from the service
  // and stored unchanged.
  EXPECT_EQ(s["remoteReceiveSecret"], std::string(64, 'a'));
  // The fake has no service for the receive folder or the device id, so their exact text is left
  // open.
  EXPECT_FALSE(s["recvOut"].empty());
  EXPECT_FALSE(s["deviceId"].empty());
  // The number of requests on a first start is not fixed by this test; what matters is that the
  // new values are offered for saving at all.
  EXPECT_GT(fake.rewrites, 0);

  FakeStart again;
  UiSettings copy = s;
  // Same folder, fresh counter: a request here would mean that a settled record is saved again on
  // each start.
  apply_settings_startup_rules(copy, dir.path(), again.services());
  EXPECT_EQ(copy, s);
  EXPECT_EQ(again.rewrites, 0);
}

// A row edits the settled record through change and removed, and states the outcome through
// expect, absent and rewrites. Rows are filled by position, so a new member belongs at the end
// with a default, as firewall is, or the existing rows would shift.
struct RuleCase {
  const char* name;
  UiSettings change;  // applied over the settled settings
  // Applied after change. Needed because a map entry with empty text isn't the same as no entry:
  // recvOut stored empty is respected, while a missing delay is filled with 20.
  std::vector<std::string> removed;
  UiSettings expect;  // values after the rules
  std::vector<std::string> absent;
  // Compared exactly, so both a forgotten and a needless save request fail. Repairs to deviceName
  // alone, closeAction and language expect 0 although the value changes; those to the delay,
  // accentTheme, the code and the secret expect 1.
  int rewrites;
  bool firewall = false;
};

// A row with a valid value and 0 rewrites guards against needless saves: a delay of 15 passes
// untouched, whereas 500 is cut to 120, -3 is raised to 0, and +15 is rewritten as 15. A delay
// that can't be read is treated like a missing one and becomes 20.
TEST(StartupRules, RepairAndMigrationTable) {
  // The deviceNameDefaultMigration marker makes the KorvaLine replacement happen once: without it
  // the name becomes Workstation and the marker is set, with it the name stays. A stored code is
  // judged after cleaning: ab12-cd34ef becomes AB12CD34EF, ten characters, and is kept with its
  // token; ABCDEFGH2 stays at nine, so both code and token are reset. enhancedDeviceDiscovery
  // follows the firewall rule in both directions, whatever was stored. An unknown key survives,
  // but remoteReceiveEnabled is removed.
  const RuleCase cases[] = {
      {"delay above range",
       {{"announcementStartupDelaySeconds", "500"}},
       {},
       {{"announcementStartupDelaySeconds", "120"}},
       {},
       1},
      {"delay below range",
       {{"announcementStartupDelaySeconds", "-3"}},
       {},
       {{"announcementStartupDelaySeconds", "0"}},
       {},
       1},
      {"delay unreadable",
       {{"announcementStartupDelaySeconds", "abc"}},
       {},
       {{"announcementStartupDelaySeconds", "20"}},
       {},
       1},
      {"delay with plus",
       {{"announcementStartupDelaySeconds", "+15"}},
       {},
       {{"announcementStartupDelaySeconds", "15"}},
       {},
       1},
      {"delay fine",
       {{"announcementStartupDelaySeconds", "15"}},
       {},
       {{"announcementStartupDelaySeconds", "15"}},
       {},
       0},
      {"delay missing",
       {},
       {"announcementStartupDelaySeconds"},
       {{"announcementStartupDelaySeconds", "20"}},
       {},
       1},
      {"old default name in capitals",
       {{"deviceName", "KORVA DEVICE"}},
       {},
       {{"deviceName", "Workstation"}},
       {},
       0},
      {"old chinese default name",
       {{"deviceName", "korva 设备"}},
       {},
       {{"deviceName", "Workstation"}},
       {},
       0},
      {"blank name", {{"deviceName", "  "}}, {}, {{"deviceName", "Workstation"}}, {}, 0},
      {"longer name kept",
       {{"deviceName", "Korva device 2"}},
       {},
       {{"deviceName", "Korva device 2"}},
       {},
       0},
      {"product name after migration",
       {{"deviceName", "KorvaLine"}},
       {},
       {{"deviceName", "KorvaLine"}},
       {},
       0},
      {"product name before migration",
       {{"deviceName", "KorvaLine"}},
       {"deviceNameDefaultMigration"},
       {{"deviceName", "Workstation"}, {"deviceNameDefaultMigration", "1"}},
       {},
       1},
      {"identity code stored loosely is kept normalised",
       {{"remoteReceiveCode", "ab12-cd34ef"}, {"remoteReceiveToken", "tok"}},
       {},
       {{"remoteReceiveCode", "AB12CD34EF"}, {"remoteReceiveToken", "tok"}},
       {},
       1},
      {"identity code too short",
       {{"remoteReceiveCode", "ABCDEFGH2"}, {"remoteReceiveToken", "tok"}},
       {},
       {{"remoteReceiveCode", "NEWCODE234"}, {"remoteReceiveToken", ""}},
       {},
       1},
      {"empty secret",
       {{"remoteReceiveSecret", ""}},
       {},
       {{"remoteReceiveSecret", std::string(64, 'a')}},
       {},
       1},
      {"accent with capital", {{"accentTheme", "Teal"}}, {}, {{"accentTheme", "teal"}}, {}, 1},
      {"other accent kept", {{"accentTheme", "mustard"}}, {}, {{"accentTheme", "mustard"}}, {}, 0},
      {"unknown theme kept", {{"theme", "neon"}}, {}, {{"theme", "neon"}}, {}, 0},
      {"close action repaired",
       {{"closeAction", "minimize"}},
       {},
       {{"closeAction", "tray"}},
       {},
       0},
      {"language normalised", {{"language", " SYSTEM "}}, {}, {{"language", "system"}}, {}, 0},
      {"language region dropped", {{"language", "de-AT"}}, {}, {{"language", "de"}}, {}, 0},
      {"unknown language", {{"language", "xx"}}, {}, {{"language", "en"}}, {}, 0},
      {"chinese variant", {{"language", "zh_TW"}}, {}, {{"language", "zh-CN"}}, {}, 0},
      {"obsolete enabled flag",
       {{"remoteReceiveEnabled", "true"}},
       {},
       {},
       {"remoteReceiveEnabled"},
       1},
      {"firewall rule present", {}, {}, {{"enhancedDeviceDiscovery", "true"}}, {}, 1, true},
      {"firewall rule absent",
       {{"enhancedDeviceDiscovery", "true"}},
       {},
       {{"enhancedDeviceDiscovery", "false"}},
       {},
       1},
      {"stored receive folder kept even empty", {{"recvOut", ""}}, {}, {{"recvOut", ""}}, {}, 0},
      {"unknown key kept", {{"someFutureKey", "x"}}, {}, {{"someFutureKey", "x"}}, {}, 0},
  };
  // Computed once and copied for each row, so the edits of one row can't leak into the next.
  const UiSettings base = settled();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeStart fake;
    fake.firewall = c.firewall;
    UiSettings s = base;
    // Overwrites or adds single keys; the rest of the settled record stays, which keeps other
    // rules from asking for rewrites of their own.
    for (const auto& [k, v] : c.change) s[k] = v;
    for (const auto& k : c.removed) s.erase(k);
    normalize_custom_relays(s);
    apply_settings_startup_rules(s, dir.path(), fake.services());
    for (const auto& [k, v] : c.expect) EXPECT_EQ(s[k], v) << k;
    // Asks for the key itself, because comparing with empty text couldn't tell a removed key from
    // an emptied one.
    for (const auto& k : c.absent) EXPECT_FALSE(s.contains(k)) << k;
    EXPECT_EQ(fake.rewrites, c.rewrites);
  }
}

TEST(StartupRules, CustomRelays) {
  // The empty list is a stored choice: since the key exists, sendRelay isn't used to fill it.
  UiSettings present{{"customRelays", ""}, {"sendRelay", "https://a.example/"}};
  normalize_custom_relays(present);
  EXPECT_EQ(present["customRelays"], "");

  UiSettings built{{"sendRelay", "HTTPS://A.example:443\nbad line"},
                   {"recvRelay", "https://a.example/\r\nhttps://b.example"}};
  normalize_custom_relays(built);
  EXPECT_EQ(built["customRelays"], "https://a.example/\nhttps://b.example/");
  EXPECT_EQ(built["sendRelay"], "HTTPS://A.example:443\nbad line");

  // An existing list gets the same cleaning as a built one: three lines shrink to one, as the
  // second repeats the first and "nope" is no address.
  UiSettings canonical{{"customRelays", "HTTPS://A.example:443\nhttps://a.example/\nnope"}};
  normalize_custom_relays(canonical);
  EXPECT_EQ(canonical["customRelays"], "https://a.example/");
}

// Addresses of other kinds in the file are dropped at start, so no later save
// copies them to the children's lists, and none becomes a child's argument.
TEST(StartupRules, JunkRelayAddressesAreNeverKept) {
  // Covers refusals by scheme (javascript, file, ftp, data), by user and password in the address,
  // and by fragment. The last two use https, so checking the scheme alone would let them through.
  const std::string junk =
      "javascript:alert(1)\nfile:///etc/passwd\nhttps://u:p@r2.example/\n"
      "https://r3.example/#x\nftp://r4.example/\ndata:text/plain,x\n";
  // The good address follows the junk and lacks its final slash, which shows that refused lines
  // don't end the scan and that the slash is added.
  UiSettings s{{"customRelays", junk + "https://r.example"}};
  normalize_custom_relays(s);
  EXPECT_EQ(s["customRelays"], "https://r.example/");
  // Default page values are enough here, because the relay lists are taken from customRelays in
  // the record and not from the page.
  store_settings_page_values(s, SettingsPageValues{});
  EXPECT_EQ(s["sendRelay"], "https://r.example/");
  EXPECT_EQ(s["recvRelay"], "https://r.example/");

  // Neither source list has a usable line, so the built list is empty and the raw text isn't
  // carried over.
  UiSettings built{{"sendRelay", junk}, {"recvRelay", "file:///tmp/x"}};
  normalize_custom_relays(built);
  EXPECT_EQ(built["customRelays"], "");

  std::vector<std::string> args;
  // Gets the unfiltered text on purpose, as the arguments must come out right even if no
  // normalising ran before.
  push_relay_args(args, false, junk + "https://r.example/");
  EXPECT_EQ(args, (std::vector<std::string>{"--relay-url", "https://r.example/"}));
}

TEST(StartupRules, TrustedKeysRemovedWithTheirFile) {
  TempDir dir;
  write_text(dir / std::string(kTrustedKeysFileName), "key");
  FakeStart fake;
  UiSettings s = settled();
  // Added after settled(), which leaves this key as the only thing to repair, so exactly one
  // rewrite is expected.
  s["trustedAnnouncementKeys"] = "k1";
  apply_settings_startup_rules(s, dir.path(), fake.services());
  EXPECT_FALSE(s.contains("trustedAnnouncementKeys"));
  // Dropping the key alone isn't enough; the file has to be gone from the folder as well.
  EXPECT_FALSE(std::filesystem::exists(dir / std::string(kTrustedKeysFileName)));
  EXPECT_EQ(fake.rewrites, 1);
}

TEST(StartupRules, FavouritesLoadedAndBadOnesSkipped) {
  FakeStart fake;
  TempDir dir;
  UiSettings s = settled();
  // Each of the four middle entries lacks one requirement: an endpoint_id, a code of ten
  // characters, an alias with visible text, a code given as a string. The first and last share
  // endpoint x, and the map keeps one entry per endpoint, so the later one wins and the size is 1.
  const std::string stored = R"([{"code":"ab12-cd34 ef","alias":"  Laptop ","endpoint_id":"x"},)"
                             R"({"code":"ABCDEFGH22","alias":"NoId"},)"
                             R"({"code":"ABCDEFGH2","alias":"Short","endpoint_id":"y"},)"
                             R"({"code":"ABCDEFGH22","alias":"   ","endpoint_id":"z"},)"
                             R"({"code":1234567890,"alias":"Num","endpoint_id":"n"},)"
                             R"({"code":"ZZZZZZZZZZ","alias":"Later","endpoint_id":"x"}])";
  s["favoriteDevices"] = stored;
  const auto favorites = apply_settings_startup_rules(s, dir.path(), fake.services());
  ASSERT_EQ(favorites.size(), 1u);
  EXPECT_EQ(favorites.at("x").code, "ZZZZZZZZZZ");
  EXPECT_EQ(favorites.at("x").alias, "Later");
  // Reading doesn't tidy the stored text, so the skipped entries are still there after a start.
  EXPECT_EQ(s["favoriteDevices"], stored);

  s["favoriteDevices"] = "{not json";
  EXPECT_TRUE(apply_settings_startup_rules(s, dir.path(), fake.services()).empty());
  EXPECT_EQ(s["favoriteDevices"], "{not json");
}

TEST(Favourites, StoredFormIsCompactWithSortedKeys) {
  FavoriteMap m;
  // Goes in first but comes out second, since the entries are written in key order. The ticket is
  // given so that the round trip below can show it is not stored.
  m["b"] = {"CODE000002", "Two", "b", std::string("ticket"), true};
  m["a"] = {"CODE000001", "One \"q\"", "a", std::nullopt, false};
  EXPECT_EQ(format_favorite_devices(m),
            R"([{"alias":"One \"q\"","code":"CODE000001","endpoint_id":"a"},)"
            R"({"alias":"Two","code":"CODE000002","endpoint_id":"b"}])");
  const auto back = parse_favorite_devices(format_favorite_devices(m));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_FALSE(back.at("b").ticket.has_value());
  EXPECT_EQ(format_favorite_devices({}), "[]");
}

TEST(IdentityCode, AlphabetEncodingAndGeneration) {
  // Each byte picks a letter by its remainder modulo 32: 0 and 32 both give A, 31 and 255 both
  // give 9. Four bytes yield at most four letters, so the limit of 10 has no effect and the limit
  // of 2 does.
  const uint8_t bytes[] = {0, 31, 32, 255};
  EXPECT_EQ(encode_code_alphabet(bytes, 10), "A9A9");
  EXPECT_EQ(encode_code_alphabet(bytes, 2), "A9");
  // Repeated to sample several codes; I, O, 0 and 1 must not turn up in any of them.
  for (int i = 0; i < 20; ++i) {
    const auto code = generate_identity_code();
    EXPECT_TRUE(is_identity_code(code)) << code;
    EXPECT_EQ(code.find_first_of("IO01"), std::string::npos) << code;
  }
  // The check is strict about case, so text typed or stored in lowercase has to be normalised
  // before it gets here.
  EXPECT_FALSE(is_identity_code("abcdefgh23"));
  // Sixty-four hex digits stand for 32 bytes.
  EXPECT_EQ(new_endpoint_secret_hex().size(), 64u);
}

TEST(DesktopFiles, EmptyFolderStartsWithDefaultsAndWritesSettings) {
  TempDir dir;
  // The subfolder doesn't exist yet. The standard services write for real, so reading the file
  // back below proves that the load created it.
  const auto app = dir / "KorvaLine";
  const auto files =
      load_desktop_files(app, StartupServices::standard(app, [] { return std::string("Box"); }));
  EXPECT_TRUE(files.history.empty());
  EXPECT_FALSE(files.transfer_logs_enabled);
  EXPECT_TRUE(is_identity_code(files.settings.at("remoteReceiveCode")));
  EXPECT_EQ(files.settings.at("deviceName"), "Box");
  // The file on disk carries what the rewrites saw: the code and the secret.
  const auto on_disk = read_ui_settings_file(app);
  EXPECT_EQ(on_disk.at("remoteReceiveCode"), files.settings.at("remoteReceiveCode"));
  EXPECT_EQ(on_disk.at("remoteReceiveSecret"), files.settings.at("remoteReceiveSecret"));
}

TEST(DesktopFiles, CorruptFolderKeepsWhatCanBeRead) {
  TempDir dir;
  // Two malformed lines come first, one without an equals sign and one without a key, to show that
  // the reader goes on to the good lines after them.
  write_text(dir / std::string(kSettingsFileName),
             "garbage line\n=\nremoteReceiveCode=ABCDE23456\nremoteReceiveSecret=" +
                 std::string(64, 'b') + "\ntransferLogsEnabled=true\nfutureKey=keep\n");
  write_text(dir / std::string(kHistoryFileName), "%%%not history%%%\n\n|||\n");
  FakeStart fake;
  const auto files = load_desktop_files(dir.path(), fake.services());
  EXPECT_EQ(files.settings.at("remoteReceiveCode"), "ABCDE23456");
  EXPECT_EQ(files.settings.at("remoteReceiveSecret"), std::string(64, 'b'));
  EXPECT_EQ(files.settings.at("futureKey"), "keep");
  EXPECT_TRUE(files.transfer_logs_enabled);
  EXPECT_TRUE(files.history.empty());

  // A line that is not UTF-8 costs that line alone.
  write_text(dir / std::string(kSettingsFileName), "remoteReceiveCode=ABCDE23456\n\xc0\n");
  // The lone byte 0xC0 is invalid in UTF-8; the line before it must still be read, so decoding
  // can't be all or nothing for the file.
  const auto fresh = load_desktop_files(dir.path(), fake.services());
  EXPECT_EQ(fresh.settings.at("remoteReceiveCode"), "ABCDE23456");
}

}  // namespace
}  // namespace korva::desktop

namespace korva::desktop {
namespace {

TEST(DesktopFiles, AppFolderThatIsAFileStillStartsWithDefaults) {
  TempDir dir;
  // Puts a file where the folder should be, so creating the folder or writing settings in it can't
  // succeed. The start has to go on with values in memory and must not replace the file.
  write_text(dir / "KorvaLine", "not a folder");
  const auto files = load_desktop_files(
      dir / "KorvaLine",
      StartupServices::standard(dir / "KorvaLine", [] { return std::string("Box"); }));
  EXPECT_EQ(files.settings.at("deviceName"), "Box");
  EXPECT_EQ(read_text(dir / "KorvaLine"), "not a folder");
}

TEST(SettingsSave, PageValuesAndFollowUps) {
  // Discovery starts on and the enhanced mode off; the page values below flip both, which is what
  // triggers the follow-ups.
  UiSettings s{{"customRelays", "https://r.example/"},
               {"allowLanDiscovery", "true"},
               {"enhancedDeviceDiscovery", "false"}};
  SettingsPageValues v;
  v.recv_out = "/r";
  v.tries = "x";  // stored unchecked
  v.close_action = "exit";
  v.allow_lan_discovery = false;
  v.enhanced_device_discovery = true;
  v.theme = "dark";
  v.accent_theme = "rose";
  // The follow-ups come from comparing the page with the record as it was: allowLanDiscovery going
  // from true to false gives discovery_turned_off, and enhancedDeviceDiscovery going from false to
  // true gives firewall_request_needed.
  const auto change = store_settings_page_values(s, v);
  EXPECT_TRUE(change.discovery_turned_off);
  EXPECT_FALSE(change.discovery_allowed);
  EXPECT_TRUE(change.firewall_request_needed);
  EXPECT_EQ(s["sendRelay"], "https://r.example/");
  EXPECT_EQ(s["recvRelay"], "https://r.example/");
  EXPECT_EQ(s["tries"], "x");
  // This key and deviceId were not in the record before; the save adds them.
  EXPECT_EQ(s["sendNoRelay"], "false");
  EXPECT_EQ(s["enhancedDeviceDiscovery"], "true");
  EXPECT_FALSE(s["deviceId"].empty());

  // The same page against the updated record shows no transition, so neither follow-up is reported
  // again.
  const auto again = store_settings_page_values(s, v);
  EXPECT_FALSE(again.discovery_turned_off);
  EXPECT_FALSE(again.firewall_request_needed);
}

TEST(SettingsSave, FavouritesRewriteTheFile) {
  TempDir dir;
  UiSettings s;
  FavoriteMap m;
  m["id"] = {"ABCDE23456", "Home", "id", std::nullopt, false};
  // The record passed in is empty, so the favourites in the file can come only from the map.
  // Reading the file back checks the write itself, not just the record in memory.
  save_favorite_devices(dir.path(), s, m);
  EXPECT_EQ(read_ui_settings_file(dir.path()).at("favoriteDevices"),
            R"([{"alias":"Home","code":"ABCDE23456","endpoint_id":"id"}])");
}

}  // namespace
}  // namespace korva::desktop
