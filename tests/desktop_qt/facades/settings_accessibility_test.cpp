// What assistive technology can do on the settings page: the About area is
// named but offers no action of its own.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "desktop_qt/qml_scene.hpp"
#include "desktop_qt/quick_items.hpp"

namespace korva::desktop::gui {
namespace {

using test::find_item;

// The interface language is set before the window is built because the accessible name is compared
// as Chinese text.
TEST(SettingsAccessibility, TheAboutAreaHasNoActionOfItsOwn) {
  auto images = std::make_shared<models::ImageStore>();
  facades::MainWindow facade(images.get());
  facade.write_ui_language(QStringLiteral("zh-CN"));
  test::QmlScene scene(images);
  std::unique_ptr<QQuickWindow> window = scene.show_main_window(facade);
  // The page is switched on a window already shown, and the events are run so that the settings
  // items exist before they are looked up.
  facade.write_current_page(QStringLiteral("settings"));
  QCoreApplication::processEvents();

  QQuickItem* about = find_item(window->contentItem(), QStringLiteral("aboutTouch"));
  ASSERT_NE(about, nullptr);
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(about);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::Button);
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("关于 KorvaLine"));
  // A missing action interface passes, since there is then nothing to invoke. Otherwise every
  // offered action is run, so the test judges the effect and not the list: an action may exist as
  // long as none opens the dialog.
  if (QAccessibleActionInterface* actions = iface->actionInterface()) {
    for (const QString& action : actions->actionNames()) actions->doAction(action);
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(facade.about_dialog_visible());
}

}  // namespace
}  // namespace korva::desktop::gui
