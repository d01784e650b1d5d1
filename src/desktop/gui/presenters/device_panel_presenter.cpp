/*
 * Turns what the user does in the device panel into changes of the shared AppState. The
 * constructor ties the window's callbacks to the methods, and each method does its work inside
 * ctx_.run, which hands it the window and the state. Renaming and removing a favourite take two
 * steps: the first stores an endpoint id in a member and opens a dialog, and the later save,
 * confirm or cancel uses that id and resets it. The rename dialog also names a newly verified
 * remote device, whose target is kept in the state instead of a member.
 */
#include "desktop/gui/presenters/device_panel_presenter.hpp"

#include "core/utf8.hpp"
#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/actions/remote_devices.hpp"
#include "desktop/base/actions/send_pairing.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/settings/settings_save.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/settings_change.hpp"
#include "desktop/base/state/state_text.hpp"

namespace korva::desktop::gui {

using facades::MainWindow;

// The lambdas capture this, so the connections made through on must not outlast the presenter.
DevicePanelPresenter::DevicePanelPresenter(PresenterContext& context, QObject& scope)
    : Presenter(context, scope) {
  on(&MainWindow::select_target, [this](const QString& key) { select_target(key); });
  on(&MainWindow::refresh_nearby, [this] { refresh_nearby(); });
  on(&MainWindow::stop_device_job, [this](const QString& key) { stop_device_job(key); });
  on(&MainWindow::explain_device_status,
     [this](const QString& key) { explain_device_status(key); });
  on(&MainWindow::verify_remote_device,
     [this](const QString& code) { verify_remote_device(code); });
  on(&MainWindow::request_send_pairing,
     [this](const QString& code) { request_send_pairing(code); });
  on(&MainWindow::close_send_pairing, [this](const QString& key) { close_send_pairing(key); });
  on(&MainWindow::copy_pairing_code, [this](const QString& key) { copy_pairing_code(key); });
  on(&MainWindow::open_rename_device, [this](const QString& key) { open_rename_device(key); });
  on(&MainWindow::save_rename, [this](const QString& name) { save_rename(name); });
  on(&MainWindow::cancel_rename, [this] { cancel_rename(); });
  on(&MainWindow::request_remove_favorite,
     [this](const QString& key) { request_remove_favorite(key); });
  on(&MainWindow::confirm_remove_favorite, [this] { confirm_remove_favorite(); });
  on(&MainWindow::cancel_remove_favorite, [this] { cancel_remove_favorite(); });
}

// Takes a row key or a bare id: "favorite:abc" and "abc" both look up "abc", the prefix being nine
// characters long. Gives null for an unknown id. The pointer leads into the map and dies with its
// entry, so callers that need the favourite later keep its endpoint id instead.
const FavoriteDevice* DevicePanelPresenter::favorite_of(const FavoriteMap& favorites,
                                                        const QString& key) {
  std::string k = utf8(key);
  if (k.starts_with("favorite:")) k.erase(0, 9);
  const auto it = favorites.find(k);
  return it == favorites.end() ? nullptr : &it->second;
}

void DevicePanelPresenter::select_target(const QString& key) {
  ctx_.run([&](MainWindow&, AppState& s) {
    // The key is stored as it comes, with no check that such a device is listed. An error left
    // from the former target is cleared along with it.
    s.selected_target_key = utf8(key);
    s.receive_error = {};
  });
}

void DevicePanelPresenter::refresh_nearby() {
  ctx_.run([&](MainWindow&, AppState& s) {
    // One search at a time; a second press while one runs says the same.
    if (!s.lan_refresh_running) s.lan_refresh_running = ctx_.services().refresh_nearby(s.lan);
    // The flag now holds the service's answer. After a failed start it is still false, so this
    // asks for another try and the next press really starts one.
    set_status_message(s, ui_message(s.lan_refresh_running ? "正在刷新附近设备…"
                                                           : "无法启动设备刷新，请重试。"));
  });
}

void DevicePanelPresenter::stop_device_job(const QString& key) {
  ctx_.run([&](MainWindow&, AppState& s) {
    const auto it = s.nearby_targets.find(utf8(key));
    // A target that has left the list, or one without a host job, is passed over silently.
    if (it != s.nearby_targets.end() && it->second.host_job_key) {
      stop_child_job(s, *it->second.host_job_key);
    }
  });
}

void DevicePanelPresenter::explain_device_status(const QString& key) {
  ctx_.run([&](MainWindow&, AppState& s) {
    (void)korva::desktop::explain_device_status(s, utf8(key), s.notice);
  });
}

void DevicePanelPresenter::verify_remote_device(const QString& code) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    // The checker is dereferenced without a test, so the services have to provide one before this
    // callback can fire.
    start_remote_device_check(s, utf8(code), *ctx_.services().start_identity_check);
    // The result is written to the window here as well, because DevicePanelView touches these two
    // fields only when the dialogs' revision has changed.
    w.write_remote_code_checking(s.remote_dialogs.add_remote_checking);
    w.write_remote_device_message(qt(say(s, s.remote_dialogs.add_remote_status)));
  });
}

