/*
 * Runs one refresh of the window views over a shared context, and lets other code on the same
 * thread ask whether a refresh is under way. The context begins with the new state before any view
 * reads it, and queued file facts are sent after the last view has run.
 */
#include "desktop/gui/presenters/window_views.hpp"

#include "desktop/gui/presenters/refresh_guard.hpp"

namespace korva::desktop::gui {

namespace {
// A depth rather than a flag: when refreshes nest, the inner one's end does not report the outer
// one as finished.
thread_local int views_refresh_depth = 0;
}  // namespace

bool views_refreshing() { return views_refresh_depth > 0; }
ViewsRefresh::ViewsRefresh() { ++views_refresh_depth; }
ViewsRefresh::~ViewsRefresh() { --views_refresh_depth; }

WindowViews::WindowViews(refresh::ImageSource& images, bool facts_worker)
    : context_(images, facts_worker), history_(context_) {}

RequestWindowAction WindowViews::refresh(const AppState& state, facades::MainWindow& main,
                                         const SecondaryWindows& w) {
  const ViewsRefresh refreshing;
  context_.begin(state);
  shell_.refresh(state, context_, main);
  settings_.refresh(state, context_, main);
  device_panel_.refresh(state, context_, main);
  send_page_.refresh(state, context_, main, device_panel_);
  receive_page_.refresh(state, context_, main);
  history_.refresh(state, context_, main);
  if (w.tasks != nullptr) tasks_.refresh(state, context_, main, *w.tasks, w.tasks_visible);
  if (w.quit != nullptr) quit_.refresh(main, *w.quit);
  const RequestWindowAction action =
      w.request != nullptr ? request_.refresh(context_, main, *w.request, w.request_visible)
                           : RequestWindowAction::none;
  context_.file_facts().send_queued();
  return action;
}

}  // namespace korva::desktop::gui
