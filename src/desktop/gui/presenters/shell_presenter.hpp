#pragma once

// The main window's shell: navigation, the notice, the tasks button, the
// image preview the pages open, and what any page asks of the desktop around
// it (copying a text, opening or revealing a path).
// What the area shows is written by ShellView (main_window_views.hpp).

#include <QImage>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/gui/presenters/presenter.hpp"

namespace korva::desktop::gui {

class ShellPresenter : public Presenter {
 public:
  ShellPresenter(PresenterContext& context, QObject& scope);

  void navigate(const QString& page);
  void open_transfer_tasks();
  void close_notice();
  void identity_cleared_dialog_closed();
  void copy_text(const QString& text);
  void open_path(const QString& path);
  void show_in_folder(const QString& path);

  // Opens the preview on `paths[index]`; the previous and next actions then
  // step through `paths`. An image that cannot be read reports `failure`
  // and leaves the preview as it was.
  void open_preview(facades::MainWindow& w, std::vector<std::string> paths, size_t index,
                    std::string_view failure);
  void show_preview_image(int step);
  void copy_preview_image();
  void save_preview_image();

 private:
  void show_preview(facades::MainWindow& w, QImage image, size_t index);

  // The images the preview steps through, and what it says when one of
  // them cannot be read.
  std::vector<std::string> preview_paths_;
  std::string preview_failure_;
};

}  // namespace korva::desktop::gui
