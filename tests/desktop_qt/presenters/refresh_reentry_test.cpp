// A presenter's handlers and a refresh of the views: what the views write is
// the state being shown, so no handler runs inside the refresh; a signal that
// QML sends in answer reaches its handler once the refresh is over.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <vector>

#include "desktop/base/state/app_state.hpp"
#include "desktop/gui/presenters/presenter.hpp"
#include "desktop_qt/presenters/test_services.hpp"
#include "desktop_qt/refresh/refreshed_windows.hpp"

namespace korva::desktop::gui {
namespace {

using facades::MainWindow;

// Records what reaches its handlers.
class ProbePresenter : public Presenter {
 public:
  ProbePresenter(PresenterContext& context, QObject& scope) : Presenter(context, scope) {
    on(&MainWindow::enhanced_device_discoveryChanged, [this] { ++switch_changes; });
    on(&MainWindow::copy_text, [this](const QString& text) { copied.push_back(text); });
  }

  int switch_changes = 0;
  std::vector<QString> copied;
};

TEST(PresenterHandlers, NoneRunsInsideARefreshOfTheViews) {
  test::RefreshedWindows w;
  auto state = std::make_shared<AppState>();
  QObject scope;
  PresenterContext context(w.main, state, test::idle_services());
  ProbePresenter probe(context, scope);

  // The user moves the switch: its handler runs at once.
  w.main.write_enhanced_device_discovery(true);
  EXPECT_EQ(probe.switch_changes, 1);

  // The settings view shows the record: the switch moves, no handler runs.
  state->settings.enhanced_device_discovery.set(false);
  w.refresh(*state);
  EXPECT_FALSE(w.main.enhanced_device_discovery());
  EXPECT_EQ(probe.switch_changes, 1);

  // The window answers the view's write with a callback: it waits for the
  // refresh to end, then runs once.
  QObject::connect(&w.main, &MainWindow::enhanced_device_discoveryChanged, &scope,
                   [&] { Q_EMIT w.main.copy_text(QStringLiteral("shown")); });
  state->settings.enhanced_device_discovery.set(true);
  w.refresh(*state);
  EXPECT_TRUE(w.main.enhanced_device_discovery());
  EXPECT_TRUE(probe.copied.empty());
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(probe.copied, std::vector<QString>{QStringLiteral("shown")});
  EXPECT_EQ(probe.switch_changes, 1);
}

}  // namespace
}  // namespace korva::desktop::gui
