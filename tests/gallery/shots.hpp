#pragma once

#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QObject;

class QQuickWindow;

namespace korva::desktop::facades {
class MainWindow;
}
namespace korva::desktop::models {
class ImageStore;
}

namespace korva::desktop::gallery {

// One picture's look: language, theme key and accent key.
struct Look {
  QString language;
  QString theme;
  QString accent;
  // A Chinese source text in this look's language, as the desktop writes it.
  QString tr(const char* source) const;
};

// Which looks a shot is taken in.
enum class Looks {
  one,                   // light, zh-CN
  themes,                // light and dark, zh-CN
  languages_and_themes,  // light and dark in zh-CN, en and ja
  accents,               // every accent, light and dark, zh-CN
};

// One entry of the gallery: a window (a path in the UI module, or a
// qrc:/gallery/ sheet taking the main window facade) with a fixture state.
struct Shot {
  QString name;
  QString window;
  QSize size;
  Looks looks = Looks::themes;
  // Fills the facade (after the look's language, theme and accent are set).
  std::function<void(facades::MainWindow&, const Look&)> fill;
  // Runs once the window is shown, before the picture is taken.
  std::function<void(QQuickWindow&)> after_show;
  // For a window with a facade of its own: makes and fills it, in place of
  // the main window facade (then `fill` is not called).
  std::function<std::unique_ptr<QObject>(models::ImageStore*, const Look&)> window_facade;
};

const std::vector<Shot>& all_shots();

}  // namespace korva::desktop::gallery
