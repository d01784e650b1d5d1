/*
 * Connects the main window's signals to the actions on the application state. A slot passes its
 * work to one shared Wiring object, which checks the thread and the window, runs the work and then
 * refreshes the window unless told not to. Most slots change the state and let that refresh show
 * the result; some write window fields directly. Dialogs, clipboard, firewall and background work
 * go through the services, so the slots do not call the platform themselves. Setting changes reach
 * the record field by field, and saving stores that record. The wiring must be built on the UI
 * thread.
 */
#include "desktop/gui/actions/main_window_wiring.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <climits>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "desktop/base/actions/input_checks.hpp"
#include "desktop/base/actions/receive_service.hpp"
#include "desktop/base/actions/remote_devices.hpp"
#include "desktop/base/actions/send_pairing.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/files/paths.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/child_process.hpp"
#include "desktop/base/jobs/child_lines.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/refresh/image_rules.hpp"
#include "desktop/base/send/attachments.hpp"
#include "desktop/base/settings/settings_save.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/state/state_text.hpp"
#include "desktop/base/updates/update_check.hpp"
#include "desktop/base/updates/update_actions.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/row_convert.hpp"
#include "desktop/base/lan/lan_service.hpp"
#include "desktop/base/workers/firewall_request.hpp"
#include "desktop/base/workers/identity_workers.hpp"
#include "desktop/gui/app/pickers.hpp"
#include "desktop/gui/refresh/clipboard_images.hpp"