void DevicePanelPresenter::request_send_pairing(const QString& code) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    // Done first, so that the pairing is created from the state as it is after this save.
    save_settings_page(s);
    // The dialog's choice to send as soon as the room is open.
    const bool send_at_once = w.send_code_retry();
    // A new pairing is recognised by the job list growing. With 2 jobs before and 3 after, the
    // wish to send at once is kept; with 2 and still 2, nothing was started and it stays off.
    const size_t jobs_before = s.jobs.size();
    // Cleared before the attempt, so a wish left by an earlier pairing cannot apply to this one.
    s.send_when_pairing_ready = false;
    const auto out = create_send_pairing(s, utf8(code));
    report(s, out);
    s.send_when_pairing_ready = send_at_once && s.jobs.size() > jobs_before;
    // The retry mark counts for one request only. It is read above, then cleared here, and the
    // dialog closes whether or not a pairing came about; a failure is told through report.
    w.write_send_code_retry(false);
    w.write_send_code_dialog_visible(false);
  });
}

void DevicePanelPresenter::close_send_pairing(const QString& key) {
  ctx_.run([&](MainWindow&, AppState& s) {
    const auto it = s.nearby_targets.find(utf8(key));
    // A pairing lives as long as its host job, so closing it means stopping that job. The state's
    // target entry is not erased here.
    if (it != s.nearby_targets.end() && it->second.host_job_key) {
      stop_child_job(s, *it->second.host_job_key);
    }
  });
}

void DevicePanelPresenter::copy_pairing_code(const QString& key) {
  ctx_.run([&](MainWindow&, AppState& s) {
    const auto it = s.nearby_targets.find(utf8(key));
    // Nothing to copy is no error: a vanished target or one without a code ends quietly, and only
    // a failing clipboard is reported.
    if (it == s.nearby_targets.end() || !it->second.pairing_code) return;
    if (!ctx_.services().copy_text(qt(*it->second.pairing_code))) {
      s.receive_error = ui_message("复制配对码失败：{0}", {"clipboard unavailable"});
    }
  });
}

void DevicePanelPresenter::open_rename_device(const QString& key) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    const FavoriteDevice* fav = favorite_of(s.favorites, key);
    if (!fav) return;
    // From here until a save or cancel, save_rename takes the dialog as renaming this favourite,
    // even if a verified device is waiting for a name too.
    rename_endpoint_ = fav->endpoint_id;
    w.write_rename_target(qt("favorite:" + fav->endpoint_id));
    // An alias longer than the field allows is shortened before it is shown, and the validity
    // below is judged on that same shortened text, so the two agree.
    const std::string name = clamp_favorite_name(fav->alias);
    w.write_rename_device_title(tr_ui(s, "修改设备名称"));
    w.write_rename_text(qt(name));
    w.write_rename_device_name_valid(is_valid_favorite_name(name));
    w.write_rename_is_favorite(true);
    w.write_rename_dialog_visible(true);
  });
}

