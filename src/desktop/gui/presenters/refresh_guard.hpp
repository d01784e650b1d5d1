#pragma once

// While the views write the windows, the change signals they cause are the
// state being shown, not the user's input; no presenter handler runs inside
// that (Presenter::on).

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

}  // namespace korva::desktop::gui
