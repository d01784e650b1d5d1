/*
 * Handles the send page: it edits the send list in the shared state, stores pasted pictures and
 * starts the send. Handlers do their work inside ctx_.run, which hands them the window and the
 * state. A paste takes two steps: paste_clipboard_image() reads the picture and starts a
 * background job, and pasted() later adds the stored file to the list on the application's thread.
 * pastes_in_flight_ links the two, so that quick pastes cannot pass the limit while earlier ones
 * are still being stored.
 */
#include "desktop/gui/presenters/send_page_presenter.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "core/utf8.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/refresh/image_rules.hpp"
#include "desktop/base/send/attachments.hpp"
#include "desktop/base/settings/settings_save.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/base/util/unique_id.hpp"
#include "desktop/gui/models/row_convert.hpp"
#include "desktop/gui/presenters/shell_presenter.hpp"
#include "desktop/gui/refresh/clipboard_images.hpp"

namespace korva::desktop::gui {

namespace {

using facades::MainWindow;

// Removes the file behind an entry only when the program wrote it; files and folders the user
// picked stay on disk. The error_code overload does not throw, and a failed removal is ignored, so
// the entry can still leave the list.
void delete_program_made(const SendListItem& item) {
  if (!item.program_made) return;
  std::error_code ec;
  std::filesystem::remove(item.path, ec);
}

// The clipboard images of the send list, in list order.
std::vector<const SendListItem*> clipboard_images(const AppState& s) {
  std::vector<const SendListItem*> out;
  for (const auto& item : s.send_items) {
    // The result points into send_items, so it is valid only until that list is next changed.
    if (item.kind == ItemKind::Image) out.push_back(&item);
  }
  return out;
}

// How a picture stored in the background finds the presenter again: only
// while the window that owns it lives.
struct PasteReturn {
  QPointer<QObject> scope;
  SendPagePresenter* presenter;
};

}  // namespace

SendPagePresenter::SendPagePresenter(PresenterContext& context, QObject& scope,
                                     ShellPresenter& shell)
    : Presenter(context, scope), shell_(shell) {
  on(&MainWindow::send_text_changed, [this](const QString& text) { send_text_changed(text); });
  on(&MainWindow::dismiss_quick_guide, [this] { dismiss_quick_guide(); });
  on(&MainWindow::choose_files, [this] { choose_files(); });
  on(&MainWindow::choose_folder, [this] { choose_folder(); });
  // Paste is a handler and not a signal because the text field needs the returned bool at once.
  // The window must already exist here, as the pointer is used without a test.
  ctx_.window()->set_paste_clipboard_image_handler([this] { return paste_clipboard_image(); });
  on(&MainWindow::remove_send_item, [this](int index) { remove_send_item(index); });
  on(&MainWindow::clear_send_items, [this] { clear_send_items(); });
  on(&MainWindow::preview_send_image, [this](int position) { preview_send_image(position); });
  on(&MainWindow::send_now, [this] { send_now(); });
}

SendPagePresenter::~SendPagePresenter() {
  // The handler captures this and is not a connection that ends with the scope, so it has to be
  // taken out by hand. The window may already be gone, hence the test.
  if (MainWindow* window = ctx_.window()) window->set_paste_clipboard_image_handler(nullptr);
}

void SendPagePresenter::send_text_changed(const QString& text) {
  ctx_.run(
      [&](MainWindow& w, AppState&) { w.write_send_text_bytes(facades::utf8_size(text)); },
      false);
}

void SendPagePresenter::dismiss_quick_guide() {
  ctx_.run(
      [&](MainWindow& w, AppState& s) {
        // The setting records the dismissal and the next line updates the window directly, so the
        // guide does not depend on a view to pass the new value on.
        set_setting(s, &Settings::send_quick_guide_dismissed, true);
        w.write_quick_guide_dismissed(true);
      },
      false);
}

void SendPagePresenter::choose_files() {
  ctx_.run([&](MainWindow&, AppState& s) {
    for (const auto& path : ctx_.services().pick_files(tr_ui(s, "选择要发送的文件"))) {
      (void)build_attachment_row(s, path, ItemKind::File, false);
    }
  });
}

void SendPagePresenter::choose_folder() {
  ctx_.run([&](MainWindow&, AppState& s) {
    const auto folder = ctx_.services().pick_folder(tr_ui(s, "选择要发送的文件夹"), QString());
    // A cancelled dialog gives no folder and leaves the list as it was.
    if (!folder) return;
    // The scan starts only when adding the row returned one. It takes the entry's id along with
    // the path, since the path alone does not say which list entry it belongs to.
    if (auto scan = build_attachment_row(s, *folder, ItemKind::Folder, false)) {
      start_folder_scan(s.ui_event_queue, {{path_to_utf8(scan->path), scan->entry_id}});
    }
  });
}

// The picture is read here; checking, the PNG and the thumbnail take long
// for a big one and run in the background.
bool SendPagePresenter::paste_clipboard_image() {
  // Stays false when the clipboard has no picture, and the text field then pastes as usual. It is
  // true even when the limit refuses the picture, because the paste was still a picture and not
  // text.
  bool handled = false;
  ctx_.run(
      [&](MainWindow&, AppState& s) {
        std::optional<QImage> image = ctx_.services().read_clipboard_image();
        if (!image) return;
        handled = true;
        // Pictures still being stored count as if listed. With the limit of 5 that the message
        // names, 3 listed and 2 in flight already make 5, so another paste is refused.
        size_t listed = pastes_in_flight_;
        for (const auto& item : s.send_items) listed += item.kind == ItemKind::Image ? 1 : 0;
        if (listed >= refresh::kMaxClipboardImages) {
          set_status_message(s, ui_message("最多只能添加 5 张剪贴板图片。"));
          return;
        }
        // Counted only after the checks above, because just pasted() takes it back; a refused
        // paste that had been counted would use up a place for good.
        ++pastes_in_flight_;
        // The job gets its own copies of the folder, time stamp and unique id, so the worker
        // thread never reads AppState, which belongs to the UI thread.
        const PasteReturn back{&scope_, this};
        auto store = [back, image = std::move(*image), dir = s.app_data_dir,
                      stamp = file_timestamp(), unique = new_unique_id()] {
          auto stored =
              std::make_shared<PastedImage>(store_clipboard_image(image, 0, dir, stamp, unique));
          // The call is queued to the application object because the scope may be gone when the
          // worker finishes. The scope is tested inside the queued call, on the application's
          // thread, and not on the worker.
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [back, stored] {
                if (back.scope) back.presenter->pasted(*stored);
              },
              Qt::QueuedConnection);
        };
        ctx_.services().run_in_background(std::move(store));
      },
      false);
  return handled;
}

