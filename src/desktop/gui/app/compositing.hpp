#pragma once

// Whether the window system blends translucent windows. Without a
// compositing manager the transparent margins of a frameless window come out
// black, so such windows draw an opaque frame instead.

#include <xcb/xcb.h>

namespace korva::desktop {

// True while the X server's compositing-manager selection of `screen`
// (_NET_WM_CM_S<screen>) has an owner.
bool compositing_manager_running(xcb_connection_t* connection, int screen);

// The application's window system: asked of the X server under X11; any
// other window system (Wayland, offscreen) composites or draws no windows.
bool window_system_composites();

}  // namespace korva::desktop
