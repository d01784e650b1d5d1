/*
 * Checks how user folders are found: first the parser for one entry of user-dirs.dirs, then the
 * lookups that combine that file with environment variables and defaults under HOME.
 */
#include "platform/user_dirs.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace korva::platform {
namespace {

namespace fs = std::filesystem;

TEST(UserDirs, ParseEntry) {
  const fs::path home = "/home/u";
  // A value counts only if it is quoted and is absolute or starts with $HOME as a whole path part,
  // so $HOMEx is refused. The key must match in full, and a backslash escapes a quote inside the
  // value.
  struct Case {
    const char* text;
    std::optional<fs::path> expected;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("/home/u/Downloads")},
      {"# c\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", fs::path("/home/u/Téléchargements")},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"", fs::path("/srv/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", fs::path("/home/u")},
      {"XDG_DOWNLOAD_DIR=\"relative\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/x", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"$HOME/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEx/y\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My\\\"Files\"", fs::path("/home/u/My\"Files")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_user_dirs_entry(c.text, "XDG_DOWNLOAD_DIR", home), c.expected) << c.text;
  }
}

TEST(UserDirs, FoldersFromEnvironment) {
  test::ScratchDir home;
  test::ScopedEnv env;
  // Both XDG variables are cleared because values inherited from the test's caller would override
  // the defaults under HOME.
  env.set("HOME", home.path().string()).unset("XDG_DATA_HOME").unset("XDG_CONFIG_HOME");
  EXPECT_EQ(local_app_data_dir(), home / ".local" / "share");
  EXPECT_EQ(downloads_dir(), home / "Downloads");
  home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  EXPECT_EQ(downloads_dir(), home / "Incoming");
  env.set("XDG_DATA_HOME", "/data").set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(local_app_data_dir(), fs::path("/data"));
  // With HOME unset and XDG_CONFIG_HOME relative, no downloads folder can be derived.
  env.unset("HOME");
  EXPECT_FALSE(downloads_dir());
}

}  // namespace
}  // namespace korva::platform
