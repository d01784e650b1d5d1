/*
 * Connects the main window's signals to handlers that change the application state, write to the
 * window or call the desktop services. The handlers do their work inside ctx_.run, which hands
 * them the window and the state, while open_preview gets the window from its caller. The preview's
 * list of paths is kept here, but its position, picture and current path live in the window. So
 * open_preview fills the list before show_preview writes the window, and later stepping, copying
 * and saving read those window values back.
 */
#include "desktop/gui/presenters/shell_presenter.hpp"

#include <filesystem>

#include "core/utf8.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop::gui {

using facades::MainWindow;

ShellPresenter::ShellPresenter(PresenterContext& context, QObject& scope)
    : Presenter(context, scope) {
  on(&MainWindow::navigate, [this](const QString& page) { navigate(page); });
  on(&MainWindow::open_transfer_tasks, [this] { open_transfer_tasks(); });
  on(&MainWindow::close_notice, [this] { close_notice(); });
  // A dialog both the desktop and the window open and close: the state
  // follows the window, so the next refresh keeps what the window did.
  on(&MainWindow::identity_cleared_dialog_visibleChanged,
     [this] { identity_cleared_dialog_closed(); });
  on(&MainWindow::copy_text, [this](const QString& text) { copy_text(text); });
  on(&MainWindow::open_path, [this](const QString& path) { open_path(path); });
  on(&MainWindow::show_in_folder, [this](const QString& path) { show_in_folder(path); });
  on(&MainWindow::show_preview_image, [this](int step) { show_preview_image(step); });
  on(&MainWindow::copy_preview_image, [this] { copy_preview_image(); });
  on(&MainWindow::save_preview_image, [this] { save_preview_image(); });
}

void ShellPresenter::navigate(const QString& page) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    s.selected_page = utf8(page);
    // Opening another page puts the settings view state back to 0; navigating to settings leaves
    // it as it is.
    if (page != QStringLiteral("settings")) w.write_settings_view_state(0);
  });
}

void ShellPresenter::open_transfer_tasks() {
  ctx_.run([&](MainWindow&, AppState&) { ctx_.show_tasks(); }, false);
}

void ShellPresenter::close_notice() {
  ctx_.run([&](MainWindow&, AppState& s) {
    s.notice = {};
    s.receive_error = {};
  });
}

void ShellPresenter::identity_cleared_dialog_closed() {
  ctx_.run(
      [&](MainWindow& w, AppState& s) {
        s.identity_cleared_dialog_visible = w.identity_cleared_dialog_visible();
      },
      false);
}

// Failures of the clipboard go to the notice; successes pass on the status
// line.
void ShellPresenter::copy_text(const QString& text) {
  ctx_.run([&](MainWindow&, AppState& s) {
    if (ctx_.services().copy_text(text)) {
      set_status_message(s, ui_message("文本已复制到剪贴板"));
    } else {
      s.notice = ui_message("复制文本失败：{0}", {"clipboard unavailable"});
    }
  });
}

void ShellPresenter::open_path(const QString& path) {
  ctx_.run([&](MainWindow&, AppState&) { ctx_.services().open_path(utf8(path)); });
}

void ShellPresenter::show_in_folder(const QString& path) {
  ctx_.run([&](MainWindow&, AppState& s) {
    // An item moved or deleted since it was recorded: say so rather than
    // open a folder without it.
    const std::string text = utf8(path);
    std::error_code ec;
    // Blank text skips the check and gets no message. With the error code, exists does not throw:
    // a path whose status cannot be read counts as missing.
    if (!trim_unicode_whitespace(text).empty() &&
        !std::filesystem::exists(std::filesystem::path(text), ec)) {
      set_status_message(s, ui_message("找不到该文件或文件夹，可能已被移动或删除：{0}", {text}));
    }
    ctx_.services().reveal_path(text);
  });
}

void ShellPresenter::open_preview(MainWindow& w, std::vector<std::string> paths, size_t index,
                                  std::string_view failure) {
  QImage image;
  // The index is tested first, so an empty list never reaches paths[index]. Loading into a local
  // image lets a failure return before the stored list or the window changes.
  if (index >= paths.size() || !image.load(qt(paths[index]))) {
    set_status_message(ctx_.state(), ui_message(failure));
    return;
  }
  // The list must be stored before show_preview, which takes the title from it. The failure text
  // is copied because a string_view would not keep it alive for later steps.
  preview_paths_ = std::move(paths);
  preview_failure_ = std::string(failure);
  show_preview(w, std::move(image), index);
  w.write_image_preview_count(static_cast<int>(preview_paths_.size()));
  w.write_image_preview_visible(true);
}

// One step back or on, round at both ends.
void ShellPresenter::show_preview_image(int step) {
  ctx_.run(
      [&](MainWindow& w, AppState& s) {
        const int n = static_cast<int>(preview_paths_.size());
        // This also keeps a count of 0 out of the remainder below.
        if (n < 2) return;
        // A negative number has a negative remainder, so n is added and the remainder taken again.
        // With 3 pictures, step -1 from index 0 gives -1, then 2; step 1 from index 2 gives 0,
        // then 3, then 0.
        const auto next = static_cast<size_t>(((w.preview_index() + step) % n + n) % n);
        QImage image;
        if (!image.load(qt(preview_paths_[next]))) {
          set_status_message(s, ui_message(preview_failure_));
          return;
        }
        show_preview(w, std::move(image), next);
      },
      false);
}

void ShellPresenter::show_preview(MainWindow& w, QImage image, size_t index) {
  w.write_preview_image(image);
  // The title is the picture's path, which save_preview_image reads back as its source.
  w.write_preview_title(qt(preview_paths_[index]));
  w.write_preview_index(static_cast<int>(index));
}

void ShellPresenter::copy_preview_image() {
  ctx_.run([&](MainWindow& w, AppState& s) {
    if (ctx_.services().copy_image(w.preview_image())) {
      set_status_message(s, ui_message("图片已复制到剪贴板。"));
    } else {
      s.notice = ui_message("复制图片失败：{0}", {"clipboard unavailable"});
    }
  });
}

// The file is copied as it is: the picture keeps its format and quality.
void ShellPresenter::save_preview_image() {
  ctx_.run([&](MainWindow& w, AppState& s) {
    const std::filesystem::path source(utf8(w.preview_title()));
    std::error_code ec;
    if (source.empty() || !std::filesystem::exists(source, ec)) return;
    const std::string suggested = source.has_filename() ? path_to_utf8(source.filename())
                                                        : std::string("clipboard-image.png");
    const auto target = ctx_.services().pick_save_file(tr_ui(s, "保存剪贴板图片"), qt(suggested),
                                                       tr_ui(s, "PNG 图片"));
    if (!target) return;
    // An existing target is replaced. A failure lands in ec instead of being thrown, and a
    // successful copy clears it.
    std::filesystem::copy_file(source, *target, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
      s.notice = ui_message("保存图片失败：{0}", {ec.message()});
    } else {
      set_status_message(s, ui_message("图片已保存到所选文件。"));
    }
  });
}

}  // namespace korva::desktop::gui
