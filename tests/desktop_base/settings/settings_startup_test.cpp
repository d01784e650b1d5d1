/*
 * Pins down how desktop settings are repaired at start-up, how a settings page save changes them,
 * and how favourites, identity codes and the app folder are read and written. The rule tests send
 * a Settings record through normalize_custom_relays, apply_settings_startup_rules or both in that
 * order, then compare single keys as text through at and has. FakeStart stands in for the machine,
 * so generated values are fixed and a rewrite request is counted instead of reaching the disk. The
 * folder tests go through load_desktop_files, which covers the whole path from files on disk to a
 * usable record.
 */
#include "desktop/base/settings/settings_startup.hpp"

#include <gtest/gtest.h>

#include "desktop_base/desktop_temp_dir.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/settings/settings_save.hpp"

namespace korva::desktop {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// A key's text, empty when missing.
std::string at(const Settings& s, std::string_view key) { return s.text_of(key).value_or(""); }
// Tells a missing key from one stored as empty text, which at folds into the same result; checks
// that a key was removed need this one.
bool has(const Settings& s, std::string_view key) { return s.text_of(key).has_value(); }

// Start-up services that count rewrites and hand out fixed values.
struct FakeStart {
  // Goes up once per rewrite callback, whatever settings are passed, so a test can demand an exact
  // number of requested saves.
  int rewrites = 0;
  bool firewall = false;
  // The firewall and rewrite callbacks capture this, so the FakeStart object must stay alive, at
  // the same address, for as long as the returned services are used.
  StartupServices services() {
    StartupServices s;
    s.computer_name = [] { return std::string("Workstation"); };
    s.new_identity_code = [] { return std::string("NEWCODE234"); };
    s.new_endpoint_secret_hex = [] { return std::string(64, 'a'); };
    // Read when the callback runs, not when services() is called, so a test may set firewall at
    // any point before the rules ask.
    s.firewall_rule_exists = [this] { return firewall; };
    s.rewrite = [this](const Settings&) { ++rewrites; };
    return s;
  }
};

// The settings after a first start: running the rules again changes nothing.
Settings settled() {
  TempDir dir;
  FakeStart fake;
  Settings s;
  // Relays first, then the rules: the table test repeats this order, so its base and its rows are
  // prepared the same way.
  normalize_custom_relays(s);
  apply_settings_startup_rules(s, dir.path(), fake.services());
  return s;
}

// Runs the rules twice: on an empty record, where the defaults have to appear, and on a copy of
// the result, where nothing may change. The second half is what lets settled() serve as a quiet
// base for the table below.
TEST(StartupRules, FirstStartFillsEveryDefault) {
  TempDir dir;
  FakeStart fake;
  Settings s;
  normalize_custom_relays(s);
  const auto favorites = apply_settings_startup_rules(s, dir.path(), fake.services());
  EXPECT_TRUE(favorites.empty());
  // Values are compared as stored text, so numbers and flags appear as strings. Since at gives
  // empty text for a missing key, a row with an empty value accepts a missing key as well as an
  // empty one.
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
  for (const auto& [key, value] : expected) EXPECT_EQ(at(s, key), value) << key;
  EXPECT_EQ(s.remote_receive_secret.text(), std::string(64, 'a'));
  // FakeStart supplies no value for these two, so the test can only ask that something was filled
  // in.
  EXPECT_FALSE(s.recv_out.text().empty());
  EXPECT_FALSE(s.device_id.text().empty());
  EXPECT_GT(fake.rewrites, 0);

  // A new counter keeps the rewrites of the first pass out of the zero checked below, while the
  // folder stays the same.
  FakeStart again;
  Settings copy = s;
  apply_settings_startup_rules(copy, dir.path(), again.services());
  // Compares the whole record, so a drift in a key that the list above doesn't name fails too.
  EXPECT_EQ(copy, s);
  EXPECT_EQ(again.rewrites, 0);
}

// One row of the repair table: edits to a settled record, then what the rules must leave behind.
// Keys outside expect and absent are not checked, so a row has to name each key its rule touches,
// as the short identity code row does with both the code and the token.
struct RuleCase {
  const char* name;
  SettingEntries change;  // applied over the settled settings
  // Erased after change is applied, so a key listed in both ends up missing. Missing and empty are
  // different cases: a missing delay becomes 20, while an empty recvOut is kept.
  std::vector<std::string> removed;
  SettingEntries expect;  // values after the rules
  std::vector<std::string> absent;
  // Exact number of rewrite requests. Zero beside a changed value means the repair stays in the
  // record without asking for a save: a blank deviceName becomes Workstation with 0, while
  // accentTheme Teal becomes teal with 1.
  int rewrites;
  // Defaulted and last, so rows can leave it out. When true, it alone turns
  // enhancedDeviceDiscovery from false to true and costs one rewrite.
  bool firewall = false;
};

// The delay rows show a range of 0 to 120 with 20 as fallback: 500 gives 120, -3 gives 0, and both
// abc and a missing key give 20. +15 is read as 15 and stored without its sign, which costs a
// rewrite although the number is the same. Old default names match as a whole and without regard
// to case, so KORVA DEVICE is replaced but Korva device 2 stays.
TEST(StartupRules, RepairAndMigrationTable) {
  // KorvaLine is replaced only while deviceNameDefaultMigration is missing; with the marker
  // stored, the same name is kept. The code ab12-cd34ef loses its hyphen, becomes ten capitals and
  // digits and keeps its token, whereas ABCDEFGH2 has nine characters, so a new code is issued and
  // the token is cleared. Languages reduce to a supported one: de-AT to de, zh_TW to zh-CN, xx to
  // en. Unknown themes and accents are left alone, unlike an unknown closeAction, which falls back
  // to tray.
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
  const Settings base = settled();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeStart fake;
    fake.firewall = c.firewall;
    // Working on plain pairs of key and text lets a row put in text that is no valid value, such
    // as abc for the delay, or leave a key out altogether.
    SettingEntries entries = base.entries();
    for (const auto& [k, v] : c.change) entries[k] = v;
    for (const auto& k : c.removed) entries.erase(k);
    Settings s = Settings::from_entries(entries);
    normalize_custom_relays(s);
    apply_settings_startup_rules(s, dir.path(), fake.services());
    for (const auto& [k, v] : c.expect) EXPECT_EQ(at(s, k), v) << k;
    for (const auto& k : c.absent) EXPECT_FALSE(has(s, k)) << k;
    // One request can cover several keys: the migration row sets both the name and the marker with
    // a single rewrite.
    EXPECT_EQ(fake.rewrites, c.rewrites);
  }
}

