// What each child the desktop starts is given of the settings that name
// places: the rendezvous address and the receive folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/jobs/job_start.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop_base/desktop_temp_dir.hpp"

namespace korva::desktop {
namespace {

std::optional<std::string> value_of_flag(const std::vector<std::string>& args,
                                         std::string_view flag) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return std::nullopt;
}

struct ChildArgs : ::testing::Test {
  AppState state;
  SendListItem item;
  ChildArgs() {
    state.app_data_dir = "/data/KorvaLine";
    state.settings.recv_out.set_text("/home/u/in");
    item.path = "/home/u/a.txt";
  }
  struct Child {
    const char* name;
    std::vector<std::string> args;
    bool sends;
  };
  std::vector<Child> children() {
    return {
        {"send to a nearby device", send_child_args(state, SendRoute{"kv1.t", "", ""}, {item}),
         true},
        {"send to a favourite",
         send_child_args(state, SendRoute{std::nullopt, "FAVCODE234", std::string(64, 'f')},
                         {item}),
         true},
        {"send pairing", host_child_args(state), true},
        {"code receive", recv_child_args(state), false},
        {"receive service", lan_recv_child_args(state), false},
        {"receive service as it would start now", receive_service_launch(state).args, false},
    };
  }
};

// Every child is pointed at the rendezvous service the user set for its
// direction (the favourite check uses the send setting): trimmed, and none
// when blank.
TEST_F(ChildArgs, EveryChildTakesTheRendezvousSettingOfItsDirection) {
  state.settings.send_rendezvous.set_text("  http://127.0.0.1:3392/ ");
  state.settings.recv_rendezvous.set_text("\thttp://127.0.0.2:3393/\u3000");
  for (const Child& c : children()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value_of_flag(c.args, "--rendezvous-url"),
              c.sends ? "http://127.0.0.1:3392/" : "http://127.0.0.2:3393/");
  }
  state.settings.send_rendezvous.set_text(" \u3000 ");
  state.settings.recv_rendezvous.set_text("");
  for (const Child& c : children()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value_of_flag(c.args, "--rendezvous-url"), std::nullopt);
  }
}

// A relative receive folder lies in the app data folder, where the children
// run, for the receiving children and the desktop's entries alike; any
// other folder is passed as stored.
TEST_F(ChildArgs, AReceiveFolderIsFoundInOnePlaceByChildrenAndDesktop) {
  const std::pair<const char*, const char*> cases[] = {
      {"incoming/rel", "/data/KorvaLine/incoming/rel"},
      {"/home/u/in", "/home/u/in"},
      {" /home/u/spaced ", "/data/KorvaLine/ /home/u/spaced "},
      {"   ", "   "},
  };
  for (const auto& [stored, used] : cases) {
    SCOPED_TRACE(stored);
    state.settings.recv_out.set_text(stored);
    for (const Child& c : children()) {
      SCOPED_TRACE(c.name);
      if (c.sends) continue;
      EXPECT_EQ(value_of_flag(c.args, "--out"), used);
    }
    EXPECT_EQ(entry_context(state).receive_folder, used);
  }
}

// The settings page finds a relative receive folder where the children do:
// it is stored only when that folder takes files, and "Open" opens that
// folder, or says it is missing, and never makes one anywhere.
TEST(ReceiveFolderPage, ARelativeFolderIsCheckedAndOpenedInTheAppDataFolder) {
  const test::TempDir data;
  AppState state;
  state.app_data_dir = data.path();
  state.settings.language.set_text("zh-CN");
  state.settings.recv_out.set_text((data / "first").string());
  // Unique also in the working folder, which must stay untouched.
  const std::string relative = "korva-rel-" + std::to_string(::getpid()) + "/in";
  const std::filesystem::path inside = data / relative;
  std::vector<std::string> opened;
  const auto open = [&](const std::string& folder) { opened.push_back(folder); };

  open_receive_folder(state, relative, open);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(state.notice.source, "接收目录不存在：{0}");
  EXPECT_EQ(state.notice.args, std::vector<std::string>{inside.string()});
  EXPECT_FALSE(set_receive_folder(state, relative));
  EXPECT_FALSE(std::filesystem::exists(inside));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / relative));

  std::filesystem::create_directories(inside);
  state.notice = {};
  open_receive_folder(state, relative, open);
  EXPECT_EQ(opened, std::vector<std::string>{inside.string()});
  EXPECT_TRUE(state.notice.source.empty());
  EXPECT_TRUE(set_receive_folder(state, relative));
  EXPECT_EQ(state.settings.recv_out.get(), relative);

  test::write_text(data / "a-file", "x");
  open_receive_folder(state, "a-file", open);
  EXPECT_EQ(state.notice.source, "接收目录不是文件夹：{0}");
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace korva::desktop