void SendPagePresenter::pasted(const PastedImage& p) {
  // The place is given back first, so that every outcome below releases it, a failed store
  // included. The test keeps the unsigned counter from wrapping below zero.
  if (pastes_in_flight_ > 0) --pastes_in_flight_;
  ctx_.run([&](MainWindow&, AppState& s) {
    if (p.error) {
      s.notice = *p.error;
      return;
    }
    // The limit is checked again because the list may have changed while the picture was being
    // stored. Only listed images count now: with 4 listed this one becomes the fifth, with 5 it is
    // refused and its file deleted, as no entry would refer to it.
    size_t listed = 0;
    for (const auto& item : s.send_items) listed += item.kind == ItemKind::Image ? 1 : 0;
    if (listed >= refresh::kMaxClipboardImages) {
      std::error_code ec;
      std::filesystem::remove(p.path, ec);
      set_status_message(s, ui_message("最多只能添加 5 张剪贴板图片。"));
      return;
    }
    (void)build_attachment_row(s, p.path, ItemKind::Image, true);
    // The result of adding the row is ignored, so the last entry's path tells whether it is this
    // picture. Without the test the thumbnail could land on another entry.
    if (!s.send_items.empty() && s.send_items.back().path == p.path) {
      s.send_items.back().icon = models::make_row_image(p.thumbnail);
    }
    s.status = ui_message("已从剪贴板添加图片");
  });
}

void SendPagePresenter::remove_send_item(int index) {
  ctx_.run([&](MainWindow&, AppState& s) {
    // An index outside the list, such as -1 or one equal to its size, is ignored; the window may
    // send one that no longer fits the list.
    if (index < 0 || static_cast<size_t>(index) >= s.send_items.size()) return;
    // The file goes before the entry, because erasing the entry destroys the path it is found by.
    delete_program_made(s.send_items[static_cast<size_t>(index)]);
    s.send_items.erase(s.send_items.begin() + index);
  });
}

void SendPagePresenter::clear_send_items() {
  ctx_.run([&](MainWindow&, AppState& s) {
    for (const auto& item : s.send_items) {
      if (item.kind == ItemKind::Image) delete_program_made(item);
    }
    s.send_items.clear();
  });
}

// The strip passes the image's position in the whole send list; the preview
// counts and steps through the images only.
void SendPagePresenter::preview_send_image(int position) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    if (position < 0 || static_cast<size_t>(position) >= s.send_items.size()) return;
    const SendListItem& chosen = s.send_items[static_cast<size_t>(position)];
    if (chosen.kind != ItemKind::Image) return;
    const auto images = clipboard_images(s);
    std::vector<std::string> paths;
    for (const SendListItem* item : images) paths.push_back(path_to_utf8(item->path));
    // The search compares addresses, which works because chosen and the pointers refer to the same
    // list elements. For a list of file, image A, folder, image B, position 3 gives the paths A
    // and B and the index 1.
    const auto at = std::find(images.begin(), images.end(), &chosen);
    shell_.open_preview(w, std::move(paths), static_cast<size_t>(at - images.begin()),
                        "无法加载剪贴板图片预览。");
  });
}

void SendPagePresenter::send_now() {
  ctx_.run([&](MainWindow& w, AppState& s) {
    // Saving comes first, so the send starts from the state as it is after the settings page has
    // been saved.
    save_settings_page(s);
    const auto out = start_send_to_selected(s, utf8(w.send_text()));
    report(s, out);
    // The text and its byte count are cleared only when the send changed something; after a
    // refusal the typed text stays for another try.
    if (out.changed) {
      w.write_send_text(QString());
      w.write_send_text_bytes(0);
      ctx_.show_tasks();
    }
  });
}

}  // namespace korva::desktop::gui