TEST(StartupRules, CustomRelays) {
  // A customRelays key that is present decides alone, even when empty: the address in sendRelay is
  // not taken over.
  auto present =
      Settings::from_entries({{"customRelays", ""}, {"sendRelay", "https://a.example/"}});
  normalize_custom_relays(present);
  EXPECT_EQ(at(present, "customRelays"), "");

  auto built = Settings::from_entries({{"sendRelay", "HTTPS://A.example:443\nbad line"},
                                       {"recvRelay", "https://a.example/\r\nhttps://b.example"}});
  normalize_custom_relays(built);
  EXPECT_EQ(at(built, "customRelays"), "https://a.example/\nhttps://b.example/");
  // The source list is only read here, so it keeps its spelling and its bad line.
  EXPECT_EQ(at(built, "sendRelay"), "HTTPS://A.example:443\nbad line");

  // Duplicates are found after normalising: the first two lines differ as text but become the same
  // address, so one remains.
  auto canonical =
      Settings::from_entries({{"customRelays", "HTTPS://A.example:443\nhttps://a.example/\nnope"}});
  normalize_custom_relays(canonical);
  EXPECT_EQ(at(canonical, "customRelays"), "https://a.example/");
}

// Addresses of other kinds in the file are dropped at start, so no later save
// copies them to the children's lists, and none becomes a child's argument.
TEST(StartupRules, JunkRelayAddressesAreNeverKept) {
  // Six lines that must all be refused: four have a scheme other than https, one carries a user
  // and password, and one has a fragment.
  const std::string junk =
      "javascript:alert(1)\nfile:///etc/passwd\nhttps://u:p@r2.example/\n"
      "https://r3.example/#x\nftp://r4.example/\ndata:text/plain,x\n";
  auto s = Settings::from_entries({{"customRelays", junk + "https://r.example"}});
  normalize_custom_relays(s);
  EXPECT_EQ(at(s, "customRelays"), "https://r.example/");
  // Saving copies customRelays into both sendRelay and recvRelay, so whatever the normalising step
  // left in it would spread to both.
  store_settings_page(s, true);
  EXPECT_EQ(at(s, "sendRelay"), "https://r.example/");
  EXPECT_EQ(at(s, "recvRelay"), "https://r.example/");

  auto built = Settings::from_entries({{"sendRelay", junk}, {"recvRelay", "file:///tmp/x"}});
  normalize_custom_relays(built);
  EXPECT_EQ(at(built, "customRelays"), "");

  std::vector<std::string> args;
  // The junk goes in raw: push_relay_args does its own filtering and doesn't rely on an earlier
  // normalize_custom_relays. The one kept address yields two arguments, the flag and then the
  // address.
  push_relay_args(args, false, junk + "https://r.example/");
  EXPECT_EQ(args, (std::vector<std::string>{"--relay-url", "https://r.example/"}));
}

