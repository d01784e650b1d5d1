// What users do in the desktop, start to end: each journey starts the real
// desktop (twice where it is about a restart) and checks what it shows and
// what it leaves on disk. The clicking is in journeys/driver/.

#include <gtest/gtest.h>

#include "journeys/desktop_run.hpp"
#include "support/rendezvous_server.hpp"

namespace korva::test {
namespace {

class Journeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_own_network()) GTEST_SKIP() << "no network namespace of our own";
  }
};

TEST_F(Journeys, TheGuideOnceDismissedStaysAwayAfterARestart) {
  Desktop desktop;
  desktop.run("guide-first-start");
  EXPECT_EQ(desktop.settings()["sendQuickGuideDismissed"], "true");
  desktop.run("guide-next-start");
}

TEST_F(Journeys, RefreshingNearbyDevicesStartsASearch) {
  Desktop desktop;
  desktop.run("refresh-nearby");
}

TEST_F(Journeys, PastedPicturesJoinTheSendListByKeysAndByMenu) {
  Desktop desktop;
  desktop.run("paste-pictures");
  size_t stored = 0;
  for (const auto& entry : std::filesystem::directory_iterator(desktop.data_dir() / "pending")) {
    stored += entry.path().extension() == ".png" ? 1 : 0;
  }
  EXPECT_EQ(stored, 2u);
}

TEST_F(Journeys, EachThumbnailOfAMixedListPreviewsItsOwnPicture) {
  Desktop desktop;
  test::write_text_file(desktop.home() / "Documents" / "report.txt", "quarterly");
  desktop.run("preview-mixed-list");
}

TEST_F(Journeys, DroppedFilesAreListed) {
  Desktop desktop;
  test::write_text_file(desktop.home() / "Documents" / "report.txt", "quarterly");
  test::write_text_file(desktop.home() / "Documents" / "notes.md", "# notes");
  desktop.run("drop-files");
}

TEST_F(Journeys, FilesAndAFolderArePickedWithTheButtons) {
  Desktop desktop;
  test::write_text_file(desktop.home() / "Documents" / "report.txt", "quarterly");
  test::write_text_file(desktop.home() / "Documents" / "notes.md", "# notes");
  test::write_text_file(desktop.home() / "Pictures" / "beach.jpg", "not really a picture");
  desktop.run("add-by-picker");
}

// The table of settings is in the driver: each is changed on the page,
// saved at once, and shown again after the restart.
TEST_F(Journeys, EverySettingChangedOnThePageSurvivesARestart) {
  Desktop desktop;
  std::filesystem::create_directories(desktop.home() / "Inbox");
  desktop.run("settings-change-each");
  desktop.run("settings-after-restart");
}

// Two desktops on the test's own network, each in its own home.
struct TwoDesks {
  Desktop sender;
  Desktop receiver;
  TwoDesks() {
    write_text_file(sender.home() / "Documents" / "report.txt", "quarterly");
    std::filesystem::create_directories(receiver.home() / "Inbox");
    sender.write_settings({{"deviceName", "Sender Desk"}, {"language", "zh-CN"}});
    receiver.write_settings({{"deviceName", "Receiver Desk"},
                             {"language", "zh-CN"},
                             {"recvOut", (receiver.home() / "Inbox").string()}});
  }
  void run(const std::string& send_journey, const std::string& receive_journey) {
    receiver.start(receive_journey);
    sender.start(send_journey);
    sender.finish(150s);
    receiver.finish(150s);
  }
};

TEST_F(Journeys, AFileSentToANearbyDeviceIsAcceptedAndArrives) {
  TwoDesks desks;
  desks.run("send-to-nearby", "accept-request");
  EXPECT_EQ(read_file(desks.receiver.home() / "Inbox" / "report.txt"), "quarterly");
}

TEST_F(Journeys, ADeclinedRequestLeavesNothingBehind) {
  TwoDesks desks;
  desks.run("send-to-nearby-declined", "decline-request");
  EXPECT_FALSE(std::filesystem::exists(desks.receiver.home() / "Inbox" / "report.txt"));
}

TEST_F(Journeys, APairingCodeReceiveCanBeCancelled) {
  RendezvousServer rendezvous;
  Desktop desktop;
  desktop.write_settings({{"language", "zh-CN"},
                          {"recvRendezvous", rendezvous.base_url()},
                          {"sendRendezvous", rendezvous.base_url()}});
  desktop.run("pairing-receive-cancel");
}

}  // namespace
}  // namespace korva::test
