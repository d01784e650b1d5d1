#include "desktop/gui/presenters/close_request.hpp"

#include <QCloseEvent>
#include <QWindow>
#include <utility>

namespace korva::desktop {

namespace {

class CloseFilter final : public QObject {
 public:
  CloseFilter(QObject* parent, std::function<bool()> handler)
      : QObject(parent), handler_(std::move(handler)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close) return false;
    // Answered here: the window is hidden, never destroyed, so it can be
    // shown again.
    event->ignore();
    if (handler_()) {
      if (auto* window = qobject_cast<QWindow*>(watched)) window->hide();
    }
    return true;
  }

 private:
  std::function<bool()> handler_;
};

}  // namespace

void on_close_request(QWindow& window, QObject& owner, std::function<bool()> handler) {
  window.installEventFilter(new CloseFilter(&owner, std::move(handler)));
}

}  // namespace korva::desktop
