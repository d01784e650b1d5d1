#pragma once

// While the views write the windows, the change signals they cause are the
// state being shown, not the user's input; no handler connected through
// connect_outside_refresh (or Presenter::on) runs inside that.

#include <QMetaMethod>
#include <QObject>
#include <type_traits>
#include <utility>

namespace korva::desktop::gui {

// True while WindowViews::refresh runs on this thread.
bool views_refreshing();

// Marks a refresh of the views on this thread for as long as it lives.
class ViewsRefresh {
 public:
  ViewsRefresh();
  ~ViewsRefresh();
  ViewsRefresh(const ViewsRefresh&) = delete;
  ViewsRefresh& operator=(const ViewsRefresh&) = delete;
};

// Whether `signal` is the change signal of one of `sender`'s properties.
bool is_property_change(const QObject& sender, const QMetaMethod& signal);

namespace detail {
template <class Handler, class... Args>
void call_handler(const Handler& handler, const Args&... args) {
  if constexpr (std::is_invocable_v<const Handler&, const Args&...>) {
    handler(args...);
  } else {
    handler();
  }
}
}  // namespace detail

// Connects `signal` of `sender` to `handler`, which never runs inside a
// refresh of the views: there a property's change signal is the views
// showing the state, and its handler is skipped; any other signal (QML
// answering what the views wrote) reaches its handler from the event loop
// once the refresh is over. Outside a refresh the handler runs at once. The
// connection ends with `scope`.
template <class Sender, class Signal, class Handler, class... Args>
void connect_outside_refresh(Sender* sender, void (Signal::*signal)(Args...), QObject* scope,
                             Handler handler) {
  const bool shows_state = is_property_change(*sender, QMetaMethod::fromSignal(signal));
  QObject::connect(sender, signal, scope,
                   [scope, shows_state, handler = std::move(handler)](Args... args) {
                     if (!views_refreshing()) return detail::call_handler(handler, args...);
                     if (shows_state) return;
                     QMetaObject::invokeMethod(
                         scope, [handler, args...] { detail::call_handler(handler, args...); },
                         Qt::QueuedConnection);
                   });
}

}  // namespace korva::desktop::gui