TEST(StartupRules, TrustedKeysRemovedWithTheirFile) {
  TempDir dir;
  // The file and the key are both set up, since the rule has to clear both. The rest of the record
  // is settled, so the single rewrite below comes from this rule.
  write_text(dir / std::string(kTrustedKeysFileName), "key");
  FakeStart fake;
  Settings s = settled();
  s.set_text("trustedAnnouncementKeys", "k1");
  apply_settings_startup_rules(s, dir.path(), fake.services());
  EXPECT_FALSE(has(s, "trustedAnnouncementKeys"));
  EXPECT_FALSE(std::filesystem::exists(dir / std::string(kTrustedKeysFileName)));
  EXPECT_EQ(fake.rewrites, 1);
}

TEST(StartupRules, FavouritesLoadedAndBadOnesSkipped) {
  FakeStart fake;
  TempDir dir;
  Settings s = settled();
  // Only endpoint x survives. The second entry has no endpoint_id, the third a code of nine
  // characters, the fourth a blank alias, and the fifth a number where text is needed. The last
  // entry repeats the endpoint of the first and replaces it, which is why Later is expected and
  // not Laptop.
  const std::string stored = R"([{"code":"ab12-cd34 ef","alias":"  Laptop ","endpoint_id":"x"},)"
                             R"({"code":"ABCDEFGH22","alias":"NoId"},)"
                             R"({"code":"ABCDEFGH2","alias":"Short","endpoint_id":"y"},)"
                             R"({"code":"ABCDEFGH22","alias":"   ","endpoint_id":"z"},)"
                             R"({"code":1234567890,"alias":"Num","endpoint_id":"n"},)"
                             R"({"code":"ZZZZZZZZZZ","alias":"Later","endpoint_id":"x"}])";
  s.set_text("favoriteDevices", stored);
  const auto favorites = apply_settings_startup_rules(s, dir.path(), fake.services());
  ASSERT_EQ(favorites.size(), 1u);
  EXPECT_EQ(favorites.at("x").code, "ZZZZZZZZZZ");
  EXPECT_EQ(favorites.at("x").alias, "Later");
  // Skipping affects the returned map only; the stored text keeps even the rejected entries.
  EXPECT_EQ(at(s, "favoriteDevices"), stored);

  // Text that doesn't parse gives an empty map and no error, and it too stays in the record.
  s.set_text("favoriteDevices", "{not json");
  EXPECT_TRUE(apply_settings_startup_rules(s, dir.path(), fake.services()).empty());
  EXPECT_EQ(at(s, "favoriteDevices"), "{not json");
}

