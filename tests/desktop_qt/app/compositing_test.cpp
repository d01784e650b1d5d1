// Whether a compositing manager runs, asked of a real X server: none at
// first, one once a client owns the compositing-manager selection.

#include "desktop/gui/app/compositing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/xvfb.hpp"

using namespace korva::desktop;

namespace {

TEST(Compositing, TheSelectionOwnerTellsWhetherAManagerRuns) {
  korva::test::Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "no Xvfb";
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  EXPECT_FALSE(compositing_manager_running(c, 0));

  // What a compositing manager does when it starts.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
  ASSERT_NE(atom, nullptr);
  const xcb_window_t owner = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(c, owner, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  EXPECT_TRUE(compositing_manager_running(c, 0));
  // Another screen's selection stays without an owner.
  EXPECT_FALSE(compositing_manager_running(c, 1));
  xcb_disconnect(c);
}

}  // namespace