namespace korva::desktop::gui {

namespace {

using facades::MainWindow;

std::string utf8(const QString& text) { return text.toStdString(); }
QString qt(std::string_view text) {
  // Built from pointer and length because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A save from the page: the record already holds what the page shows (see
// bind_settings_page); its keys are stored, the follow-ups run, the file is
// written.
void save_settings_page(AppState& s) {
  // The shared discovery flag is read before it is overwritten below, so this call gets the value
  // in force until now.
  const SettingsPageChange change =
      store_settings_page(s.settings, s.lan.lan_discovery_allowed->load());
  set_lan_identity(s.lan, s.settings.device_id.get(), s.settings.device_name.get());
  s.lan.lan_discovery_allowed->store(change.discovery_allowed);
  if (change.discovery_turned_off) send_lan_bye(s.lan);
  // Written last, so the file gets the record as store_settings_page left it.
  save_settings(s);
}

QString tr_ui(const AppState& s, std::string_view source) {
  return qt(tr(s, source));
}

// Notices and passing messages of an action go to the state, so the
// refresh shows them like every other message.
void report(AppState& s, const ActionOutcome& out) {
  // An empty text means there is nothing to say; what the state already holds stays.
  if (!out.notice.empty()) s.notice_text = out.notice;
  if (!out.message.empty()) set_status_message(s, out.message);
}

void delete_program_made(const SendListItem& item) {
  // An item without this mark is left on disk, because the program did not create its file.
  if (!item.program_made) return;
  std::error_code ec;
  // The error_code form keeps a file that is already gone or locked from throwing; the item leaves
  // the list either way.
  std::filesystem::remove(item.path, ec);
}

// The clipboard images of the send list, in list order.
std::vector<const SendListItem*> clipboard_images(const AppState& s) {
  // The pointers lead into s.send_items and hold only until that list changes, so they are for use
  // within one action.
  std::vector<const SendListItem*> out;
  for (const auto& item : s.send_items) {
    if (item.kind == ItemKind::Image) out.push_back(&item);
  }
  return out;
}

// Shared by the slots through a shared_ptr: it carries the services, the state and what has to
// last from one signal to a later one, such as an open confirmation.
struct Wiring {
  Wiring(MainWindow& w, std::shared_ptr<AppState> s, MainWindowServices services)
      : window(&w),
        ui_thread(QThread::currentThread()),
        state(std::move(s)),
        services(std::move(services)) {}

  // Turns null when the window is destroyed, so a picture that arrives late finds no window and
  // does nothing.
  QPointer<MainWindow> window;
  // Taken from the constructing thread; work from another thread is refused by run.
  QThread* ui_thread;
  std::shared_ptr<AppState> state;
  MainWindowServices services;
  // The favourite a confirmation would remove, the device being renamed.
  std::optional<std::string> pending_favorite_removal;
  // An endpoint id without the "favorite:" prefix. While it is empty, save_rename can treat the
  // name as that of a newly verified device.
  std::optional<std::string> rename_endpoint;
  // The images the preview steps through, and what it says when one of
  // them cannot be read.
  std::vector<std::string> preview_paths;
  // Kept from open_preview so that a later step reports the text that fits where the pictures came
  // from.
  std::string preview_failure;
  // Pasted pictures still being stored; they count against the limit.
  size_t pastes_in_flight = 0;

  // Runs `work` with the window and the state on the UI thread only, then
  // refreshes unless told not to.
  template <class F>
  void run(F&& work, bool refresh = true) {
    // Work on the wrong thread is dropped, not queued, so a background job has to switch to the UI
    // thread first, as the paste job does.
    if (QThread::currentThread() != ui_thread || !window) return;
    work(*window, *state);
    // An early return inside the work leaves only its lambda, so the refresh still follows and
    // shows a notice set just before.
    if (refresh) services.refresh();
  }

  // A pasted picture stored off the UI thread joins the send list.
  void pasted(const PastedImage& p) {
    // Released before anything else, so a failed or refused picture also gives its place back; the
    // test keeps the unsigned count from wrapping at zero.
    if (pastes_in_flight > 0) --pastes_in_flight;
    run([&](MainWindow&, AppState& s) {
      if (p.error) {
        s.notice_text = *p.error;
        return;
      }
      // Counted anew because the list may have grown while the picture was being stored.
      size_t listed = 0;
      for (const auto& item : s.send_items) listed += item.kind == ItemKind::Image ? 1 : 0;
      if (listed >= refresh::kMaxClipboardImages) {
        std::error_code ec;
        // No list item will own this file, so it is removed here or it would stay behind.
        std::filesystem::remove(p.path, ec);
        set_status_message(s, "最多只能添加 5 张剪贴板图片。");
        return;
      }
      (void)build_attachment_row(s, p.path, ItemKind::Image, true);
      // The row is recognised by its path. If none was added, the last item is another one and
      // must not get this thumbnail.
      if (!s.send_items.empty() && s.send_items.back().path == p.path) {
        s.send_items.back().icon = models::make_row_image(p.thumbnail);
      }
      s.status_text = "已从剪贴板添加图片";
    });
  }

  void show_tasks() {
    services.shell->show_transfer_task_window();
  }

  // Opens the preview on `paths[index]`; the previous and next actions then
  // step through `paths`. An image that cannot be read reports `failure`
  // and leaves the preview as it was.
  void open_preview(MainWindow& w, std::vector<std::string> paths, size_t index,
                    std::string_view failure) {
    QImage image;
    // The range is tested first, so a bad index never reaches the vector. The image is loaded
    // before any member changes, which leaves an open preview intact on failure.
    if (index >= paths.size() || !image.load(qt(paths[index]))) {
      set_status_message(*state, failure);
      return;
    }
    // Set before show_preview, which reads the title from this list.
    preview_paths = std::move(paths);
    preview_failure = std::string(failure);
    show_preview(w, std::move(image), index);
    w.write_image_preview_count(static_cast<int>(preview_paths.size()));
    w.write_image_preview_visible(true);
  }

  // One step back or on, round at both ends.
  void step_preview(MainWindow& w, int step) {
    const int n = static_cast<int>(preview_paths.size());
    // With one picture there is nowhere to step, and with none the remainder below would divide by
    // zero.
    if (n < 2) return;
    // The remainder keeps the sign in C++, hence the added n: of 3 pictures, index 0 and step -1
    // give -1, then 2, and index 2 and step 1 give 0.
    const auto next = static_cast<size_t>(((w.preview_index() + step) % n + n) % n);
    QImage image;
    // An unreadable picture is not skipped; the preview stays where it was.
    if (!image.load(qt(preview_paths[next]))) {
      set_status_message(*state, preview_failure);
      return;
    }
    show_preview(w, std::move(image), next);
  }

  // The index must lie within preview_paths. The title it writes is the full path, which
  // save_preview_image later takes as the file to copy.
  void show_preview(MainWindow& w, QImage image, size_t index) {
    w.write_preview_image(image);
    w.write_preview_title(qt(preview_paths[index]));
    w.write_preview_index(static_cast<int>(index));
  }
};

// The page's fields edit the settings record as they change, so a save
// stores the record and never reads the window back. The close action has
// its own callback. Nothing is written here; the page's save follows.
void bind_settings_page(MainWindow& w, const std::shared_ptr<Wiring>& x) {
  // Joins one change signal to one setter. No refresh follows, since only the record changes. The
  // slot holds the wiring by shared_ptr and is dropped together with the window.
  const auto bind = [&](auto changed, auto store) {
    QObject::connect(&w, changed, &w, [x, store] {
      x->run([&](MainWindow& w, AppState& s) { store(w, s.settings, s); }, false);
    });
  };
  bind(&MainWindow::receive_folderChanged, [](MainWindow& w, Settings& r, AppState&) {
    // A folder that cannot take files is never stored; the page shows the
    // stored one again.
    const std::string folder = utf8(w.receive_folder());
    // This also ends the loop when the write-back below raises the change signal again: the folder
    // then equals the stored one.
    if (folder == r.recv_out.get()) return;
    // An empty problem text means the folder can take files.
    if (!receive_folder_problem(std::filesystem::path(folder)).empty()) {
      w.write_receive_folder(qt(r.recv_out.get()));
      return;
    }
    r.recv_out.set(folder);
  });
  bind(&MainWindow::notifications_enabledChanged, [](MainWindow& w, Settings& r, AppState&) {
    r.notifications.set(w.notifications_enabled());
  });
  bind(&MainWindow::auto_accept_requestsChanged, [](MainWindow& w, Settings& r, AppState&) {
    r.auto_accept_requests.set(w.auto_accept_requests());
  });
  bind(&MainWindow::allow_lan_discoveryChanged, [](MainWindow& w, Settings& r, AppState&) {
    r.allow_lan_discovery.set(w.allow_lan_discovery());
  });
  bind(&MainWindow::transfer_logs_enabledChanged, [](MainWindow& w, Settings& r, AppState&) {
    r.transfer_logs_enabled.set(w.transfer_logs_enabled());
  });
  bind(&MainWindow::themeChanged,
       [](MainWindow& w, Settings& r, AppState&) { r.theme.set(utf8(w.theme())); });
  bind(&MainWindow::accent_themeChanged,
       [](MainWindow& w, Settings& r, AppState&) { r.accent_theme.set(utf8(w.accent_theme())); });
  // The switch asks the firewall; while a request runs it is locked and the
  // record keeps what the rule says.
  bind(&MainWindow::enhanced_device_discoveryChanged, [x](MainWindow& w, Settings& r, AppState& s) {
    const bool requested = w.enhanced_device_discovery();
    // The running flag goes in with the wish, and a request starts only when the call says one is
    // needed.
    if (switch_enhanced_discovery(r, requested, s.firewall_request_running)) {
      request_firewall_change(s, requested, *x->services.firewall);
    }
  });
}

// The window is the context object of the connections, so Qt removes them when it is destroyed and
// no slot runs for a dead window.
void wire(MainWindow& w, const std::shared_ptr<Wiring>& x) {
  // Send content.
  QObject::connect(&w, &MainWindow::send_text_changed, &w, [x](const QString& text) {
    x->run([&](MainWindow& w, AppState&) {
      // Counts UTF-8 bytes, not characters: 你好 has 2 characters and gives 6.
      const qsizetype bytes = text.toUtf8().size();
      // The property is an int, so a larger size is capped instead of turning negative.
      w.write_send_text_bytes(bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes));
    }, false);
  });
  QObject::connect(&w, &MainWindow::dismiss_quick_guide, &w, [x] {
    x->run(
        [&](MainWindow& w, AppState& s) {
          s.settings.send_quick_guide_dismissed.set(true);
          save_settings(s);
          // Written directly because this action does not refresh.
          w.write_quick_guide_dismissed(true);
        },
        false);
  });
  QObject::connect(&w, &MainWindow::choose_files, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      // A cancelled dialog gives no paths, and the list stays as it is.
      for (const auto& path : x->services.pick_files(tr_ui(s, "选择要发送的文件"))) {
        (void)build_attachment_row(s, path, ItemKind::File, false);
      }
    });
  });
  QObject::connect(&w, &MainWindow::choose_folder, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      const auto folder = x->services.pick_folder(tr_ui(s, "选择要发送的文件夹"), QString());
      if (!folder) return;
      // The scan starts only when a row was made, and takes that row's path and entry id along so
      // its result can be matched to it.
      if (auto scan = build_attachment_row(s, *folder, ItemKind::Folder, false)) {
        start_folder_scan(s.ui_event_queue, {{path_to_utf8(scan->path), scan->entry_id}});
      }
    });
  });
  // The picture is read here; checking, the PNG and the thumbnail take long
  // for a big one and run in the background.
  w.set_paste_clipboard_image_handler([x] {
    // Tells the caller whether the clipboard held a picture. It is true also when the limit
    // refuses it, and stays false when run drops the work.
    bool handled = false;
    x->run([&](MainWindow&, AppState& s) {
      std::optional<QImage> image = x->services.read_clipboard_image();
      if (!image) return;
      handled = true;
      // Pictures still being stored count too: with a limit of 5, 3 listed and 2 in flight, the
      // next one is refused here.
      size_t listed = x->pastes_in_flight;
      for (const auto& item : s.send_items) listed += item.kind == ItemKind::Image ? 1 : 0;
      if (listed >= refresh::kMaxClipboardImages) {
        set_status_message(s, "最多只能添加 5 张剪贴板图片。");
        return;
      }
      // Raised before the job starts, so a second paste right after this one already sees it;
      // pasted() lowers it.
      ++x->pastes_in_flight;
      // Weak, so a running job does not keep the wiring and the state alive, and they are not held
      // by a pool thread after the window has gone.
      std::weak_ptr<Wiring> weak = x;
      // All the job needs is copied or moved in here on the UI thread, since it must not touch the
      // state from the background.
      auto store = [weak, image = std::move(*image), dir = s.app_data_dir,
                    stamp = file_timestamp(), unique = new_unique_id()] {
        // Held by a shared_ptr so that the queued call can carry the result without copying the
        // picture.
        auto stored = std::make_shared<PastedImage>(store_clipboard_image(image, 0, dir, stamp, unique));
        // The application object lives on the main thread; queuing the call there lets pasted()
        // pass the thread check in run.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, stored] {
              // Nothing happens when the wiring has gone in the meantime.
              if (auto wiring = weak.lock()) wiring->pasted(*stored);
            },
            Qt::QueuedConnection);
      };
      x->services.run_in_background(std::move(store));
    }, false);
    return handled;
  });
  QObject::connect(&w, &MainWindow::remove_send_item, &w, [x](int index) {
    x->run([&](MainWindow&, AppState& s) {
      // The index comes from the window and may be older than the list. The sign is tested before
      // the cast, which would turn -1 into a huge number.
      if (index < 0 || static_cast<size_t>(index) >= s.send_items.size()) return;
      // The file goes first, because erasing the item would lose its path.
      delete_program_made(s.send_items[static_cast<size_t>(index)]);
      s.send_items.erase(s.send_items.begin() + index);
    });
  });
  QObject::connect(&w, &MainWindow::clear_send_items, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      for (const auto& item : s.send_items) {
        // Pictures stored by the program would otherwise stay on disk with nothing in the list
        // leading to them.
        if (item.kind == ItemKind::Image) delete_program_made(item);
      }
      s.send_items.clear();
    });
  });
  // The strip passes the image's position in the whole send list; the
  // preview counts and steps through the images only.
  QObject::connect(&w, &MainWindow::preview_send_image, &w, [x](int position) {
    x->run([&](MainWindow& w, AppState& s) {
      if (position < 0 || static_cast<size_t>(position) >= s.send_items.size()) return;
      const SendListItem& chosen = s.send_items[static_cast<size_t>(position)];
      // A file or folder row has no place among the pictures collected next.
      if (chosen.kind != ItemKind::Image) return;
      const auto images = clipboard_images(s);
      std::vector<std::string> paths;
      for (const SendListItem* item : images) paths.push_back(path_to_utf8(item->path));
      // Compared by address, not by path, so the chosen item is found even if a path occurs twice.
      // It is in the list because its kind was just tested.
      const auto at = std::find(images.begin(), images.end(), &chosen);
      x->open_preview(w, std::move(paths), static_cast<size_t>(at - images.begin()),
                      "无法加载剪贴板图片预览。");
    });
  });
  QObject::connect(&w, &MainWindow::send_now, &w, [x] {
    x->run([&](MainWindow& w, AppState& s) {
      // The page is stored first, so the send starts from saved settings.
      save_settings_page(s);
      const auto out = start_send_to_selected(s, utf8(w.send_text()));
      report(s, out);
      // The text is cleared only when the send changed something; after a refusal it stays for
      // another try.
      if (out.changed) {
        w.write_send_text(QString());
        w.write_send_text_bytes(0);
        x->show_tasks();
      }
    });
  });

  // Devices and favourites.
  QObject::connect(&w, &MainWindow::select_target, &w, [x](const QString& key) {
    x->run([&](MainWindow&, AppState& s) {
      s.selected_target_key = utf8(key);
      // An error from an earlier action would otherwise stay next to the new choice.
      s.receive_error_text.clear();
    });
  });
  QObject::connect(&w, &MainWindow::refresh_nearby, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      // One search at a time; a second press while one runs says the same.
      if (!s.lan_refresh_running) s.lan_refresh_running = x->services.refresh_nearby(s);
      set_status_message(s, s.lan_refresh_running ? "正在刷新附近设备…"
                                                  : "无法启动设备刷新，请重试。");
    });
  });
  QObject::connect(&w, &MainWindow::stop_device_job, &w, [x](const QString& key) {
    x->run([&](MainWindow&, AppState& s) {
      const auto it = s.nearby_targets.find(utf8(key));
      // A device without a job of this desktop has nothing to stop.
      if (it != s.nearby_targets.end() && it->second.host_job_key) {
        stop_child_job(s, *it->second.host_job_key);
      }
    });
  });
  QObject::connect(&w, &MainWindow::explain_device_status, &w, [x](const QString& key) {
    x->run([&](MainWindow&, AppState& s) { (void)explain_device_status(s, utf8(key)); });
  });
  QObject::connect(&w, &MainWindow::verify_remote_device, &w, [x](const QString& code) {
    x->run([&](MainWindow& w, AppState& s) {
      // The lookup only starts here. The state already says whether a check is under way, and that
      // goes straight to the open dialog.
      start_remote_device_check(s, utf8(code), *x->services.start_identity_check);
      w.write_remote_code_checking(s.remote_dialogs.add_remote_checking);
      w.write_remote_device_message(qt(s.remote_dialogs.add_remote_status_text));
    });
  });
  QObject::connect(&w, &MainWindow::request_send_pairing, &w, [x](const QString& code) {
    x->run([&](MainWindow& w, AppState& s) {
      save_settings_page(s);
      // The dialog's choice to send as soon as the room is open.
      const bool send_at_once = w.send_code_retry();
      // The job count tells whether a pairing job was really added: 2 before and 3 after means
      // yes.
      const size_t jobs_before = s.jobs.size();
      // Cleared before the new room is made, so a wish left from an earlier pairing cannot set off
      // a send for this one.
      s.send_when_pairing_ready = false;
      const auto out = create_send_pairing(s, utf8(code));
      report(s, out);
      // Stays false when no job was added, since no room would open for the send.
      s.send_when_pairing_ready = send_at_once && s.jobs.size() > jobs_before;
      // The wish now lives in the state, so the dialog starts without it next time.
      w.write_send_code_retry(false);
      w.write_send_code_dialog_visible(false);
    });
  });
  QObject::connect(&w, &MainWindow::close_send_pairing, &w, [x](const QString& key) {
    x->run([&](MainWindow&, AppState& s) {
      const auto it = s.nearby_targets.find(utf8(key));
      if (it != s.nearby_targets.end() && it->second.host_job_key) {
        // The room lives as long as its host job, so stopping the job closes it.
        stop_child_job(s, *it->second.host_job_key);
      }
    });
  });
  QObject::connect(&w, &MainWindow::copy_pairing_code, &w, [x](const QString& key) {
    x->run([&](MainWindow&, AppState& s) {
      const auto it = s.nearby_targets.find(utf8(key));
      // A target may have gone or have no code by the time the button is pressed; then the
      // clipboard is left alone.
      if (it == s.nearby_targets.end() || !it->second.pairing_code) return;
      if (!x->services.copy_text(qt(*it->second.pairing_code))) {
        s.receive_error_text = "复制配对码失败：clipboard unavailable";
      }
    });
  });
  // Finds the favourite behind a window key, or null when there is none. The pointer leads into
  // the map and is for use within the same action.
  const auto favorite_of = [](AppState& s, const QString& key) -> FavoriteDevice* {
    std::string k = utf8(key);
    // The map is keyed by the bare endpoint id and the prefix is 9 characters long:
    // "favorite:ab12" becomes "ab12". A key without the prefix is looked up as it is.
    if (k.starts_with("favorite:")) k.erase(0, 9);
    const auto it = s.favorites.find(k);
    return it == s.favorites.end() ? nullptr : &it->second;
  };
  QObject::connect(&w, &MainWindow::open_rename_device, &w, [x, favorite_of](const QString& key) {
    x->run([&](MainWindow& w, AppState& s) {
      FavoriteDevice* fav = favorite_of(s, key);
      if (!fav) return;
      // The id is kept, not the pointer, because the favourite may be removed while the dialog is
      // open.
      x->rename_endpoint = fav->endpoint_id;
      w.write_rename_target(qt("favorite:" + fav->endpoint_id));
      // Validity is judged on the clamped name, the same text the field shows.
      const std::string name = clamp_favorite_name(fav->alias);
      w.write_rename_device_title(tr_ui(s, "修改设备名称"));
      w.write_rename_text(qt(name));
      w.write_rename_device_name_valid(is_valid_favorite_name(name));
      w.write_rename_is_favorite(true);
      w.write_rename_dialog_visible(true);
    });
  });
  QObject::connect(&w, &MainWindow::save_rename, &w, [x](const QString& name) {
    x->run([&](MainWindow& w, AppState& s) {
      // A verified remote device waiting for its name, unless a favourite is renamed.
      const bool adding = !x->rename_endpoint && s.name_dialog_target && !s.name_dialog_renames;
      // With neither a rename nor an addition pending, a stray signal changes nothing.
      if (!x->rename_endpoint && !adding) return;
      // Trimmed before the check, so a name of spaces counts as empty.
      const std::string alias(trim_unicode_whitespace(utf8(name)));
      if (!is_valid_favorite_name(alias)) {
        // A name of 21 characters gets the length message, any other invalid name the request to
        // enter one. The dialog stays open, since the return comes before it is closed.
        s.receive_error_text = count_user_characters(alias) > 20 ? "常用设备名称不能超过 20 个字符。"
                                                                 : "请输入设备名称。";
        return;
      }
      if (adding) {
        // The candidate may no longer be there; the dialog then closes without adding anything.
        const auto candidate = s.remote_candidates.find(*s.name_dialog_target);
        if (candidate != s.remote_candidates.end()) {
          const RemoteCandidate& c = candidate->second;
          // Keyed by endpoint, so a favourite already stored for that device is replaced instead
          // of doubled.
          s.favorites.insert_or_assign(c.endpoint_id,
                                       FavoriteDevice{c.code, alias, c.endpoint_id, c.ticket, false});
          // Erased only now, because c refers into this entry.
          s.remote_candidates.erase(candidate);
          save_favorites(s);
          s.status_text = "设备已添加到常用设备。";
          set_status_message(s, s.status_text);
        }
        s.name_dialog_target.reset();
        s.remote_dialogs.name_dialog_visible = false;
      } else {
        const auto it = s.favorites.find(*x->rename_endpoint);
        // A favourite removed in the meantime is not created anew by its rename.
        if (it != s.favorites.end()) {
          it->second.alias = alias;
          save_favorites(s);
        }
        // Must be emptied, or the next verified device would be taken for a rename.
        x->rename_endpoint.reset();
        set_status_message(s, "设备名称已更新。");
      }
      s.receive_error_text.clear();
      w.write_rename_dialog_visible(false);
    });
  });
  QObject::connect(&w, &MainWindow::cancel_rename, &w, [x] {
    x->run([&](MainWindow& w, AppState& s) {
      x->rename_endpoint.reset();
      // Only a device still waiting for its first name is given up; a known one keeps its data.
      // The entry is erased before the target is reset, since the target holds its key.
      if (s.name_dialog_target && !s.name_dialog_renames) {
        s.remote_candidates.erase(*s.name_dialog_target);
      }
      s.name_dialog_target.reset();
      s.remote_dialogs.name_dialog_visible = false;
      s.receive_error_text.clear();
      w.write_rename_dialog_visible(false);
    });
  });
  QObject::connect(&w, &MainWindow::request_remove_favorite, &w,
                   [x, favorite_of](const QString& key) {
    x->run([&](MainWindow& w, AppState& s) {
      FavoriteDevice* fav = favorite_of(s, key);
      if (!fav) return;
      // Nothing is removed yet. The id waits for the confirmation and is cleared by either answer.
      x->pending_favorite_removal = fav->endpoint_id;
      const std::string args[] = {isolated_peer_text(fav->alias)};
      // The sentence is translated with its placeholder still in it, because the fixed source text
      // is what the translation is looked up by.
      w.write_confirm_favorite_text(qt(fill_text_placeholders(
          tr(s, "确定要从常用设备中移除“{0}”吗？"),
          args)));
      w.write_confirm_favorite_dialog_visible(true);
    });
  });
  QObject::connect(&w, &MainWindow::confirm_remove_favorite, &w, [x] {
    x->run([&](MainWindow& w, AppState& s) {
      // erase returns 0 when the favourite has already gone; then nothing is saved and no notice
      // appears.
      if (x->pending_favorite_removal && s.favorites.erase(*x->pending_favorite_removal)) {
        save_favorites(s);
        // The selection would otherwise keep pointing at a device that no longer exists.
        if (s.selected_target_key == "favorite:" + *x->pending_favorite_removal) {
          s.selected_target_key.clear();
        }
        s.notice_text = "设备已删除。";
      }
      x->pending_favorite_removal.reset();
      w.write_confirm_favorite_dialog_visible(false);
    });
  });
  QObject::connect(&w, &MainWindow::cancel_remove_favorite, &w, [x] {
    x->run([&](MainWindow& w, AppState&) {
      x->pending_favorite_removal.reset();
      w.write_confirm_favorite_dialog_visible(false);
    });
  });

  // Receive, requests and tasks.
  QObject::connect(&w, &MainWindow::start_code_receive, &w, [x](const QString& code) {
    x->run([&](MainWindow&, AppState& s) {
      save_settings_page(s);
      const auto out = start_code_receive(s, utf8(code));
      report(s, out);
      // The task window opens only when the receive really changed something; a refused code
      // leaves just the message.
      if (out.changed) x->show_tasks();
    });
  });
  QObject::connect(&w, &MainWindow::cancel_pairing_receive, &w, [x](const QString& key) {
    x->run([&](MainWindow&, AppState& s) { cancel_code_receive(s, utf8(key)); });
  });
  QObject::connect(&w, &MainWindow::accept_request, &w, [x](const QString& key) {
    x->run([&](MainWindow&, AppState& s) { answer_incoming_request(s, utf8(key), true); });
  });
  QObject::connect(&w, &MainWindow::decline_request, &w, [x](const QString& key) {
    x->run([&](MainWindow&, AppState& s) { answer_incoming_request(s, utf8(key), false); });
  });
  QObject::connect(&w, &MainWindow::request_identity_renewal, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      renew_identity_code(s, **x->services.shell);
    });
  });
  QObject::connect(&w, &MainWindow::toggle_lan_receive_service, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      // Saved only when no receive service is running, that is when the toggle is about to start
      // one.
      if (!s.children.contains(kReceiveServiceKey)) save_settings_page(s);
      toggle_lan_receive_service(s);
    });
  });
  QObject::connect(&w, &MainWindow::open_transfer_tasks, &w,
                   [x] { x->run([&](MainWindow&, AppState&) { x->show_tasks(); }, false); });

  // Navigation.
  QObject::connect(&w, &MainWindow::navigate, &w, [x](const QString& page) {
    x->run([&](MainWindow& w, AppState& s) {
      s.selected_page = utf8(page);
      // Leaving the settings resets their inner view, so the next visit begins at view 0.
      if (page != QStringLiteral("settings")) w.write_settings_view_state(0);
    });
  });

  // History.
  QObject::connect(&w, &MainWindow::set_history_filter, &w, [x](const QString& key) {
    x->run([&](MainWindow&, AppState& s) { set_history_filter(s, utf8(key)); });
  });
  QObject::connect(&w, &MainWindow::set_history_search, &w, [x](const QString& text) {
    x->run([&](MainWindow&, AppState& s) { set_history_search(s, utf8(text)); });
  });
  QObject::connect(&w, &MainWindow::select_all_history, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      // The first press enters management; the next ones select all or none.
      if (!s.history_managing) {
        set_history_manage_mode(s, true);
      } else {
        select_all_history(s);
      }
    });
  });
  QObject::connect(&w, &MainWindow::clear_history_selection, &w, [x] {
    // Only the selection is emptied; management mode stays on until end_history_selection.
    x->run([&](MainWindow&, AppState& s) { s.history_view.selected_history_ids.clear(); });
  });
  QObject::connect(&w, &MainWindow::end_history_selection, &w, [x] {
    x->run([&](MainWindow&, AppState& s) { set_history_manage_mode(s, false); });
  });
  QObject::connect(&w, &MainWindow::toggle_history_selection, &w, [x](const QString& id) {
    x->run([&](MainWindow&, AppState& s) { toggle_history_selection(s, utf8(id)); });
  });
  QObject::connect(&w, &MainWindow::toggle_history_details, &w, [x](const QString& id) {
    x->run([&](MainWindow&, AppState& s) { toggle_history_details(s, utf8(id)); });
  });
  QObject::connect(&w, &MainWindow::request_delete_selected_history, &w, [x] {
    x->run([&](MainWindow&, AppState& s) { request_delete_selected_history(s); });
  });
  QObject::connect(&w, &MainWindow::request_clear_history, &w, [x] {
    x->run([&](MainWindow&, AppState& s) { request_clear_history(s); });
  });
  QObject::connect(&w, &MainWindow::confirm_history_delete, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      const std::string message = confirm_history_delete(s);
      // An empty text means there is nothing to report, and the current status stays.
      if (!message.empty()) set_status_message(s, message);
    });
  });
  QObject::connect(&w, &MainWindow::cancel_history_delete, &w, [x] {
    x->run([&](MainWindow&, AppState& s) { cancel_history_delete(s); });
  });

  QObject::connect(&w, &MainWindow::retry_transfer, &w, [x](const QString& id) {
    x->run([&](MainWindow& w, AppState& s) {
      const auto out = retry_history_entry(s, utf8(id), utf8(w.send_text()));
      report(s, out.action);
      // When nothing was restored, the window's text must stay as the user left it.
      if (!out.restored) return;
      w.write_send_text(qt(out.send_text));
      // A send by pairing code needs a new room first, so the dialog opens with the old code
      // filled in. Setting send_code_retry makes request_send_pairing send once the room is ready,
      // hence the return before the direct send.
      if (!out.pairing_code.empty()) {
        w.write_send_code_text(qt(out.pairing_code));
        w.write_send_pairing_code_valid(true);
        w.write_send_code_custom(true);
        w.write_send_code_retry(true);
        w.write_send_code_dialog_visible(true);
        return;
      }
      if (!out.send_now) return;
      // Sends the text the window shows now, which is the restored one written above.
      const auto sent = start_send_to_selected(s, utf8(w.send_text()));
      report(s, sent);
      if (sent.changed) {
        w.write_send_text(QString());
        x->show_tasks();
      } else {
        // Comes after report, so this text takes the status line; the restored content stays in
        // place for another try.
        set_status_message(s, "发送内容已恢复，请选择设备后重试。");
      }
    });
  });

  // Preview and clipboard.
  // A picture of a history entry opens among the pictures of the open entry.
  QObject::connect(&w, &MainWindow::preview_history_image, &w, [x](const QString& path) {
    x->run([&](MainWindow& w, AppState&) {
      std::vector<std::string> paths;
      for (const auto& row : w.history_entry_rows_model()->rows()) {
        // Rows without a picture are left out, so the preview steps from picture to picture in row
        // order.
        if (!row.image.isNull()) paths.push_back(utf8(row.path));
      }
      const std::string shown = utf8(path);
      auto it = std::find_if(paths.begin(), paths.end(), [&](const std::string& p) {
        // Compared as paths, element by element, so "a//b" matches "a/b" where the plain strings
        // would differ.
        return std::filesystem::path(p) == std::filesystem::path(shown);
      });
      // A picture outside the shown rows is still opened, as the last one. The iterator is taken
      // from insert because the vector may have moved its elements.
      if (it == paths.end()) it = paths.insert(paths.end(), shown);
      const auto index = static_cast<size_t>(it - paths.begin());
      x->open_preview(w, std::move(paths), index, "无法加载这张历史图片。");
    });
  });
  QObject::connect(&w, &MainWindow::show_preview_image, &w, [x](int step) {
    x->run([&](MainWindow& w, AppState&) { x->step_preview(w, step); }, false);
  });
  // Failures of the clipboard and of saving go to the notice; successes
  // pass on the status line.
  QObject::connect(&w, &MainWindow::copy_preview_image, &w, [x] {
    x->run([&](MainWindow& w, AppState& s) {
      // Copies the picture as loaded in the preview, without reading the file again.
      if (x->services.copy_image(w.preview_image())) {
        set_status_message(s, "图片已复制到剪贴板。");
      } else {
        s.notice_text = "复制图片失败：clipboard unavailable";
      }
    });
  });
  // The file is copied as it is: the picture keeps its format and quality.
  QObject::connect(&w, &MainWindow::save_preview_image, &w, [x] {
    x->run([&](MainWindow& w, AppState& s) {
      // The preview's title is the path of the picture it shows.
      const std::filesystem::path source(utf8(w.preview_title()));
      std::error_code ec;
      // With no picture open or its file gone, no save dialog appears.
      if (source.empty() || !std::filesystem::exists(source, ec)) return;
      // "/a/b/p.png" proposes "p.png"; the fixed name is for a path that ends without a file name.
      const std::string suggested =
          source.has_filename() ? path_to_utf8(source.filename()) : std::string("clipboard-image.png");
      const auto target =
          x->services.pick_save_file(tr_ui(s, "保存剪贴板图片"), qt(suggested),
                                     tr_ui(s, "PNG 图片"));
      if (!target) return;
      // An existing target is replaced. A failure lands in ec and becomes the notice instead of an
      // exception.
      std::filesystem::copy_file(source, *target,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        s.notice_text = "保存图片失败：" + ec.message();
      } else {
        set_status_message(s, "图片已保存到所选文件。");
      }
    });
  });
  QObject::connect(&w, &MainWindow::copy_text, &w, [x](const QString& text) {
    x->run([&](MainWindow&, AppState& s) {
      // The service returns false when there is no clipboard, and then the notice says so.
      if (x->services.copy_text(text)) {
        set_status_message(s, "文本已复制到剪贴板");
      } else {
        s.notice_text = "复制文本失败：clipboard unavailable";
      }
    });
  });

  // Opening things.
  QObject::connect(&w, &MainWindow::open_path, &w, [x](const QString& path) {
    x->run([&](MainWindow&, AppState&) {
      x->services.open_path(utf8(path));
    });
  });
  QObject::connect(&w, &MainWindow::show_in_folder, &w, [x](const QString& path) {
    x->run([&](MainWindow&, AppState& s) {
      // An item moved or deleted since it was recorded: say so rather than
      // open a folder without it.
      const std::string text = utf8(path);
      std::error_code ec;
      if (!trim_unicode_whitespace(text).empty() &&
          !std::filesystem::exists(std::filesystem::path(text), ec)) {
        set_status_message(s, "找不到该文件或文件夹，可能已被移动或删除：" + text);
      }
      x->services.reveal_path(text);
    });
  });
  QObject::connect(&w, &MainWindow::open_link, &w, [x](const QString& url) {
    x->run([&](MainWindow&, AppState&) {
      // Only the product's own download pages, whatever the page asks for.
      if (!is_download_page_link(utf8(url), *x->services.download_site_host)) {
        KORVA_LOG(warn, "desktop", "refused to open a link that is not a download page: {}",
                  utf8(url));
        return;
      }
      x->services.open_url(url);
    }, false);
  });

  // Settings page.
  bind_settings_page(w, x);
  QObject::connect(&w, &MainWindow::choose_receive_folder, &w, [x] {
    x->run([&](MainWindow& w, AppState& s) {
      const auto folder = x->services.pick_folder(tr_ui(s, "选择接收目录"), w.receive_folder());
      if (!folder) return;
      // Checked before the field is written, so the user gets a reason. The field's own change
      // handler would just put the old folder back.
      if (const auto problem = receive_folder_problem(*folder); !problem.empty()) {
        const std::string args[] = {path_to_utf8(*folder)};
        s.notice_text = fill_text_placeholders(problem, args);
        return;
      }
      // Must come before the save: the change handler from bind_settings_page takes the folder
      // into the record, and the save stores that record.
      w.write_receive_folder(qt(path_to_utf8(*folder)));
      save_settings_page(s);
    });
  });
  QObject::connect(&w, &MainWindow::open_receive_folder, &w, [x] {
    x->run([&](MainWindow& w, AppState&) {
      x->services.open_folder(utf8(w.receive_folder()));
    });
  });
  QObject::connect(&w, &MainWindow::open_logs_folder, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      std::filesystem::path folder = s.app_data_dir / "logs";
      // The folder of the last transfer log wins over the default one. The parent test keeps a
      // bare file name from giving an empty path.
      if (s.last_transfer_log_path && s.last_transfer_log_path->has_parent_path()) {
        folder = s.last_transfer_log_path->parent_path();
      }
      std::error_code ec;
      // On first use the folder may not exist yet; a failure is ignored and the folder is still
      // passed on.
      std::filesystem::create_directories(folder, ec);
      x->services.open_folder(path_to_utf8(folder));
    });
  });
  QObject::connect(&w, &MainWindow::set_device_name, &w, [x](const QString& name) {
    x->run([&](MainWindow& w, AppState& s) {
      // The saved name with spaces around it is confirmed too: the field
      // takes the trimmed name back, with nothing to restart.
      if (commit_device_name(s, utf8(name)) == DeviceNameCommit::invalid) return;
      // Read back from the record, not taken from the signal, because the stored name is trimmed.
      const QString saved = qt(s.settings.device_name.get());
      w.write_local_device_name(saved);
      w.write_device_name_input(saved);
      w.write_device_name_valid(true);
      w.write_device_name_hint(tr_ui(s, "设备名称已更新。"));
    });
  });
  QObject::connect(&w, &MainWindow::set_language, &w, [x](const QString& code) {
    x->run([&](MainWindow& w, AppState& s) {
      // Normalised once, so the record and the window hold the same value.
      const std::string setting = normalize_language_setting(utf8(code));
      // Read before the new value is set, because both retranslate calls need the language the
      // shown texts were made in.
      const std::string before = s.settings.language.text();
      s.settings.language.set(setting);
      retranslate_update_texts(s, before);
      retranslate_shown_texts(s, before);
      save_settings(s);
      // The language field shows the setting, while the interface needs the language it resolves
      // to.
      const std::string effective = resolve_ui_language(setting);
      w.write_language_setting(qt(setting));
      w.write_ui_language(qt(effective));
      // Translated with the new language directly, since the hint is a window text that the state
      // does not hold.
      w.write_device_name_hint(
          qt(translate_ui_text(effective, "设备名称用于让其他设备识别这台设备。")));
    });
  });
  QObject::connect(&w, &MainWindow::apply_settings, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      const bool allowed = s.settings.allow_lan_discovery.get();
      // Compared before save_settings_page at the end stores the new value in the flag; after it,
      // the two would be equal and no restart would be asked for.
      if (s.lan.lan_discovery_allowed->load() != allowed &&
          s.children.contains(kReceiveServiceKey)) {
        request_receive_service_restart(s);
      }
      const bool logs = s.settings.transfer_logs_enabled.get();
      // exchange stores the new value and returns the old one in one step. It stands left of the
      // &&, so the flag is updated even when no service runs.
      if (s.transfer_logs_enabled->exchange(logs) != logs &&
          s.children.contains(kReceiveServiceKey)) {
        request_receive_service_restart(s);
      }
      save_settings_page(s);
    });
  });
  QObject::connect(&w, &MainWindow::close_action_changed, &w, [x](const QString& action) {
    x->run([&](MainWindow& w, AppState& s) {
      // Any other value is ignored before it can reach the window or the record.
      if (action != QStringLiteral("tray") && action != QStringLiteral("exit")) return;
      w.write_close_action(action);
      // Choosing the stored action again writes no file.
      if (s.settings.close_action.text() == utf8(action)) return;
      s.settings.close_action.set(utf8(action));
      save_settings(s);
    });
  });
  QObject::connect(&w, &MainWindow::add_relay, &w, [x](const QString& url) {
    x->run([&](MainWindow& w, AppState& s) {
      const auto out = add_custom_relay(s, utf8(url));
      report(s, out);
      // The input is emptied only when the action says so; otherwise the typed address stays and
      // can be corrected.
      if (out.clear_input) w.write_relay_input(QString());
    });
  });
  QObject::connect(&w, &MainWindow::remove_relay, &w, [x](int position) {
    x->run([&](MainWindow&, AppState& s) { report(s, remove_custom_relay(s, position)); });
  });
  QObject::connect(&w, &MainWindow::close_notice, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      s.notice_text.clear();
      // The window's one close button clears both texts, whichever was showing.
      s.receive_error_text.clear();
    });
  });

  // Dialogs both the desktop and the window open and close: the state
  // follows the window, so the next refresh keeps what the window did.
  QObject::connect(&w, &MainWindow::identity_cleared_dialog_visibleChanged, &w, [x] {
    x->run([&](MainWindow& w, AppState& s) {
      s.identity_cleared_dialog_visible = w.identity_cleared_dialog_visible();
    }, false);
  });
  QObject::connect(&w, &MainWindow::update_dialog_visibleChanged, &w, [x] {
    x->run([&](MainWindow& w, AppState& s) {
      s.update_view.update_dialog_visible = w.update_dialog_visible();
    }, false);
  });

  // Updates.
  QObject::connect(&w, &MainWindow::request_update_check, &w, [x] {
    x->run([&](MainWindow&, AppState& s) { check_for_updates(s, x->services.updates); }, false);
  });
  QObject::connect(&w, &MainWindow::request_update_download, &w, [x] {
    x->run([&](MainWindow&, AppState& s) { download_update_now(s, x->services.updates); }, false);
  });
  QObject::connect(&w, &MainWindow::request_update_install, &w, [x] {
    x->run([&](MainWindow&, AppState& s) {
      restart_to_update(s, **x->services.shell, x->services.updates);
    }, false);
  });

  // These handlers need neither the wiring nor the state, which is why they have a function of
  // their own.
  wire_input_filters(w);
}

}  // namespace

