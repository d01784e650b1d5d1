// Pasting a clipboard picture: the UI thread only reads it; checking,
// writing the PNG and scaling the thumbnail run in the background, and the
// item joins the send list when that work is done.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "desktop/gui/presenters/main_window_presenters.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop_base/job_harness.hpp"
#include "test_services.hpp"

namespace korva::desktop::gui {
namespace {

namespace fs = std::filesystem;

struct Paste : ::testing::Test {
  test::JobDesk desk{KORVA_FAKE_CHILD_BIN};
  std::shared_ptr<AppState> state{&desk.state, [](AppState*) {}};
  models::ImageStore images;
  facades::MainWindow window{&images};
  std::optional<QImage> clipboard;
  // Background work handed over, not yet run.
  std::vector<std::function<void()>> deferred;

  void SetUp() override {
    MainWindowServices s = test::idle_services();
    s.read_clipboard_image = [this] { return clipboard; };
    s.run_in_background = [this](std::function<void()> work) {
      deferred.push_back(std::move(work));
    };
    wire_main_window_callbacks(window, state, std::move(s));
  }
  // Runs the oldest handed-over work on a thread of its own, then lets the
  // event loop deliver its outcome.
  void finish_one() {
    std::thread worker(deferred.front());
    worker.join();
    deferred.erase(deferred.begin());
    QCoreApplication::processEvents();
  }
  static QImage picture(int w, int h, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    image.fill(Qt::blue);
    return image;
  }
};

TEST_F(Paste, AHugePictureLeavesTheUiThreadAtOnce) {
  clipboard = picture(20000, 20000, QImage::Format_Mono);
  EXPECT_TRUE(window.paste_clipboard_image());
  ASSERT_EQ(deferred.size(), 1u) << "the picture is stored in the background";
  EXPECT_TRUE(desk.state.send_items.empty());
  EXPECT_FALSE(fs::exists(desk.dir / "pending"));
}

TEST_F(Paste, StoredPictureJoinsTheListAndTheLimitCountsPastesUnderWay) {
  EXPECT_FALSE(window.paste_clipboard_image()) << "no picture on the clipboard";
  EXPECT_TRUE(deferred.empty());

  clipboard = picture(3200, 900);
  ASSERT_TRUE(window.paste_clipboard_image());
  finish_one();
  ASSERT_EQ(desk.state.send_items.size(), 1u);
  const SendListItem& item = desk.state.send_items[0];
  EXPECT_EQ(item.kind, ItemKind::Image);
  EXPECT_TRUE(item.program_made);
  EXPECT_EQ(item.path.parent_path(), desk.dir / "pending");
  EXPECT_TRUE(item.path.filename().string().starts_with("clipboard-image-"));
  EXPECT_TRUE(fs::exists(item.path));
  EXPECT_TRUE(item.icon) << "the thumbnail made in the background";
  EXPECT_EQ(status_text(desk.state), "已从剪贴板添加图片");

  // Four more under way reach the limit of five; the sixth is refused at once.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(window.paste_clipboard_image());
  EXPECT_EQ(deferred.size(), 4u);
  EXPECT_TRUE(window.paste_clipboard_image());
  EXPECT_EQ(deferred.size(), 4u);
  EXPECT_EQ(render_message(kSourceLanguage, desk.state.status_message.text), "最多只能添加 5 张剪贴板图片。");
  while (!deferred.empty()) finish_one();
  EXPECT_EQ(desk.state.send_items.size(), 5u);
  // Files and folders in the list do not count.
  SendListItem file;
  file.path = desk.dir / "a.txt";
  desk.state.send_items.push_back(file);
  desk.state.send_items.erase(desk.state.send_items.begin());
  ASSERT_TRUE(window.paste_clipboard_image());
  EXPECT_EQ(deferred.size(), 1u);
}

TEST_F(Paste, AnUnusablePictureEndsInTheNotice) {
  clipboard = QImage();
  ASSERT_TRUE(window.paste_clipboard_image());
  finish_one();
  EXPECT_TRUE(desk.state.send_items.empty());
  EXPECT_EQ(render_message(kSourceLanguage, desk.state.notice), "无法读取剪贴板图片：剪贴板图片尺寸无效");
}

}  // namespace
}  // namespace korva::desktop::gui
