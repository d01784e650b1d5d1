/*
 * Finds out whether a compositing manager runs by asking the X server who owns the selection named
 * for that screen. A missing connection or failed reply counts as yes; only a definite "no owner"
 * gives false.
 */
#include "desktop/gui/app/compositing.hpp"

#include <QGuiApplication>
#include <cstdlib>
#include <string>

namespace korva::desktop {

bool compositing_manager_running(xcb_connection_t* connection, int screen) {
  if (connection == nullptr || xcb_connection_has_error(connection)) return true;
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  // The 1 means only-if-exists, so the query never creates the atom itself.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  if (atom == nullptr) return true;
  // An atom nobody ever made cannot have an owner.
  const xcb_atom_t selection = atom->atom;
  // xcb replies are the caller's to free, so the value is copied out first.
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection), nullptr);
  if (owner == nullptr) return true;
  const bool owned = owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

bool window_system_composites() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // Null on other platforms such as Wayland, or before the application object exists.
  if (x11 == nullptr) return true;
  return compositing_manager_running(x11->connection(), 0);
}

}  // namespace korva::desktop