TEST(Favourites, StoredFormIsCompactWithSortedKeys) {
  FavoriteMap m;
  // Inserted before "a" to show that the output is ordered by key. The ticket and the final flag
  // are set here and missing from the expected text, so neither outlives a round trip.
  m["b"] = {"CODE000002", "Two", "b", std::string("ticket"), true};
  m["a"] = {"CODE000001", "One \"q\"", "a", std::nullopt, false};
  EXPECT_EQ(format_favorite_devices(m),
            R"([{"alias":"One \"q\"","code":"CODE000001","endpoint_id":"a"},)"
            R"({"alias":"Two","code":"CODE000002","endpoint_id":"b"}])");
  const auto back = parse_favorite_devices(format_favorite_devices(m));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_FALSE(back.at("b").ticket.has_value());
  // An empty map is stored as an empty JSON list, not as the empty text that a first start leaves.
  EXPECT_EQ(format_favorite_devices({}), "[]");
}

TEST(IdentityCode, AlphabetEncodingAndGeneration) {
  // The values sit on the edges of a 32-letter alphabet: 0 gives A and 31 gives 9, then 32 wraps
  // to 0 and 255 to 31 (255 = 7 * 32 + 31), hence A9A9. The second argument is an upper limit: 10
  // is more than the four bytes can fill, while 2 cuts the result short.
  const uint8_t bytes[] = {0, 31, 32, 255};
  EXPECT_EQ(encode_code_alphabet(bytes, 10), "A9A9");
  EXPECT_EQ(encode_code_alphabet(bytes, 2), "A9");
  for (int i = 0; i < 20; ++i) {
    const auto code = generate_identity_code();
    EXPECT_TRUE(is_identity_code(code)) << code;
    EXPECT_EQ(code.find_first_of("IO01"), std::string::npos) << code;
  }
  // Ten characters long but lowercase, so it is refused. The start-up rule has to capitalise a
  // stored code before this check, or it would replace a usable one.
  EXPECT_FALSE(is_identity_code("abcdefgh23"));
  EXPECT_EQ(new_endpoint_secret_hex().size(), 64u);
}

TEST(DesktopFiles, EmptyFolderStartsWithDefaultsAndWritesSettings) {
  TempDir dir;
  // Only the path is formed; the load has to create the folder before the standard services can
  // write into it.
  const auto app = dir / "KorvaLine";
  const auto files =
      load_desktop_files(app, StartupServices::standard(app, [] { return std::string("Box"); }));
  EXPECT_TRUE(files.history.empty());
  EXPECT_FALSE(files.transfer_logs_enabled);
  EXPECT_TRUE(is_identity_code(at(files.settings, "remoteReceiveCode")));
  EXPECT_EQ(at(files.settings, "deviceName"), "Box");
  // The file on disk carries what the rewrites saw: the code and the secret.
  const auto on_disk = read_ui_settings_file(app);
  // Both values are generated during the load. Were they kept in memory only, the next start would
  // find none and issue new ones.
  EXPECT_EQ(at(on_disk, "remoteReceiveCode"), at(files.settings, "remoteReceiveCode"));
  EXPECT_EQ(at(on_disk, "remoteReceiveSecret"), at(files.settings, "remoteReceiveSecret"));
}