// The normalise and clamp handlers return the text to put in the field, while the is_valid ones
// only judge it and change nothing.
void wire_input_filters(MainWindow& w) {
  // No state, no refresh.
  w.set_normalize_pairing_code_handler(
      [](const QString& t) { return qt(filter_pairing_code(utf8(t))); });
  w.set_normalize_identity_code_handler(
      [](const QString& t) { return qt(filter_identity_code(utf8(t))); });
  w.set_is_valid_pairing_code_handler(
      [](const QString& t) { return is_pairing_code_input(utf8(t)); });
  w.set_is_valid_identity_code_handler(
      [](const QString& t) { return is_identity_code_input(utf8(t)); });
  w.set_is_valid_device_name_handler(
      [](const QString& t) { return is_valid_display_name(utf8(t)); });
  w.set_is_valid_favorite_name_handler(
      [](const QString& t) { return is_valid_favorite_name(utf8(t)); });
  w.set_clamp_favorite_name_handler(
      [](const QString& t) { return qt(clamp_favorite_name(utf8(t))); });
}

MainWindowServices MainWindowServices::system(QWindow& main_window, UiEventQueueHandle queue,
                                              std::function<void()> refresh,
                                              DesktopShell& shell) {
  // Captured as a plain pointer by the dialogs, and the shell is held the same way, so both must
  // outlive these services.
  QWindow* main = &main_window;
  return MainWindowServices{
      .refresh = std::move(refresh),
      .shell = &shell,
      .pick_files = [main](const QString& title) { return pick_files_dialog(*main, title).paths; },
      .pick_folder = [main](const QString& title,
                            const QString& start) -> std::optional<std::filesystem::path> {
        PickResult r = pick_folder_dialog_at(*main, title, start);
        // No path means the dialog was cancelled; the callers then return without a change.
        if (r.paths.empty()) return std::nullopt;
        return r.paths.front();
      },
      .pick_save_file = [main](const QString& title, const QString& suggested,
                               const QString& filter) -> std::optional<std::filesystem::path> {
        PickResult r = save_file_dialog(*main, title, suggested, filter);
        if (r.paths.empty()) return std::nullopt;
        return r.paths.front();
      },
      .read_clipboard_image = [] { return gui::read_clipboard_image(); },
      .run_in_background =
          [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); },
      .start_identity_check =
          [queue](std::string rendezvous, std::string code) {
            // The lambda holds its own queue handle, so the answer reaches the UI through the same
            // queue as other events.
            start_identity_code_check(std::move(rendezvous), std::move(code), queue);
          },
      .copy_text =
          [](const QString& text) {
            if (!QGuiApplication::clipboard()) return false;
            QGuiApplication::clipboard()->setText(text);
            return true;
          },
      .copy_image =
          [](const QImage& image) {
            // A null picture is refused before it can replace what the clipboard holds.
            if (!QGuiApplication::clipboard() || image.isNull()) return false;
            QGuiApplication::clipboard()->setImage(image);
            return true;
          },
      .open_url = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); },
      .download_site_host = korva::desktop::download_site_host(),
      .open_path = [](const std::string& path) { (void)open_in_explorer(path); },
      .reveal_path = [](const std::string& path) { (void)reveal_item(path); },
      .open_folder = [](const std::string& folder) { reveal_in_explorer(folder); },
      .refresh_nearby =
          [](AppState& s) { return spawn_lan_refresh_thread(s.lan, s.ui_event_queue); },
      .firewall = platform::make_firewall_backend(),
      .updates = UpdateServices::system(),
  };
}

void wire_main_window_callbacks(facades::MainWindow& window, std::shared_ptr<AppState> state,
                                MainWindowServices services) {
  // No owner is kept here: the slots and handlers share the wiring, which therefore lasts as long
  // as they do. The constructor notes the current thread, so the call belongs on the UI thread.
  wire(window, std::make_shared<Wiring>(window, std::move(state), std::move(services)));
}

}  // namespace korva::desktop::gui