void DevicePanelPresenter::save_rename(const QString& name) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    // A verified remote device waiting for its name, unless a favourite is renamed.
    const bool adding = !rename_endpoint_ && s.name_dialog_target && !s.name_dialog_renames;
    // With neither a favourite to rename nor a new device to name, the call changes nothing.
    if (!rename_endpoint_ && !adding) return;
    // Trimmed before the check, so outer spaces neither count towards the limit nor end up in the
    // stored alias.
    const std::string alias(trim_unicode_whitespace(utf8(name)));
    if (!is_valid_favorite_name(alias)) {
      // Only length gets a message of its own: 21 characters give the first text, and any other
      // refusal asks for a name.
      s.receive_error = ui_message(count_user_characters(alias) > 20 ? "常用设备名称不能超过 20 个字符。"
                                                                     : "请输入设备名称。");
      // The dialog and its target are left as they are, so the user can correct the name and save
      // again.
      return;
    }
    if (adding) {
      const auto candidate = s.remote_candidates.find(*s.name_dialog_target);
      if (candidate != s.remote_candidates.end()) {
        const RemoteCandidate& c = candidate->second;
        // The map is keyed by endpoint id, so adding a device that is already a favourite replaces
        // its entry instead of making a second one.
        s.favorites.insert_or_assign(c.endpoint_id,
                                     FavoriteDevice{c.code, alias, c.endpoint_id, c.ticket, false});
        // Comes after the insert, because c refers into the entry that is erased here.
        s.remote_candidates.erase(candidate);
        save_favorites(s);
        s.status = ui_message("设备已添加到常用设备。");
        set_status_message(s, ui_message("设备已添加到常用设备。"));
      }
      s.name_dialog_target.reset();
      s.remote_dialogs.name_dialog_visible = false;
    } else {
      // Looked up with find, so that saving a name cannot bring back a favourite that was removed
      // while the dialog was open.
      const auto it = s.favorites.find(*rename_endpoint_);
      if (it != s.favorites.end()) {
        it->second.alias = alias;
        save_favorites(s);
      }
      rename_endpoint_.reset();
      set_status_message(s, ui_message("设备名称已更新。"));
    }
    s.receive_error = {};
    w.write_rename_dialog_visible(false);
  });
}

void DevicePanelPresenter::cancel_rename() {
  ctx_.run([&](MainWindow& w, AppState& s) {
    rename_endpoint_.reset();
    if (s.name_dialog_target && !s.name_dialog_renames) {
      // A verified device that gets no name is forgotten, not added. This reads the target and so
      // has to come before the reset below.
      s.remote_candidates.erase(*s.name_dialog_target);
    }
    s.name_dialog_target.reset();
    s.remote_dialogs.name_dialog_visible = false;
    s.receive_error = {};
    w.write_rename_dialog_visible(false);
  });
}

void DevicePanelPresenter::request_remove_favorite(const QString& key) {
  ctx_.run([&](MainWindow& w, AppState& s) {
    const FavoriteDevice* fav = favorite_of(s.favorites, key);
    if (!fav) return;
    // The id is kept, not the pointer, since the favourites may change before the user answers.
    pending_favorite_removal_ = fav->endpoint_id;
    // The alias may be a peer's own text; isolating it keeps its writing direction from disturbing
    // the question around it.
    const std::string args[] = {isolated_peer_text(fav->alias)};
    w.write_confirm_favorite_text(
        qt(fill_text_placeholders(tr(s, "确定要从常用设备中移除“{0}”吗？"), args)));
    w.write_confirm_favorite_dialog_visible(true);
  });
}

void DevicePanelPresenter::confirm_remove_favorite() {
  ctx_.run([&](MainWindow& w, AppState& s) {
    // erase returns 0 when the favourite has gone in the meantime. Then nothing is saved or
    // announced, but the question is still closed.
    if (pending_favorite_removal_ && s.favorites.erase(*pending_favorite_removal_)) {
      save_favorites(s);
      // The selection holds the prefixed key, so for the id "abc" the comparison is with
      // "favorite:abc". Without clearing it, the selection would still name the removed device.
      if (s.selected_target_key == "favorite:" + *pending_favorite_removal_) {
        s.selected_target_key.clear();
      }
      s.notice = ui_message("设备已删除。");
    }
    pending_favorite_removal_.reset();
    w.write_confirm_favorite_dialog_visible(false);
  });
}

void DevicePanelPresenter::cancel_remove_favorite() {
  ctx_.run([&](MainWindow& w, AppState&) {
    // Forgetting the id makes a later confirmation without a new request do nothing.
    pending_favorite_removal_.reset();
    w.write_confirm_favorite_dialog_visible(false);
  });
}

}  // namespace korva::desktop::gui
