#pragma once

// The send page: the typed text, the send list (files, folders, pasted
// pictures), the first-use guide and the send-now bar.
// What the area shows is written by SendPageView (main_window_views.hpp).

#include <cstddef>

#include "desktop/gui/presenters/presenter.hpp"

namespace korva::desktop::gui {

class ShellPresenter;
struct PastedImage;

class SendPagePresenter : public Presenter {
 public:
  SendPagePresenter(PresenterContext& context, QObject& scope, ShellPresenter& shell);
  // The window may outlive the presenters: its paste handler calls in here.
  ~SendPagePresenter();

  void send_text_changed(const QString& text);
  void dismiss_quick_guide();
  void choose_files();
  void choose_folder();
  // True when the clipboard held a picture (the text field then pastes
  // nothing).
  bool paste_clipboard_image();
  void remove_send_item(int index);
  void clear_send_items();
  void preview_send_image(int position);
  void send_now();

 private:
  // A pasted picture stored off the UI thread joins the send list.
  void pasted(const PastedImage& image);

  ShellPresenter& shell_;
  // Pasted pictures still being stored; they count against the limit.
  size_t pastes_in_flight_ = 0;
};

}  // namespace korva::desktop::gui