TEST(DesktopFiles, CorruptFolderKeepsWhatCanBeRead) {
  TempDir dir;
  // The first line has no equals sign and the second has an empty key; neither may stop the
  // reading of the valid lines after them, including a key the program doesn't know.
  write_text(dir / std::string(kSettingsFileName),
             "garbage line\n=\nremoteReceiveCode=ABCDE23456\nremoteReceiveSecret=" +
                 std::string(64, 'b') + "\ntransferLogsEnabled=true\nfutureKey=keep\n");
  write_text(dir / std::string(kHistoryFileName), "%%%not history%%%\n\n|||\n");
  FakeStart fake;
  const auto files = load_desktop_files(dir.path(), fake.services());
  EXPECT_EQ(at(files.settings, "remoteReceiveCode"), "ABCDE23456");
  EXPECT_EQ(at(files.settings, "remoteReceiveSecret"), std::string(64, 'b'));
  EXPECT_EQ(at(files.settings, "futureKey"), "keep");
  EXPECT_TRUE(files.transfer_logs_enabled);
  EXPECT_TRUE(files.history.empty());

  // A line that is not UTF-8 costs that line alone.
  write_text(dir / std::string(kSettingsFileName), "remoteReceiveCode=ABCDE23456\n\xc0\n");
  // The byte 0xC0 never occurs in valid UTF-8, so the second line can't be decoded, yet the code
  // before it is still loaded.
  const auto fresh = load_desktop_files(dir.path(), fake.services());
  EXPECT_EQ(at(fresh.settings, "remoteReceiveCode"), "ABCDE23456");
}

}  // namespace
}  // namespace korva::desktop

namespace korva::desktop {
namespace {

TEST(DesktopFiles, AppFolderThatIsAFileStillStartsWithDefaults) {
  TempDir dir;
  // A plain file occupies the folder's path, so no settings can be written below it. The load must
  // still return defaults and leave the file's content alone.
  write_text(dir / "KorvaLine", "not a folder");
  const auto files = load_desktop_files(
      dir / "KorvaLine",
      StartupServices::standard(dir / "KorvaLine", [] { return std::string("Box"); }));
  EXPECT_EQ(at(files.settings, "deviceName"), "Box");
  EXPECT_EQ(read_text(dir / "KorvaLine"), "not a folder");
}

// The page edits the record; a save stores the page's keys and reports the
// follow-ups.
TEST(SettingsSave, PageValuesAndFollowUps) {
  auto s = Settings::from_entries({{"customRelays", "https://r.example/"},
                                   {"allowLanDiscovery", "true"},
                                   {"enhancedDeviceDiscovery", "false"}});
  s.recv_out.set("/r");
  s.tries.set_text("x");  // no number: the page stores the default
  s.close_action.set(CloseAction::exit);
  s.allow_lan_discovery.set(false);
  s.theme.set(Theme::dark);
  s.accent_theme.set(Accent::rose);
  // Arguments are the record, the wanted state and whether a request is running. The result is
  // true only if the switch changes something, here from false to true.
  EXPECT_TRUE(switch_enhanced_discovery(s, true, false));
  // The second argument is the discovery state before the save. The record now says false, so true
  // against false is reported as turned off.
  const auto change = store_settings_page(s, true);
  EXPECT_TRUE(change.discovery_turned_off);
  EXPECT_FALSE(change.discovery_allowed);
  EXPECT_EQ(at(s, "sendRelay"), "https://r.example/");
  EXPECT_EQ(at(s, "recvRelay"), "https://r.example/");
  EXPECT_EQ(at(s, "tries"), "4");
  EXPECT_EQ(at(s, "sendNoRelay"), "false");
  EXPECT_EQ(at(s, "enhancedDeviceDiscovery"), "true");
  EXPECT_FALSE(at(s, "deviceId").empty());

  // Passing on the state returned by the last save makes this one compare false with false, so the
  // follow-up isn't reported twice.
  const auto again = store_settings_page(s, change.discovery_allowed);
  EXPECT_FALSE(again.discovery_turned_off);
  EXPECT_FALSE(switch_enhanced_discovery(s, true, false));
  // While a request runs the switch is locked: the record keeps the rule's value.
  EXPECT_FALSE(switch_enhanced_discovery(s, false, true));
  EXPECT_EQ(at(s, "enhancedDeviceDiscovery"), "true");
}

}  // namespace
}  // namespace korva::desktop
