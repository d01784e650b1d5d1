#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <memory>

#include "desktop/gui/app/ui_setup.hpp"
#include "desktop/gui/models/image_store.hpp"
#include "shots.hpp"

namespace korva::desktop::gallery {

inline constexpr const char* kAccents[] = {"orange", "rose",  "teal", "pine",   "mustard",
                                           "coffee", "slate", "bean", "purple", "blue"};

// A shot's window in one look, shown and settled, with the facade it reads.
struct OpenShot {
  std::unique_ptr<QObject> facade;
  std::unique_ptr<QQuickWindow> window;
};

// The engine every shot's window is made in, prepared as the desktop
// prepares its own; it collects the QML warnings.
class ShotEngine {
 public:
  ShotEngine();
  // Throws korva::Error when the window cannot be made.
  OpenShot open(const Shot& shot, const Look& look);
  const QStringList& warnings() const { return warnings_; }

 private:
  std::shared_ptr<models::ImageStore> images_ = std::make_shared<models::ImageStore>();
  QQmlEngine engine_;
  CatalogTranslator translator_;
  QStringList warnings_;
};

// Lets bindings, image loads and the first frame settle.
void settle();

}  // namespace korva::desktop::gallery
