/*
 * Connects the history page's callbacks to the functions that change the history view's state.
 * Most methods only convert their argument and pass it on inside ctx_.run; the page itself is
 * written later from that state by HistoryView. Deleting takes two steps, a request that is noted
 * in the view state and a confirmation that carries it out. Retrying a transfer and previewing a
 * picture do more: the first refills the send page and may send at once, and the second collects
 * the open entry's pictures for the shell's preview.
 */
#include "desktop/gui/presenters/history_presenter.hpp"

#include <algorithm>
#include <filesystem>

#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/gui/presenters/shell_presenter.hpp"

namespace korva::desktop::gui {

using facades::MainWindow;

// The shell is held by reference and has to outlive this presenter.
HistoryPresenter::HistoryPresenter(PresenterContext& context, QObject& scope,
                                   ShellPresenter& shell)
    : Presenter(context, scope), shell_(shell) {
  on(&MainWindow::set_history_filter, [this](const QString& key) { set_history_filter(key); });
  on(&MainWindow::set_history_search, [this](const QString& text) { set_history_search(text); });
  on(&MainWindow::select_all_history, [this] { select_all_history(); });
  on(&MainWindow::clear_history_selection, [this] { clear_history_selection(); });
  on(&MainWindow::end_history_selection, [this] { end_history_selection(); });
  on(&MainWindow::toggle_history_selection,
     [this](const QString& id) { toggle_history_selection(id); });
  on(&MainWindow::toggle_history_details,
     [this](const QString& id) { toggle_history_details(id); });
  on(&MainWindow::request_delete_selected_history, [this] { request_delete_selected_history(); });
  on(&MainWindow::request_clear_history, [this] { request_clear_history(); });
  on(&MainWindow::confirm_history_delete, [this] { confirm_history_delete(); });
  on(&MainWindow::cancel_history_delete, [this] { cancel_history_delete(); });
  on(&MainWindow::retry_transfer, [this](const QString& id) { retry_transfer(id); });
  on(&MainWindow::preview_history_image,
     [this](const QString& path) { preview_history_image(path); });
}

void HistoryPresenter::set_history_filter(const QString& key) {
  ctx_.run([&](MainWindow&, AppState& s) {
    // The full qualification is needed: inside the class the plain name finds the member function,
    // which hides the free function of the same name.
    korva::desktop::set_history_filter(s.history_view, utf8(key));
  });
}

void HistoryPresenter::set_history_search(const QString& text) {
  ctx_.run([&](MainWindow&, AppState& s) {
    korva::desktop::set_history_search(s.history_view, utf8(text));
  });
}

void HistoryPresenter::select_all_history() {
  ctx_.run([&](MainWindow&, AppState& s) {
    // The first press enters management; the next ones select all or none.
    if (!s.history_view.managing) {
      set_history_manage_mode(s.history_view, true);
    } else {
      korva::desktop::select_all_history(s.history_view, s.history);
    }
  });
}

void HistoryPresenter::clear_history_selection() {
  // Empties the selection but stays in management mode; end_history_selection is what leaves it.
  ctx_.run([&](MainWindow&, AppState& s) { s.history_view.selected_history_ids.clear(); });
}

void HistoryPresenter::end_history_selection() {
  ctx_.run([&](MainWindow&, AppState& s) { set_history_manage_mode(s.history_view, false); });
}

void HistoryPresenter::toggle_history_selection(const QString& id) {
  ctx_.run([&](MainWindow&, AppState& s) {
    korva::desktop::toggle_history_selection(s.history_view, s.history, utf8(id));
  });
}

void HistoryPresenter::toggle_history_details(const QString& id) {
  ctx_.run([&](MainWindow&, AppState& s) {
    korva::desktop::toggle_history_details(s.history_view, utf8(id));
  });
}

void HistoryPresenter::request_delete_selected_history() {
  ctx_.run([&](MainWindow&, AppState& s) {
    // Only the view state is passed, so no entry can be deleted at this point; that waits for
    // confirm_history_delete.
    korva::desktop::request_delete_selected_history(s.history_view);
  });
}

void HistoryPresenter::request_clear_history() {
  ctx_.run([&](MainWindow&, AppState& s) {
    korva::desktop::request_clear_history(s.history_view, s.history);
  });
}

void HistoryPresenter::confirm_history_delete() {
  ctx_.run([&](MainWindow&, AppState& s) {
    Message message = korva::desktop::confirm_history_delete(s);
    // An empty message means there is nothing to tell, and the status message already shown is
    // left in place.
    if (!message.empty()) set_status_message(s, std::move(message));
  });
}

void HistoryPresenter::cancel_history_delete() {
  ctx_.run(
      [&](MainWindow&, AppState& s) { korva::desktop::cancel_history_delete(s.history_view); });
}

void HistoryPresenter::retry_transfer(const QString& id) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    // The text now in the send field goes in too, and the outcome decides how far the retry gets:
    // nothing restored, content restored for a pairing code, content restored only, or restored
    // and sent at once.
    const auto out = retry_history_entry(s, utf8(id), utf8(w.send_text()));
    report(s, out.action);
    if (!out.restored) return;
    // Has to be written before the send below, which reads its text back from the window.
    w.write_send_text(qt(out.send_text));
    // An entry with a pairing code is not sent from here. The dialog opens with that code filled
    // in, and the retry mark set here is what request_send_pairing later reads as the wish to send
    // once the pairing is ready.
    if (!out.pairing_code.empty()) {
      w.write_send_code_text(qt(out.pairing_code));
      w.write_send_pairing_code_valid(true);
      w.write_send_code_custom(true);
      w.write_send_code_retry(true);
      w.write_send_code_dialog_visible(true);
      return;
    }
    // The content is back on the send page, and sending it is left to the user.
    if (!out.send_now) return;
    const auto sent = start_send_to_selected(s, utf8(w.send_text()));
    report(s, sent);
    // The field is emptied only after a send that took effect; otherwise the restored text stays
    // for another try with a chosen device.
    if (sent.changed) {
      w.write_send_text(QString());
      ctx_.show_tasks();
    } else {
      set_status_message(s, ui_message("发送内容已恢复，请选择设备后重试。"));
    }
  });
}

// A picture of a history entry opens among the pictures of the open entry.
void HistoryPresenter::preview_history_image(const QString& path) {
  ctx_.run([&](MainWindow& w, AppState&) {
    std::vector<std::string> paths;
    for (const auto& row : w.history_entry_rows_model()->rows()) {
      // Rows without a picture are left out, so the index counts pictures only: for a.png, a text
      // file and c.png, c.png has index 1.
      if (!row.image.isNull()) paths.push_back(utf8(row.path));
    }
    const std::string shown = utf8(path);
    auto it = std::find_if(paths.begin(), paths.end(), [&](const std::string& p) {
      // Compared as paths, element by element, so spellings that differ only in doubled separators
      // still match.
      return std::filesystem::path(p) == std::filesystem::path(shown);
    });
    // A picture that is not among the rows is added at the end and shown from there: with two
    // paths found, it gets index 2. insert gives a fresh iterator, as the old one may be invalid
    // after growth.
    if (it == paths.end()) it = paths.insert(paths.end(), shown);
    // Worked out before the call, because the arguments may be evaluated in any order and paths is
    // moved away in one of them.
    const auto index = static_cast<size_t>(it - paths.begin());
    shell_.open_preview(w, std::move(paths), index, "无法加载这张历史图片。");
  });
}

}  // namespace korva::desktop::gui
