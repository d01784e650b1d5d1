#pragma once

// The history page: filter and search, managing and deleting entries, their
// details, retrying a transfer and previewing an entry's pictures.
// What the area shows is written by HistoryView (main_window_views.hpp).

#include "desktop/gui/presenters/presenter.hpp"

namespace korva::desktop::gui {

class ShellPresenter;

class HistoryPresenter : public Presenter {
 public:
  HistoryPresenter(PresenterContext& context, QObject& scope, ShellPresenter& shell);

  void set_history_filter(const QString& key);
  void set_history_search(const QString& text);
  void select_all_history();
  void clear_history_selection();
  void end_history_selection();
  void toggle_history_selection(const QString& id);
  void toggle_history_details(const QString& id);
  void request_delete_selected_history();
  void request_clear_history();
  void confirm_history_delete();
  void cancel_history_delete();
  void retry_transfer(const QString& id);
  void preview_history_image(const QString& path);

 private:
  ShellPresenter& shell_;
};

}  // namespace korva::desktop::gui
