// The gallery's table of shots. A screen adds its pictures with one entry
// here (and, for a page, its URL in the shell's screen table).
#include "shots.hpp"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QVariant>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop/base/devices/device_text.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/records/job_state.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/rows.hpp"
#include "desktop/gui/presenters/window_views.hpp"
#include "desktop/gui/refresh/qt_images.hpp"
#include "desktop_qt/quick_items.hpp"

namespace korva::desktop::gallery {

// `source` is the Chinese text the translation is looked up by. Placeholders such as {0} must
// still be in it: callers fill them in the result, since a text filled beforehand would no longer
// be the one looked up.
QString Look::tr(const char* source) const {
  return QString::fromStdString(translate_dynamic_text(language.toStdString(), source));
}

namespace {

using test::find_item;

using facades::MainWindow;

const QSize kMainSize(1160, 790);
// Used by the "-smallest" shots of the main window's pages; the announcement window has a smaller
// size of its own, given at its shot.
const QSize kMainSmallest(720, 440);

// What the desktop writes on its first refresh, in the look's language.
void started(MainWindow& f, const Look& look, const QString& page) {
  // The base the main window's fills build on. They call it first and write their own values
  // afterwards, so the last write wins: the badge shots replace the three counts set here, and the
  // empty send shots clear the target name.
  f.write_app_version(QStringLiteral("1.0.4"));
  f.write_current_page(page);
  f.write_status_line_text(look.tr("就绪"));
  f.write_send_summary(look.tr("共 3 项 · 约 12.4 MB"));
  f.write_receive_summary(look.tr("共 1 个待确认任务 · 2 个传输正在进行中"));
  f.write_history_summary(look.tr("共 42 条历史记录，发送 30 条，接收 12 条"));
  f.write_device_name_hint(look.tr("设备名称用于让其他设备识别这台设备。"));
  // A name given by a user, so it is the same in every language and does not go through tr().
  f.write_selected_target_name(QString::fromUtf8("书房的台式机"));
  f.write_task_count(2);
  f.write_send_badge_count(1);
  f.write_receive_badge_count(2);
}

std::function<void(MainWindow&, const Look&)> page(const char* key) {
  // Copied into the closure as a QString, because the fill runs later, once for each look the shot
  // is opened in.
  const QString page_key = QString::fromUtf8(key);
  return [page_key](MainWindow& f, const Look& look) { started(f, look, page_key); };
}

// 500 characters of a device name, mixed scripts.
QString long_text(const QString& unit) {
  // Repeats `unit` until 500 UTF-16 units are reached and cuts off the rest. An empty unit would
  // loop without end, and a unit with emoji could be cut in the middle of a surrogate pair.
  // "very-long-file-name-" has 20 units and fits exactly 25 times.
  QString text;
  while (text.size() < 500) text += unit;
  return text.left(500);
}

// Shows the hint without moving a pointer: it sets the place where the pointer would be and calls
// the hint's own function. Like the other helpers that run on a shown window, it returns quietly
// when an item is not found, and the picture is then taken without the hint.
void open_hint(QQuickWindow& window, const char* anchor) {
  QQuickItem* item = find_item(window.contentItem(), QString::fromUtf8(anchor));
  if (item == nullptr) return;
  QQuickItem* hint = find_item(item, QStringLiteral("hint"));
  if (hint == nullptr) return;
  hint->setProperty("pointer_x", 60);
  hint->setProperty("pointer_y", 20);
  QMetaObject::invokeMethod(hint, "show_tooltip");
}

// Fills what the device rows have in common. `available` follows `online`; the marks for a
// selected device, a changed identity or a running pairing are set by the caller on the row it
// gets back.
models::DeviceRow device(const QString& key, const QString& name, const char* platform,
                         const QString& status, bool favorite, bool online) {
  models::DeviceRow row;
  row.target_key = key;
  row.display_name = name;
  row.platform = QString::fromUtf8(platform);
  row.state_text = status;
  row.favorite = favorite;
  row.online = online;
  row.available = online;
  return row;
}

// The path is made up from the name, so the row shows a plausible place without a file behind it.
models::SendItemRow send_item(int id, const QString& name, const char* kind, const QString& detail) {
  models::SendItemRow row;
  row.id = id;
  row.name = name;
  row.kind = QString::fromUtf8(kind);
  row.detail = detail;
  row.path = QStringLiteral("/home/user/") + name;
  return row;
}

// The send page with a full send list, clipboard images and many devices;
// one favourite is selected, one is offline, one has a changed identity.
void crowded_send(MainWindow& f, const Look& look) {
  started(f, look, QStringLiteral("send"));
  f.write_quick_guide_dismissed(true);
  std::vector<models::SendItemRow> items;
  items.push_back(send_item(0, QStringLiteral("季度报告-最终版.pdf"), "file", QStringLiteral("2.4 MB")));
  items.push_back(send_item(1, QStringLiteral("照片"), "folder",
                            look.tr("共 {0} 个文件夹，{1} 个文件").replace(QLatin1String("{0}"), QLatin1String("3")).replace(QLatin1String("{1}"), QLatin1String("128"))));
  // 504 characters without a space, so the row has to shorten the name and cannot wrap it at a
  // word.
  items.push_back(send_item(2, long_text(QStringLiteral("very-long-file-name-")) + QStringLiteral(".zip"), "file", QStringLiteral("1.2 GB")));
  items.push_back(send_item(3, look.tr("文本消息"), "text", look.tr("文本内容")));
  // Four rows come before these, so the ids run from 0 to 9999 and the list holds 10000 rows.
  for (int i = 4; i < 10000; ++i)
    items.push_back(send_item(i, QStringLiteral("IMG_%1.jpg").arg(i), "file", QStringLiteral("3.1 MB")));
  f.write_send_items(std::move(items));
  // The counts are written apart from the rows and have to agree with them: two named files and
  // 9996 pictures make 9998 files, and with one folder and one text message that is 10000.
  f.write_send_item_count(10000);
  f.write_send_file_count(9998);
  f.write_send_folder_count(1);
  std::vector<models::ClipboardImageRow> images(3);
  // Three plain images in the hues 40, 130 and 220, so that they can be told apart in the strip.
  for (int i = 0; i < 3; ++i) {
    images[i].preview = QImage(96, 64, QImage::Format_ARGB32);
    images[i].preview.fill(QColor::fromHsv(40 + 90 * i, 90, 200));
    // Continues the numbering after the 10000 rows, whose ids end at 9999: the images stand at
    // 10000, 10001 and 10002.
    images[i].position = 10000 + i;
  }
  f.write_clipboard_image_rows(std::move(images));
  f.write_send_image_count(3);
  // The tags belong to the text and should appear as typed, not as bold type.
  f.write_send_text(QStringLiteral("<b>hello</b> 你好"));
  // The length in UTF-8 bytes: 12 for the tagged word, 1 for the space and 3 for each of the two
  // Chinese characters.
  f.write_send_text_bytes(19);
  f.write_send_list_caption(look.tr("已添加 {0} 个文件，共 {1}").replace(QLatin1String("{0}"), QLatin1String("9998")).replace(QLatin1String("{1}"), QLatin1String("30.2 GB")));
  std::vector<models::DeviceRow> favorites;
  // Kept in a variable so that `selected` can be set before the row is copied into the list; a
  // change after push_back would not reach it.
  auto chosen = device(QStringLiteral("a"), QString::fromUtf8("书房的台式机"), "other", look.tr("在线"), true, true);
  chosen.selected = true;
  favorites.push_back(chosen);
  favorites.push_back(device(QStringLiteral("b"), QStringLiteral("MacBook Pro"), "other", look.tr("离线"), true, false));
  // Joins two hard cases in one row: a name with markup followed by 500 characters, and a status
  // that is longer than the usual online or offline.
  auto changed = device(QStringLiteral("c"), QStringLiteral("<b>Markup</b> ") + long_text(QStringLiteral("名字")), "other",
                        look.tr("远端身份已变化，请重新配对"), true, true);
  changed.identity_changed = true;
  favorites.push_back(changed);
  // Twelve plain devices bring the favourites to 15, more than the ones with a special state
  // alone.
  for (int i = 0; i < 12; ++i)
    favorites.push_back(device(QStringLiteral("f%1").arg(i), QStringLiteral("Laptop %1").arg(i), "other", look.tr("在线"), true, true));
  f.write_favorite_devices(std::move(favorites));
  std::vector<models::DeviceRow> nearby;
  // One device is made for each platform name, so the loop bound of 7 has to change together with
  // this list.
  const char* platforms[] = {"windows_pc", "linux", "android", "macos", "iphone", "ipad", "other"};
  for (int i = 0; i < 7; ++i)
    nearby.push_back(device(QStringLiteral("n%1").arg(i), QStringLiteral("Device-%1").arg(i), platforms[i],
                            QStringLiteral("192.168.1.%1").arg(10 + i), false, true));
  auto pairing = device(QStringLiteral("p"), QStringLiteral("K7Q-2MX"), "other", look.tr("正在创建发送配对…"), false, false);
  pairing.has_pairing_job = true;
  pairing.pairing_pending = true;
  // Put in front, so the device with a pending pairing is the first of the eight nearby ones. It
  // is neither online nor available, unlike the seven others.
  nearby.insert(nearby.begin(), pairing);
  f.write_nearby_devices(std::move(nearby));
  f.write_send_ready(true);
}

// Runs the event loop until colour fades started by the first theme write
// are over.
void let_fades_end(QQuickWindow&) {
  // The window is not needed; the parameter is there so that the function fits the `after_show`
  // slot of a shot. The wait has a fixed length and comes on top of the settling that
  // ShotEngine::open does before and after it.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 300) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

// Scrolls the send page down to its device card.
void scroll_to_end(QQuickWindow& window) {
  // The page itself is the scrolling item here, with contentHeight and contentY of its own. The
  // settings page differs: there the scrolling item has to be fetched from the page first.
  QQuickItem* page = find_item(window.contentItem(), QStringLiteral("sendPage"));
  if (page == nullptr) return;
  // The furthest scroll position: content 1200 high in a page of 700 gives 500. Content that fits
  // gives zero or less, and the page then stays at the top.
  const double end = page->property("contentHeight").toDouble() - page->height();
  page->setProperty("contentY", end > 0 ? end : 0.0);
}

// Sets members of the facade a dialog was opened with, once it is shown
// (the dialogs that start empty clear what was there before).
void set_after_open(QQuickWindow& window, const char* dialog,
                    const std::vector<std::pair<const char*, QVariant>>& values) {
  // Reaches the facade through the dialog's own `facade` property, as a function run after showing
  // is handed nothing but the window.
  QQuickItem* item = find_item(window.contentItem(), QString::fromUtf8(dialog));
  if (item == nullptr) return;
  QObject* facade = item->property("facade").value<QObject*>();
  if (facade == nullptr) return;
  // Written by property name through the meta-object. A name that the facade does not declare
  // raises no error: Qt stores it as a dynamic property, and the dialog stays unchanged.
  for (const auto& [name, value] : values) facade->setProperty(name, value);
}

// A picture standing in for a clipboard image.
QImage sample_image(int width, int height) {
  // Hue runs from left to right over 0 to 299 and brightness from top to bottom over 150 to 249,
  // so stretching, cropping or a wrong orientation can be seen in the picture. The loops do not
  // run for an empty size, so the divisions by width and height are not reached with zero.
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.setPixelColor(x, y, QColor::fromHsv((x * 300 / width) % 360, 120, 150 + y * 100 / height));
    }
  }
  return image;
}

// The dialogs and overlays of the main window, each in its states.
void add_dialog_shots(std::vector<Shot>& shots, const QString& main) {
  using Fill = std::function<void(MainWindow&, const Look&)>;
  // Adds one dialog shot in three languages and two themes. The wrapped fill writes the common
  // state on the send page first and then the dialog's own values, so the entries below state just
  // what makes their dialog differ. `fill` is copied into the closure because the shot outlives
  // this function.
  const auto shot = [&](const char* name, Fill fill, std::function<void(QQuickWindow&)> after = {}) {
    shots.push_back({QStringLiteral("dialog-") + QString::fromUtf8(name), main, kMainSize,
                     Looks::languages_and_themes,
                     [fill](MainWindow& f, const Look& look) {
                       started(f, look, QStringLiteral("send"));
                       fill(f, look);
                     },
                     std::move(after)});
  };
  shot("confirm-favorite", [](MainWindow& f, const Look& look) {
    // The name is put in after the translation, because the sentence with its {0} is what is
    // looked up.
    f.write_confirm_favorite_text(
        look.tr("确定要从常用设备中移除“{0}”吗？").replace(QLatin1String("{0}"), QStringLiteral("Office PC")));
    f.write_confirm_favorite_dialog_visible(true);
  });
  shot("history-delete-selected", [](MainWindow& f, const Look&) {
    f.write_history_delete_count(1);
    f.write_history_delete_dialog_visible(true);
  });
  shot("history-clear-all", [](MainWindow& f, const Look&) {
    // The same dialog as for the selected entries, with the flag for the whole history set. The 42
    // agrees with the history summary written by started().
    f.write_history_delete_all(true);
    f.write_history_delete_count(42);
    f.write_history_delete_dialog_visible(true);
  });
  shot("identity-cleared", [](MainWindow& f, const Look&) {
    f.write_identity_cleared_dialog_visible(true);
  });
  shot("send-code-create", [](MainWindow& f, const Look&) {
    f.write_send_code_dialog_visible(true);
  });
  shot("send-code-retry", [](MainWindow& f, const Look& look) {
    // The retry state is made of the code, its valid mark and the retry flag together. A warning
    // is shown at the same time, so the dialog is pictured along with the message.
    f.write_send_code_text(QStringLiteral("K7Q42M"));
    f.write_send_pairing_code_valid(true);
    f.write_send_code_retry(true);
    f.write_send_code_dialog_visible(true);
    f.write_warning_text(look.tr("已恢复发送内容，请确认配对码后继续。"));
  });
  // The fill opens the dialog and nothing more. The code and its valid mark follow in the second
  // function, which runs once the window is shown.
  shot("receive-code", [](MainWindow& f, const Look&) { f.write_receive_code_dialog_visible(true); },
       [](QQuickWindow& w) {
         set_after_open(w, "receivePairingCodeDialog",
                        {{"receive_pairing_code", QStringLiteral("AB12CD")},
                         {"receive_pairing_code_valid", true}});
       });
  shot("add-remote-empty", [](MainWindow& f, const Look&) {
    f.write_add_remote_device_dialog_visible(true);
  });
  shot("add-remote-checking", [](MainWindow& f, const Look& look) {
    // A code that is complete and being checked: the valid mark and the checking flag are both
    // set, and the message says what is going on.
    f.write_remote_code_input(QStringLiteral("AB12CD34EF"));
    f.write_remote_code_valid(true);
    f.write_remote_code_checking(true);
    f.write_remote_device_message(look.tr("正在验证身份码…"));
    f.write_add_remote_device_dialog_visible(true);
  });
  shot("add-remote-not-found", [](MainWindow& f, const Look& look) {
    // Differs from the checking state in two things: the checking flag is not written, and the
    // message tells of the failure. Code and valid mark are the same, so the two pictures can be
    // compared.
    f.write_remote_code_input(QStringLiteral("AB12CD34EF"));
    f.write_remote_code_valid(true);
    f.write_remote_device_message(
        look.tr("添加远程设备失败：请确认对方身份码已注册，再核对身份码和网络后重试。"));
    f.write_add_remote_device_dialog_visible(true);
  });
  shot("rename", [](MainWindow& f, const Look& look) {
    f.write_rename_device_title(look.tr("添加常用设备"));
    f.write_rename_text(look.tr("远程设备"));
    f.write_rename_device_name_valid(true);
    f.write_rename_dialog_visible(true);
    // The warning appears together with the dialog, as the device was found but is offline and
    // still needs a name.
    f.write_warning_text(look.tr("身份码已验证，设备离线；请设置名称。"));
  });
  shot("toast-long", [](MainWindow& f, const Look&) {
    // The 500 characters are cut again to 160, which makes a message too long for a short line but
    // still of a size that a toast can hold. It carries tags, which should show as text.
    f.write_warning_text(long_text(QStringLiteral("<b>状态</b> status message ")).left(160));
  });
  shot("notice", [](MainWindow& f, const Look& look) {
    f.write_notice_text(look.tr("这是远端身份码，请在发送页通过添加远程设备加入常用列表。"));
  });
  // What the four update states share. It is captured by value in the fills below, as they run
  // after this function has returned.
  const auto update = [](MainWindow& f, const Look&) {
    f.write_update_latest_version(QStringLiteral("1.1.0"));
    f.write_update_package_size(QStringLiteral("12.3 MB"));
    f.write_update_sha256(QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"));
    f.write_update_dialog_visible(true);
  };
  // The offer is the common state alone. The three others call `update` first and add to it: the
  // downloading flag with a text, the ready flag, or a text alone for the failure.
  shot("update-offer", update);
  shot("update-downloading", [update](MainWindow& f, const Look& look) {
    update(f, look);
    f.write_update_downloading(true);
    f.write_update_detail_text(look.tr("正在准备更新…"));
  });
  shot("update-ready", [update](MainWindow& f, const Look& look) {
    update(f, look);
    f.write_update_ready(true);
  });
  shot("update-failed", [update](MainWindow& f, const Look& look) {
    update(f, look);
    f.write_update_detail_text(look.tr("下载更新失败，请检查网络后重试。"));
  });
  shot("preview-one", [](MainWindow& f, const Look&) {
    // Larger than the 1160 by 790 window in both directions, so the preview has to scale it down.
    // The next shot uses an upright picture that is smaller than the window, with a count of 3.
    f.write_preview_image(sample_image(1600, 1000));
    f.write_image_preview_count(1);
    f.write_image_preview_visible(true);
  });
  shot("preview-several", [](MainWindow& f, const Look&) {
    f.write_preview_image(sample_image(300, 500));
    f.write_image_preview_count(3);
    f.write_image_preview_visible(true);
  });
  shot("about", [](MainWindow& f, const Look&) { f.write_about_dialog_visible(true); });
}

// Fills "{}" or "{N}" placeholders in order, as the desktop does.
QString fill_slots(QString text, const QStringList& values) {
  // Value i goes into "{i}" wherever that occurs; if it does not occur, the value takes the first
  // "{}" still left. With "2" and "128", a text with two "{}" gets them in that order. A value
  // without a slot is dropped. A value that holds "{}" itself would be filled by the next one, so
  // values must not contain it.
  for (int i = 0; i < values.size(); ++i) {
    const QString numbered = QStringLiteral("{%1}").arg(i);
    if (text.contains(numbered)) {
      text.replace(numbered, values[i]);
    } else {
      const qsizetype at = text.indexOf(QLatin1String("{}"));
      if (at >= 0) text.replace(at, 2, values[i]);
    }
  }
  return text;
}

// A history row as the refresh writes it.
models::HistoryRow history_row(const Look& look, const QString& id, const char* direction,
                               const QString& peer, const QString& title, const char* kind,
                               const QString& summary, const char* state, const QString& time) {
  // Fills what a closed row needs. Day headers, details and selection are set by the callers on
  // rows.back(), right after they have added the row.
  models::HistoryRow row;
  row.id = id;
  row.direction = QString::fromUtf8(direction);
  // The direction picks the sentence, and anything but "sent" reads as received. The peer's name
  // is put in after translating.
  row.peer_title = look.tr(row.direction == QLatin1String("sent") ? "发送给 {0}" : "接收自 {0}")
                       .replace(QLatin1String("{0}"), peer);
  row.title_text = title;
  row.kind_label = look.tr(kind);
  row.content_summary = summary;
  row.record_detail = QStringLiteral("P2P");
  row.state_key = QString::fromUtf8(state);
  // Two states have a label of their own; any other key, not just "failed", is shown as failed.
  const char* label = row.state_key == QLatin1String("success")     ? "成功"
                      : row.state_key == QLatin1String("cancelled") ? "已取消"
                                                                    : "失败";
  row.state_label = look.tr(label);
  row.time_text = time;
  // Only something that was sent can be sent again, and only if it did not succeed: a cancelled or
  // failed sending offers it, a failed receive does not.
  row.can_retry = row.direction == QLatin1String("sent") && row.state_key != QLatin1String("success");
  return row;
}

// The history page with entries of three days, one open with text,
// pictures and files; `managing` shows management mode with a selection.
void typical_history(MainWindow& f, const Look& look, bool managing) {
  started(f, look, QStringLiteral("history"));
  // Serves texts with the single placeholder {0}; those with unnumbered slots go through
  // fill_slots instead.
  const auto fill = [&](const char* source, const QString& value) {
    return look.tr(source).replace(QLatin1String("{0}"), value);
  };
  std::vector<models::HistoryRow> rows;
  rows.push_back(history_row(look, QStringLiteral("record-1"), "sent", QString::fromUtf8("书房的台式机"),
                             look.tr("文本消息"), "文本", fill("文本 {0} 字节", QStringLiteral("2150")), "success",
                             QStringLiteral("14:32")));
  // Only the first row of a day carries a header. The two rows after this one have none and so
  // belong to the same day; the fourth and fifth rows open the next two groups.
  rows.back().day_header = look.tr("今天");
  rows.back().has_details = true;
  rows.back().details_open = true;
  // The content block with pictures, a picture, a folder and a file.
  rows.back().detail_rows = 4;
  // The one folder among the four detail rows filled in below.
  rows.back().detail_folders = 1;
  rows.back().details_have_content = true;
  // Selected in management mode, together with the fourth row; the selected count written at the
  // end has to say 2 for that reason.
  rows.back().selected = managing;
  rows.push_back(history_row(look, QStringLiteral("record-2"), "received", QStringLiteral("MacBook Pro"),
                             QString::fromUtf8("季度报告-最终版.pdf"), "文件", fill("文件 {0}", QString::fromUtf8("季度报告-最终版.pdf")), "success",
                             QStringLiteral("11:05")));
  rows.back().has_details = true;
  // Puts a peer name with tags and an ampersand next to a title of 504 characters, in a row that
  // failed and can therefore be retried.
  rows.push_back(history_row(look, QStringLiteral("record-3"), "sent",
                             QStringLiteral("<b>Markup</b> & <i>name</i>"),
                             long_text(QStringLiteral("very-long-file-name-")) + QStringLiteral(".zip"),
                             "文件", fill("文件 {0}", QStringLiteral("very-long-file-name.zip")), "failed", QStringLiteral("09:40")));
  // Replaces the "P2P" that history_row writes, so the list shows both kinds of route.
  rows.back().record_detail = QString::fromUtf8("中继");
  rows.back().has_details = true;
  rows.push_back(history_row(look, QStringLiteral("record-4"), "sent", QString::fromUtf8("配对码 K7Q2MX"),
                             QString::fromUtf8("照片"), "文件夹", fill("目录 {0}", QString::fromUtf8("照片")), "cancelled",
                             QStringLiteral("21:17")));
  rows.back().day_header = look.tr("昨天");
  rows.back().selected = managing;
  rows.push_back(history_row(look, QStringLiteral("record-5"), "received", QStringLiteral("Pixel 8"),
                             look.tr("剪贴板图片"), "剪贴板图片", fill("图片 {0} 张", QStringLiteral("1")), "success",
                             QStringLiteral("2026-03-02 08:00")));
  rows.back().day_header = look.tr("更早");
  // The time text of this row includes its date, since the header above it names no single day.
  rows.back().show_date = true;
  // A record without a known route: the detail is a question mark in place of the usual word.
  rows.back().record_detail = QStringLiteral("?");
  f.write_history_groups(std::move(rows));

  // The details are one list for the page and not part of a row. They belong to the first row, the
  // one with details_open, and their number has to match its detail_rows of 4.
  std::vector<models::HistoryDetailRow> details(4);
  details[0].kind = QStringLiteral("content");
  details[0].name = look.tr("内容");
  // Holds line breaks, tags and an address, so the picture shows whether the text is kept as it
  // came.
  details[0].text = QString::fromUtf8(
      "会议纪要：\n1. 周五前提交季度报告\n2. <b>不是粗体</b> & 链接 https://example.org/a");
  // The three things listed under the content block, gathered in a small table so that one loop
  // can turn them into rows.
  struct Item {
    const char* kind;
    const char* name;
    QString detail;
    bool exists;
  };
  const Item items[] = {
      {"image", "IMG_2031.png", fill_slots(look.tr("图片 · {}"), {QStringLiteral("1.4 MB")}), true},
      {"folder", "照片",
       fill_slots(look.tr("{} 个文件夹，{} 个文件"), {QStringLiteral("2"), QStringLiteral("128")}), true},
      {"file", "<i>moved</i>-away.txt", fill_slots(look.tr("文件 · {}"), {QStringLiteral("12 KB")}), false},
  };
  // Row 0 is the content block, so item i goes to row i + 1. The path is derived from the name.
  for (int i = 0; i < 3; ++i) {
    auto& d = details[i + 1];
    d.kind = QString::fromUtf8(items[i].kind);
    d.name = QString::fromUtf8(items[i].name);
    d.path = QStringLiteral("/home/user/Downloads/") + d.name;
    d.detail = items[i].detail;
    // False for the third item, which gives a row whose file is no longer there.
    d.path_exists = items[i].exists;
  }
  // True for the rows 0 to 2 and false for row 3, the last one.
  for (int i = 0; i < 4; ++i) details[i].has_next = i < 3;
  f.write_history_detail_rows(std::move(details));
  std::vector<models::HistoryImagePreview> images(6);
  for (int i = 0; i < 6; ++i) {
    // The third picture is a strip of 400 by 40 among five of 160 by 120, so the previews have to
    // cope with an unusual shape. The hues go from 20 to 270 in steps of 50.
    images[i].image = QImage(i == 2 ? 400 : 160, i == 2 ? 40 : 120, QImage::Format_ARGB32);
    images[i].image.fill(QColor::fromHsv(20 + 50 * i, 110, 210));
    images[i].path = QStringLiteral("/home/user/Pictures/%1.png").arg(i);
  }
  f.write_history_entry_rows(std::move(images));
  // Agrees with the 42 entries named in the summary from started(), not with the five rows made
  // here.
  f.write_history_shown_count(42);
  f.write_history_manage_mode(managing);
  // The two rows marked as selected above. Outside management mode nothing is selected and the
  // count is 0.
  f.write_history_selected_count(managing ? 2 : 0);
}

// Names that peers chose, with direction overrides and right-to-left
// scripts, as the refresh shows them.
void peer_named_history(MainWindow& f, const Look& look) {
  started(f, look, QStringLiteral("history"));
  // Every name and file that comes from a peer goes through isolated_peer_text before it is placed
  // in a sentence or a row; the request window shot with such a name uses the same function.
  const auto peer = [](const char* text) {
    return QString::fromStdString(isolated_peer_text(text));
  };
  const auto fill = [&](const char* source, const QString& value) {
    return look.tr(source).replace(QLatin1String("{0}"), value);
  };
  struct Entry {
    const char* peer;
    const char* file;
  };
  // Covers an override character inside Latin text, names in two right-to-left scripts and isolate
  // characters; the last entry is plain, for comparison. Without treatment, the override in the
  // first file name would make its end read backwards, so that "txt.exe" looks like "exe.txt".
  const Entry entries[] = {
      {"Eve\u202E's phone", "invoice\u202Etxt.exe"},
      {"מחשב המשרד", "דוח רבעוני 2026.pdf"},
      {"جهاز المكتب", "\u2067photo\u2069 (1).png"},
      {"Laptop", "notes.txt"},
  };
  std::vector<models::HistoryRow> rows;
  int i = 0;
  for (const Entry& e : entries) {
    // The entries alternate, starting with a received one, and i also becomes the second digit of
    // the hour, which gives 10:05 to 13:05. That works for up to ten entries.
    rows.push_back(history_row(look, QStringLiteral("record-%1").arg(i), i % 2 ? "sent" : "received",
                               peer(e.peer), peer(e.file), "文件", fill("文件 {0}", peer(e.file)), "success",
                               QStringLiteral("1%1:05").arg(i)));
    ++i;
  }
  rows.front().day_header = look.tr("今天");
  rows.front().has_details = true;
  rows.front().details_open = true;
  // Has to agree with the one detail row written below.
  rows.front().detail_rows = 1;
  f.write_history_groups(std::move(rows));
  std::vector<models::HistoryDetailRow> details(1);
  details[0].kind = QStringLiteral("file");
  // The detail repeats the file name of the opened row, so the same awkward name is seen both in
  // the list and in the details.
  details[0].name = peer(entries[0].file);
  details[0].detail = fill_slots(look.tr("文件 · {}"), {QStringLiteral("12 KB")});
  f.write_history_detail_rows(std::move(details));
  // The number of entries above; it has to be changed when one is added.
  f.write_history_shown_count(4);
}

// 500 entries, all closed.
void long_history(MainWindow& f, const Look& look) {
  started(f, look, QStringLiteral("history"));
  std::vector<models::HistoryRow> rows;
  // Mixes the rows by simple remainders: indexes divisible by 3 are received, the others sent, and
  // those divisible by 5 failed. Index 0 is thus a received row that failed, and 100 of the 500
  // rows are failures.
  for (int i = 0; i < 500; ++i) {
    rows.push_back(history_row(look, QStringLiteral("record-%1").arg(i), i % 3 ? "sent" : "received",
                               QStringLiteral("Device %1").arg(i % 7), QStringLiteral("file-%1.bin").arg(i),
                               "文件", look.tr("文件 {0}").replace(QLatin1String("{0}"), QStringLiteral("file-%1.bin").arg(i)),
                               i % 5 ? "success" : "failed",
                               QStringLiteral("2026-02-%1 10:00").arg(1 + i % 28, 2, 10, QLatin1Char('0'))));
    rows.back().show_date = true;
    rows.back().has_details = true;
  }
  // One header for the whole list, as all rows fall into the same group.
  rows.front().day_header = look.tr("更早");
  f.write_history_groups(std::move(rows));
  f.write_history_shown_count(500);
// The settings page as a desktop with a tray, relays and an update check
// fills it; the transfer-log option was on at start-up.
}

void settings_page(MainWindow& f, const Look& look) {
  started(f, look, QStringLiteral("settings"));
  // The name in use and the text in the name field are separate values. Writing the same text to
  // both shows the page with nothing changed by the user.
  f.write_local_device_name(QString::fromUtf8("书房的台式机"));
  f.write_device_name_input(QString::fromUtf8("书房的台式机"));
  f.write_device_name_valid(true);
  f.write_identity_code(QStringLiteral("K7Q2M4X9PA"));
  f.write_identity_online(true);
  // A real beginning followed by 500 characters of repeated folder names, so the row has to
  // shorten the path.
  f.write_receive_folder(QString::fromUtf8("/home/lin/下载/KorvaLine/") + long_text(QStringLiteral("收到的文件/")));
  f.write_allow_lan_discovery(true);
  f.write_enhanced_discovery_switch_enabled(true);
  f.write_notifications_enabled(true);
  f.write_tray_supported(true);
  f.write_close_action(QStringLiteral("tray"));
  // The chosen language and the language in use are set alike, so the selector shows the language
  // that the rest of the picture is in.
  f.write_language_setting(look.language);
  f.write_ui_language(look.language);
  // One relay of ordinary length and one with a host of over 500 characters, to see a short and a
  // shortened row side by side.
  f.write_custom_relays({{QStringLiteral("https://relay.example.org/")},
                         {QStringLiteral("https://") + long_text(QStringLiteral("very-long-relay-host.")) +
                          QStringLiteral("example.org/")}});
  f.write_transfer_logs_baseline(true);
  f.write_transfer_logs_enabled(true);
  f.write_settings_row_enabled(true);
  f.write_update_status_text(look.tr("已是最新版本"));
}

QQuickItem* settings_item(QQuickWindow& window) {
  // The page that the scrolling and drop-down helpers below start from; null when the settings
  // page is not in the window.
  return find_item(window.contentItem(), QStringLiteral("settingsPage"));
}

// Scrolls the settings page to its end (advanced and about cards).
void settings_to_end(QQuickWindow& window) {
  QQuickItem* page = settings_item(window);
  if (page == nullptr) return;
  // The page wraps its scrolling item and hands it out as `contentItem`. The scroll position is
  // set on that item, not on the page.
  auto* flick = page->property("contentItem").value<QQuickItem*>();
  if (flick == nullptr) return;
  // As in scroll_to_end, a page that fits its content gives zero or less and stays at the top.
  const double end = flick->property("contentHeight").toDouble() - flick->height();
  flick->setProperty("contentY", end > 0 ? end : 0.0);
}

// Scrolls to the accent row and opens the palette under it.
void settings_palette(QQuickWindow& window) {
  QQuickItem* page = settings_item(window);
  if (page == nullptr) return;
  auto* flick = page->property("contentItem").value<QQuickItem*>();
  QQuickItem* row = find_item(page, QStringLiteral("accentRow"));
  if (flick != nullptr && row != nullptr) {
    // Measured inside the scrolled content, so the result does not depend on how far the page is
    // scrolled already.
    const double y = row->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF()).y();
    // Leaves 200 pixels above the row: a row at 900 scrolls to 700, and one at 150 leaves the page
    // at the top.
    flick->setProperty("contentY", std::max(0.0, y - 200));
  }
  // Called on the page and not on the row, so the palette is asked for even if the row was not
  // found.
  QMetaObject::invokeMethod(page, "open_accent_palette");
}

// Scrolls the settings page so that `row` is in view and opens the drop-down
// `choice` in it.
void settings_drop_down(QQuickWindow& window, const char* row, const char* choice) {
  // `row` says what to scroll to and `choice` which control to open. They may name the same item,
  // as the language shot does, because each is looked up in the page on its own.
  QQuickItem* page = settings_item(window);
  if (page == nullptr) return;
  auto* flick = page->property("contentItem").value<QQuickItem*>();
  QQuickItem* at = find_item(page, QString::fromUtf8(row));
  if (flick != nullptr && at != nullptr) {
    const double y = at->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF()).y();
    flick->setProperty("contentY", std::max(0.0, y - 200));
  }
  // Lets the new scroll position be handled before the popup opens, as the popup is placed
  // relative to its control.
  QCoreApplication::processEvents();
  QQuickItem* box = find_item(page, QString::fromUtf8(choice));
  if (box == nullptr) return;
  // The list belongs to the control but is an object of its own, reached through the `popup`
  // property and opened directly, without a click.
  if (auto* popup = box->property("popup").value<QObject*>()) QMetaObject::invokeMethod(popup, "open");
}

// The "···" menu of the first favourite.
void open_device_menu(QQuickWindow& window) {
  QQuickItem* strip = find_item(window.contentItem(), QStringLiteral("favorites_slot"));
  // Looked up inside the favourites strip and not in the whole window, so a card with this name in
  // another list cannot be taken instead. Index 0 is the selected device in the crowded state.
  QQuickItem* card = strip != nullptr ? find_item(strip, QStringLiteral("device_card_0")) : nullptr;
  if (card == nullptr) return;
  if (auto* menu = card->property("actions_menu").value<QObject*>()) {
    QMetaObject::invokeMethod(menu, "open_menu");
  }
}

// The context menu of the send page's text field.
void open_text_menu(QQuickWindow& window) {
  // The numbers are the position in the field at which the menu opens. They are passed as QVariant
  // because that is the type that untyped parameters of a QML function have in the meta-object,
  // and the call would not find the function otherwise.
  QQuickItem* field = find_item(window.contentItem(), QStringLiteral("send_text_field"));
  if (field == nullptr) return;
  QMetaObject::invokeMethod(field, "open_menu", Q_ARG(QVariant, 120), Q_ARG(QVariant, 20));
}

// The tasks window as the desktop's refresh fills it from the state `fill`
// makes, in the look's language, theme and accent.
std::unique_ptr<QObject> tasks_window(models::ImageStore* store, const Look& look,
                                      const std::function<void(AppState&)>& fill) {
  auto tasks = std::make_unique<facades::TransferTasksWindow>(store);
  // The pending list is the main window's model: it lives with the facade.
  auto& main = *new facades::MainWindow(store, tasks.get());
  gui::ThemeIconSource icons;
  gui::WindowViews views(icons, false);
  // Holds plain pointers to the secondary windows that a refresh should fill. Only the tasks
  // window is set here.
  gui::SecondaryWindows windows;
  windows.tasks = tasks.get();
  AppState state;
  // An empty function is allowed and leaves the state as it starts; the shot without any task
  // passes nullptr for this.
  if (fill) fill(state);
  // Set after `fill` and before the refresh: the look decides the language, and the refresh makes
  // the texts from the state.
  state.settings.language.set_text(look.language.toStdString());
  // Writes the state into both facades. The state, views and icons end with this function, and the
  // caller receives the filled facade alone.
  views.refresh(state, main, windows);
  const bool dark = look.theme == QLatin1String("dark");
  tasks->write_dark_mode(dark);
  // Written after the refresh, so these values are the ones that stay. The first two colours are
  // the same in both themes and the tint depends on it.
  tasks->write_accent_color(QColor(0x0F766E));
  tasks->write_accent_strong_color(QColor(0x0B5E55));
  tasks->write_accent_tint_color(dark ? QColor(0x193A37) : QColor(0xF0FAF8));
  return tasks;
}

// How a shot's job stands: its record's phase and outcome.
struct Stand {
  // The defaults describe a running transfer. An outcome of None means that the job has not ended,
  // whatever its phase; add_task goes by the outcome and not by the phase.
  JobPhase phase = JobPhase::Transferring;
  JobOutcome outcome = JobOutcome::None;
};
// The defaults of Stand as they are: transferring, without an outcome.
constexpr Stand kMoving{};
// Sets phase and outcome together, so that a job with an outcome is also in the Ended phase.
constexpr Stand ended(JobOutcome outcome) { return {JobPhase::Ended, outcome}; }

// A task row.
TaskRow task_row(const char* key, const char* peer, const char* name, uint64_t size, uint64_t done) {
  // Describes a single file on a direct connection. Callers change the copy they get, for a
  // folder, a relay or a message, before they hand it to add_task.
  TaskRow r;
  r.row_key = key;
  r.peer_name = QString::fromUtf8(peer).toStdString();
  r.display_name = QString::fromUtf8(name).toStdString();
  r.item_name = r.display_name;
  // A made-up place. The one row that needs a file on disk replaces the path with a real one.
  r.local_path = "/nowhere/" + r.display_name;
  r.method = TransferMethod::Direct;
  r.size = size;
  r.bytes_done = done;
  // A speed is given for transfers that have begun and are not complete: 12 of 48 MiB gets 3.2 MiB
  // per second, while 0 of 6 MiB and 5 of 5 bytes get 0.
  r.speed = done > 0 && done < size ? 3.2 * 1048576 : 0;
  // Fixed, so that the times in the pictures do not depend on when they are made.
  r.created_at_ms = 1773136800000;  // a morning in March 2026
  return r;
}

// The row and the record of the job it stands for, as its child's lines
// leave it (an ended job's ending settled its item); ended jobs keep theirs
// beside their rows, as the desktop keeps them.
void add_task(AppState& s, TaskRow r, bool outgoing, Stand stand) {
  // Takes the row by value, so the caller's copy keeps its state. The state is settled before the
  // row is stored, as the list receives a copy too.
  if (stand.outcome != JobOutcome::None) r.state = settled_item(stand.outcome);
  (outgoing ? s.outgoing_tasks : s.incoming_tasks).push_back(r);
  TransferJob job;
  job.kind = outgoing ? JobKind::Send : JobKind::Receive;
  job.phase = stand.phase;
  job.outcome = stand.outcome;
  job.row_key = r.row_key;
  job.peer_name = r.peer_name;
  job.method = r.method;
  job.method_known = true;
  job.started_at_ms = r.created_at_ms;
  job.speed = r.speed;
  // A row id of 0 stands for none. Of the fixture rows, only the first one of every_task_state has
  // an id.
  if (r.row_id != 0) job.current_row_id = r.row_id;
  const bool folder = r.kind == ItemKind::Folder;
  // A size of 0 stands for a batch whose contents were not announced yet; its byte count is then
  // marked as unknown and not shown as a total of zero.
  job.batch.announced = r.size > 0;
  job.batch.bytes_known = job.batch.announced;
  job.batch.total.bytes = r.size;
  job.batch.bytes_done = r.bytes_done;
  // A folder counts its entries, anything else counts as one file. The album with 120 entries and
  // 77 saved gives 120 items, 120 files, 1 folder and 77 items done.
  job.batch.total.items = folder ? r.entry_count : 1;
  job.batch.total.files = folder ? r.entry_count : 1;
  job.batch.total.folders = folder ? 1 : 0;
  job.batch.items_done = folder ? r.saved_count : 0;
  // Only a finished job has something to list as saved, and only a failed one takes its error from
  // the row's message.
  if (stand.outcome == JobOutcome::Succeeded) job.saved_items = {{"file", r.item_name, r.local_path}};
  if (stand.outcome == JobOutcome::Failed) job.error = r.message;
  // The job is filed under its row key, which joins it to its row. Keys must differ between tasks:
  // a repeated key would replace the earlier job while both rows stayed in the list.
  if (stand.outcome == JobOutcome::None) {
    s.jobs[r.row_key] = std::move(job);
  } else {
    // An ended job is no longer working on a row, so the current one is cleared before it moves to
    // the ended records.
    job.current_row_id.reset();
    s.ended_records[r.row_key] = std::move(job);
  }
}

// One job in every state the window tells apart, a pairing-code receive
// and a request waiting in the main window.
void every_task_state(AppState& s) {
  const uint64_t mb = 1048576;
  auto sending = task_row("send:1", "书房的台式机", "季度报告-最终版.pdf", 48 * mb, 12 * mb);
  // Becomes the current row of the job in add_task, so it has to be set before the call, like the
  // other changes to a row below.
  sending.row_id = 11;
  add_task(s, sending, true, kMoving);
  // Has to be the key of the row above; that job is then shown with its details open.
  s.expanded_outgoing_jobs = {"send:1"};
  auto relay = task_row("recv:2", "Pixel 8 Pro", "相册", 640 * mb, 410 * mb);
  // Turns a plain file row into a folder that comes over a relay, with 410 of 640 MiB and 77 of
  // 120 entries received.
  relay.method = TransferMethod::Relay;
  relay.kind = ItemKind::Folder;
  relay.entry_count = 120;
  relay.saved_count = 77;
  add_task(s, relay, false, kMoving);
  // Cancelling and waiting for approval are phases of a job that has not ended, so both keep None
  // as outcome and stay among the running jobs.
  const Stand cancelling{JobPhase::Cancelling, JobOutcome::None};
  add_task(s, task_row("send:3", "MacBook Air", "design.sketch", 80 * mb, 20 * mb), true,
           cancelling);
  const Stand approval{JobPhase::AwaitingApproval, JobOutcome::None};
  // Nothing was sent yet, so the row also has no speed.
  add_task(s, task_row("send:4", "会议室电脑", "slides.pptx", 6 * mb, 0), true, approval);
  // A finished receive whose file exists, so it can be revealed.
  const std::filesystem::path saved =
      std::filesystem::path(QDir::tempPath().toStdString()) / "korva-gallery" / "notes.txt";
  std::filesystem::create_directories(saved.parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // window can ask for it. Its five bytes match the size given below. It is written again for each
  // look.
  std::ofstream(saved) << "notes";
  const Stand succeeded = ended(JobOutcome::Succeeded);
  auto done = task_row("recv:5", "iPad", "notes.txt", 5, 5);
  // Replaces the made-up path from task_row, so this is the row whose file can be found.
  done.local_path = saved.string();
  add_task(s, done, false, succeeded);
  const Stand failed = ended(JobOutcome::Failed);
  auto broken = task_row("send:6", "NAS", "backup.tar", 900 * mb, 300 * mb);
  // add_task copies the message into the error of the job, as the outcome is Failed.
  broken.message = ui_message("连接中断");
  add_task(s, broken, true, failed);
  const Stand cancelled = ended(JobOutcome::Cancelled);
  // Stopped after a tenth, which leaves an ended job with part of its bytes done; the declined one
  // below has none.
  add_task(s, task_row("send:7", "Laptop", "video.mp4", 300 * mb, 30 * mb), true, cancelled);
  const Stand declined = ended(JobOutcome::Declined);
  add_task(s, task_row("send:8", "Phone", "photo.jpg", 3 * mb, 0), true, declined);
  // A send that failed before its batch was announced: nothing to count.
  auto unannounced = task_row("send:9", "Old Laptop", "draft.docx", 0, 0);
  unannounced.message = ui_message("连接中断");
  add_task(s, unannounced, true, failed);
  // A job without a row in either task list, as nothing has been offered yet. It consists of a
  // status and a code, and the access by key creates it.
  auto& pairing = s.jobs["recv:pair-1"];
  pairing.pairing_receive_status = ui_message("配对码验证成功，等待发送方传输请求");
  pairing.pairing_code = "K7Q-42M";
  // Belongs to the main window and not to a transfer, which is why it is put into the state
  // directly and not through add_task.
  s.pending_requests = {{"lan-recv", "Phone", {}, {}, 1, 1024, RequestState::Pending, {}}};
}

// 200 jobs, running and finished.
void many_tasks(AppState& s) {
  for (int i = 0; i < 200; ++i) {
    const std::string key = "send:" + std::to_string(i);
    // Indexes divisible by 3 are running, 67 of them, and the other 133 are finished, so the two
    // kinds are mixed through the list.
    const bool finished = i % 3 != 0;
    const Stand stand = finished ? ended(JobOutcome::Succeeded) : kMoving;
    // Sizes are in MiB by shifting: 10 << 20 is 10 MiB. Running jobs stand at 1 to 10 MiB
    // depending on the last digit of the index, so index 3 has 4 of 10.
    auto r = task_row(key.c_str(), "", "file.bin", 10 << 20,
                      finished ? 10 << 20 : (i % 10 + 1) << 20);
    // Set here and not through the parameter, which takes a C string and is left empty above.
    r.peer_name = "Device " + std::to_string(i);
    // One minute apart, so that the jobs have a definite order by time; the last one starts 199
    // minutes after the first.
    r.created_at_ms += static_cast<uint64_t>(i) * 60000;
    add_task(s, r, true, stand);
  }
}

// Scrolls the tasks window's list to its last card.
void scroll_tasks_to_end(QQuickWindow& window) {
  QQuickItem* list = find_item(window.contentItem(), QStringLiteral("taskList"));
  // A function of the list view itself. It brings the last card into view without the total
  // height, which a list that makes its cards on demand can only estimate.
  if (list != nullptr) QMetaObject::invokeMethod(list, "positionViewAtEnd");
}

// The request window as the desktop fills it for a waiting request.
std::function<std::unique_ptr<QObject>(models::ImageStore*, const Look&)> request_window(
    QString sender, QString summary) {
  // Gives back a function and not a facade, because a new facade is needed for each look. The two
  // strings are captured by value, as the table outlives the call that made the closure.
  return [sender, summary](models::ImageStore* images, const Look& look) -> std::unique_ptr<QObject> {
    auto f = std::make_unique<facades::IncomingRequestWindow>(images);
    f->write_dark_mode(look.theme == QLatin1String("dark"));
    f->write_sender_name(sender);
    // An empty summary stands for the usual one with a text, an image, two folders and 14 files,
    // translated into the look's language. Any other summary is shown as it was passed.
    f->write_request_summary(summary.isEmpty()
                                 ? look.tr("文本 {0} 字节  ·  图片 {1} 张  ·  文件夹 {2} 个  ·  文件 {3} 个  ·  共 {4}")
                                       .replace(QStringLiteral("{0}"), QStringLiteral("120"))
                                       .replace(QStringLiteral("{1}"), QStringLiteral("1"))
                                       .replace(QStringLiteral("{2}"), QStringLiteral("2"))
                                       .replace(QStringLiteral("{3}"), QStringLiteral("14"))
                                       .replace(QStringLiteral("{4}"), QStringLiteral("12.4 MB"))
                                 : summary);
    f->write_request_id(QStringLiteral("lan-recv"));
    return f;
  };
}

// An announcement as the desktop fills its window: severity translated,
// title and body as they came, up to three links.
std::function<std::unique_ptr<QObject>(models::ImageStore*, const Look&)> announcement(
    const char* severity, QString title, QString body, int links, bool dismissible) {
  // Everything is captured by value, but `severity` is a pointer, so the text it points to has to
  // last as long as the table; the callers pass literals.
  return [=](models::ImageStore* images, const Look& look) -> std::unique_ptr<QObject> {
    auto f = std::make_unique<facades::AnnouncementWindow>(images);
    f->write_dark_mode(look.theme == QLatin1String("dark"));
    f->write_severity_label(look.tr(severity));
    // The title and the body are not translated: they keep their language in every look, while the
    // severity above follows it.
    f->write_announcement_title(title);
    f->write_announcement_content(body);
    f->write_dismissible(dismissible);
    std::vector<models::AnnouncementLinkRow> rows;
    for (int i = 0; i < links; ++i) {
      // The first link has a short translated label. The following ones have tags, their number
      // and 500 characters more, so that long labels appear beside the short one.
      rows.push_back({i == 0 ? look.tr("查看详情") : QStringLiteral("<b>Release notes</b> %1 ").arg(i) + long_text(QStringLiteral("details ")),
                      QStringLiteral("https://news.example/%1").arg(i)});
    }
    f->write_related_links(std::move(rows));
    return f;
  };
}

std::vector<Shot> make_shots() {
  // The position in this table is what --part divides by, so an entry put in the middle moves the
  // later ones to other parts. The name becomes the file name, so two shots with the same name
  // would overwrite each other's pictures. An entry has either a fill for the main facade or, as
  // the last member, a function that makes a facade of its own.
  std::vector<Shot> shots;
  const QString main = QStringLiteral("windows/MainWindow.qml");
  const QString sheet = QStringLiteral("qrc:/gallery/ComponentSheet.qml");

  // The shell with every page selected.
  for (const char* key : {"send", "receive", "history", "help", "settings"}) {
    // The key goes into the name and into the page that is selected, which gives "shell-send" to
    // "shell-settings".
    shots.push_back({QStringLiteral("shell-") + QString::fromUtf8(key),
                     main,
                     kMainSize,
                     Looks::languages_and_themes,
                     page(key),
                     {}});
  }
  shots.push_back(
      {QStringLiteral("shell-accent"), main, kMainSize, Looks::accents, page("send"), {}});
  // The only main window shot that does not write the common state: it shows the window as the new
  // facade has it, with the language, theme and accent of the look.
  shots.push_back({QStringLiteral("shell-fresh"),
                   main,
                   kMainSize,
                   Looks::themes,
                   [](MainWindow&, const Look&) {},
                   {}});
  shots.push_back({QStringLiteral("shell-smallest"),
                   main,
                   kMainSmallest,
                   Looks::languages_and_themes,
                   page("send"),
                   {}});

  // Count badges at 0, 1, 99 and more.
  const std::pair<const char*, int> badges[] = {{"0", 0}, {"1", 1}, {"99", 99}, {"more", 100000}};
  for (const auto& [name, count] : badges) {
    shots.push_back({QStringLiteral("shell-badges-") + QString::fromUtf8(name),
                     main,
                     kMainSize,
                     Looks::one,
                     [count](MainWindow& f, const Look& look) {
                       // Writes counts of its own, so the badge count has to be written after it.
                       // The same number goes to all three badges.
                       started(f, look, QStringLiteral("send"));
                       f.write_send_badge_count(count);
                       f.write_receive_badge_count(count);
                       f.write_task_count(count);
                     },
                     {}});
  }

  shots.push_back({QStringLiteral("shell-status-message"),
                   main,
                   kMainSize,
                   Looks::languages_and_themes,
                   [](MainWindow& f, const Look& look) {
                     started(f, look, QStringLiteral("receive"));
                     // Replaces the short status that started() writes with a longer one.
                     f.write_status_line_text(look.tr("正在刷新附近设备…"));
                   },
                   {}});
  shots.push_back({QStringLiteral("shell-hint"), main, kMainSize, Looks::languages_and_themes,
                   page("send"), [](QQuickWindow& w) { open_hint(w, "nav_receive"); }});
  // The help page whole, at the narrowest window and at a wide screen, and
  // on both sides of its breakpoint; after its cards' colour fades.
  shots.push_back({QStringLiteral("help-narrowest"), main, QSize(720, 2000), Looks::languages_and_themes,
                   page("help"), let_fades_end});
  shots.push_back({QStringLiteral("help-widest"), main, QSize(1920, 1160), Looks::languages_and_themes,
                   page("help"), let_fades_end});
  shots.push_back({QStringLiteral("help-967"), main, QSize(967, 1500), Looks::one, page("help"), let_fades_end});
  shots.push_back({QStringLiteral("help-968"), main, QSize(968, 1500), Looks::one, page("help"), let_fades_end});

  // Outside texts: long, right-to-left, emoji and markup, all plain and elided.
  struct Bad {
    const char* name;
    QString target;
    QString status;
  };
  // Each case gives a name and a status of the same kind. The markup case also has entities such
  // as &amp;amp;, which should stay as they are and not turn into single characters.
  const Bad bad[] = {
      {"long", long_text(QString::fromUtf8("很长的设备名称 Very long device name ")),
       long_text(QString::fromUtf8("状态信息 status message "))},
      {"rtl", QString::fromUtf8("جهاز المكتب في الطابق الثاني — מחשב המשרד"),
       QString::fromUtf8("تم إرسال الملف بنجاح إلى الجهاز")},
      {"emoji", QString::fromUtf8("🐱 Cat's 💻 laptop 🚀✨"), QString::fromUtf8("已完成 ✅ 🎉 3 个文件")},
      {"markup", QStringLiteral("<b>Bold</b> &amp; <i>name</i> <a href=\"x\">link</a>"),
       QStringLiteral("<font color=\"red\">&lt;status&gt;</font> &amp; <br/>next")},
  };
  for (const Bad& b : bad) {
    shots.push_back({QStringLiteral("shell-bad-") + QString::fromUtf8(b.name),
                     main,
                     kMainSize,
                     Looks::themes,
                     [b](MainWindow& f, const Look& look) {
                       // `b` is captured by value, as the table of cases is gone when the fill
                       // runs. The target text is used twice, for the selected name and for the
                       // summary.
                       started(f, look, QStringLiteral("send"));
                       f.write_selected_target_name(b.target);
                       f.write_status_line_text(b.status);
                       f.write_send_summary(b.target);
                     },
                     {}});
  }

  // The receive page with a pairing-code task and requests in each state.
  shots.push_back({QStringLiteral("receive-requests"),
                   main,
                   kMainSize,
                   Looks::languages_and_themes,
                   [](MainWindow& f, const Look& look) {
                     started(f, look, QStringLiteral("receive"));
                     f.write_lan_receive_running(true);
                     const QString summary =
                         look.tr("文本 {0} 字节  ·  图片 {1} 张  ·  文件夹 {2} 个  ·  文件 {3} 个  ·  共 {4}")
                             .replace(QStringLiteral("{0}"), QStringLiteral("120"))
                             .replace(QStringLiteral("{1}"), QStringLiteral("1"))
                             .replace(QStringLiteral("{2}"), QStringLiteral("2"))
                             .replace(QStringLiteral("{3}"), QStringLiteral("14"))
                             .replace(QStringLiteral("{4}"), QStringLiteral("12.4 MB"));
                     // Three rows: a receive by pairing code, which has a cancel label and no
                     // request number or summary, a request that waits for an answer, and one that
                     // is being declined. The last two share the key "lan-recv" and are told apart
                     // by their numbers "1" and "2". The third differs from the second in its last
                     // flag, its status and a name with tags.
                     f.write_incoming_requests({
                         {look.tr("取消"), QStringLiteral("recv:7"), {},
                          look.tr("使用配对码 {0}").replace(QStringLiteral("{0}"), QStringLiteral("K7Q-42M")),
                          look.tr("配对码验证成功，等待发送方传输请求"), {}, false, false, false},
                         {look.tr("拒绝"), QStringLiteral("lan-recv"), QStringLiteral("1"),
                          QString::fromUtf8("书房的台式机"), look.tr("等待你确认"), summary, false, true, false},
                         {look.tr("拒绝"), QStringLiteral("lan-recv"), QStringLiteral("2"),
                          QStringLiteral("<b>Bold</b> laptop"), look.tr("正在拒绝请求…"), summary, false, true,
                          true},
                     });
                   },
                   {}});
  // The shared components, in every language and theme.
  shots.push_back({QStringLiteral("components"),
                   sheet,
                   QSize(1040, 460),
                   Looks::languages_and_themes,
                   page("send"),
                   {}});
  shots.push_back({QStringLiteral("components-accent"),
                   sheet,
                   QSize(1040, 460),
                   Looks::accents,
                   page("send"),
                   {}});
  // The send page and its device panel: first use (empty) and crowded, on
  // each tab.
  shots.push_back({QStringLiteral("send-empty"), main, kMainSize, Looks::languages_and_themes,
                   [](MainWindow& f, const Look& look) {
                     started(f, look, QStringLiteral("send"));
                     // Clears the name that started() has written, as nobody has been chosen at
                     // first use.
                     f.write_selected_target_name(QString());
                   },
                   {}});
  shots.push_back({QStringLiteral("send-empty-nearby"), main, kMainSize, Looks::languages_and_themes,
                   [](MainWindow& f, const Look& look) {
                     started(f, look, QStringLiteral("send"));
                     f.write_selected_target_name(QString());
                     // The same empty page on its other tab, pictured while busy. The blink state
                     // is written as well, so it does not depend on a timer in the picture.
                     f.write_device_tab(QStringLiteral("nearby"));
                     f.write_busy(true);
                     f.write_blink_on(true);
                   },
                   {}});
  shots.push_back({QStringLiteral("send-crowded"), main, kMainSize, Looks::languages_and_themes,
                   crowded_send, {}});
  shots.push_back({QStringLiteral("send-crowded-nearby"), main, kMainSize, Looks::languages_and_themes,
                   [](MainWindow& f, const Look& look) {
                     // Fills both device lists, so choosing the tab afterwards is enough to show
                     // the nearby ones.
                     crowded_send(f, look);
                     f.write_device_tab(QStringLiteral("nearby"));
                   },
                   scroll_to_end});
  shots.push_back({QStringLiteral("send-crowded-smallest"), main, kMainSmallest, Looks::themes,
                   crowded_send, scroll_to_end});
  // Every popup, menu and drop-down, open.
  shots.push_back({QStringLiteral("popup-device-menu"), main, kMainSize, Looks::languages_and_themes,
                   crowded_send, [](QQuickWindow& w) {
                     // The cards lie further down the page, so it is scrolled first and the menu
                     // opens at a card that is in view.
                     scroll_to_end(w);
                     open_device_menu(w);
                   }});
  shots.push_back({QStringLiteral("popup-text-menu"), main, kMainSize, Looks::languages_and_themes,
                   crowded_send, open_text_menu});
  shots.push_back({QStringLiteral("popup-card-hint"), main, kMainSize, Looks::languages_and_themes,
                   crowded_send, [](QQuickWindow& w) {
                     scroll_to_end(w);
                     QQuickItem* strip = find_item(w.contentItem(), QStringLiteral("favorites_slot"));
                     // The hint has a name of its own here, so open_hint, which looks for "hint",
                     // cannot be used.
                     QQuickItem* hint = strip != nullptr ? find_item(strip, QStringLiteral("favorite_hint")) : nullptr;
                     if (hint == nullptr) return;
                     hint->setProperty("pointer_x", 60);
                     hint->setProperty("pointer_y", 40);
                     QMetaObject::invokeMethod(hint, "show_tooltip");
                   }});
  shots.push_back({QStringLiteral("popup-language"), main, kMainSize, Looks::languages_and_themes,
                   settings_page, [](QQuickWindow& w) {
                     // The selector is both the row to scroll to and the control to open; the
                     // close action below has a row and a choice with different names.
                     settings_drop_down(w, "languageSelector", "languageSelector");
                   }});
  shots.push_back({QStringLiteral("popup-close-action"), main, kMainSize, Looks::languages_and_themes,
                   settings_page, [](QQuickWindow& w) {
                     settings_drop_down(w, "closeActionSetting", "closeActionChoice");
                   }});
  add_dialog_shots(shots, main);
  // The history page: empty, typical (an open entry; management mode) and 500 entries.
  shots.push_back({QStringLiteral("history-empty"), main, kMainSize, Looks::languages_and_themes,
                   page("history"), {}});
  shots.push_back({QStringLiteral("history-typical"), main, kMainSize, Looks::languages_and_themes,
                   [](MainWindow& f, const Look& look) { typical_history(f, look, false); }, {}});
  shots.push_back({QStringLiteral("history-managing"), main, kMainSize, Looks::languages_and_themes,
                   [](MainWindow& f, const Look& look) { typical_history(f, look, true); }, {}});
  shots.push_back({QStringLiteral("history-500"), main, kMainSize, Looks::languages_and_themes,
                   long_history, {}});
  shots.push_back({QStringLiteral("history-peer-names"), main, kMainSize, Looks::languages_and_themes,
                   peer_named_history, {}});
  // A search typed: the field's clear button, and its menu opened.
  shots.push_back({QStringLiteral("history-search-menu"), main, kMainSize, Looks::languages_and_themes,
                   [](MainWindow& f, const Look& look) {
                     typical_history(f, look, false);
                     f.write_history_search(QStringLiteral("report"));
                   },
                   [](QQuickWindow& w) {
                     QQuickItem* field = find_item(w.contentItem(), QStringLiteral("searchField"));
                     if (field == nullptr) return;
                     // Selects the typed word before the menu opens, so the menu is pictured for a
                     // field that has a selection.
                     QMetaObject::invokeMethod(field, "selectAll");
                     QMetaObject::invokeMethod(field, "open_menu", Q_ARG(QVariant, 60), Q_ARG(QVariant, 30));
                   }});
  shots.push_back({QStringLiteral("history-smallest"), main, kMainSmallest, Looks::themes,
                   [](MainWindow& f, const Look& look) { typical_history(f, look, true); }, {}});
  // The settings page: top, end, every accent, the accent palette open, and
  // the update row with a newer version known.
  shots.push_back({QStringLiteral("settings"), main, kMainSize, Looks::languages_and_themes,
                   settings_page, {}});
  shots.push_back({QStringLiteral("settings-end"), main, kMainSize, Looks::languages_and_themes,
                   settings_page, settings_to_end});
  // The palette is opened here too, so that the colours to choose from are seen in each accent.
  shots.push_back({QStringLiteral("settings-accent"), main, kMainSize, Looks::accents,
                   settings_page, settings_palette});
  shots.push_back({QStringLiteral("settings-palette"), main, kMainSize, Looks::languages_and_themes,
                   settings_page, settings_palette});
  shots.push_back({QStringLiteral("settings-update"), main, kMainSize, Looks::themes,
                   [](MainWindow& f, const Look& look) {
                     // Writes that the version is up to date; the two lines after it turn that
                     // into an available update, so their order must stay.
                     settings_page(f, look);
                     f.write_update_available(true);
                     f.write_update_status_text(look.tr("发现新版本 {0}").replace(QLatin1String("{0}"), QLatin1String("1.1.0")));
                   },
                   settings_to_end});
  shots.push_back({QStringLiteral("settings-smallest"), main, kMainSmallest, Looks::languages_and_themes,
                   settings_page, {}});
  // The transfer tasks window: every job state on one page, empty, and 200
  // jobs (scrolled to the end).
  const QString tasks = QStringLiteral("windows/TransferTasksWindow.qml");
  // High enough to give many cards room at once, about twice the height of the shot with 200 jobs.
  shots.push_back({QStringLiteral("tasks-every-state"),
                   tasks,
                   QSize(720, 1540),
                   Looks::languages_and_themes,
                   {},
                   {},
                   [](models::ImageStore* store, const Look& look) {
                     return tasks_window(store, look, every_task_state);
                   }});
  shots.push_back(
      {QStringLiteral("tasks-empty"),
       tasks,
       QSize(680, 380),
       Looks::languages_and_themes,
       {},
       {},
       [](models::ImageStore* store, const Look& look) { return tasks_window(store, look, nullptr); }});
  // The list holds more than fits the window, so the picture shows its end and not the first cards
  // again.
  shots.push_back({QStringLiteral("tasks-200"),
                   tasks,
                   QSize(680, 720),
                   Looks::languages_and_themes,
                   {},
                   scroll_tasks_to_end,
                   [](models::ImageStore* store, const Look& look) {
                     return tasks_window(store, look, many_tasks);
                   }});
  // The three dialog-like windows, each with a facade of its own.
  const QString request_qml = QStringLiteral("windows/IncomingRequestWindow.qml");
  // The empty summary makes request_window write the usual translated one.
  shots.push_back({QStringLiteral("window-request"), request_qml, QSize(480, 240),
                   Looks::languages_and_themes, {}, {},
                   request_window(QString::fromUtf8("书房的台式机"), {})});
  shots.push_back({QStringLiteral("window-request-rtl-name"), request_qml, QSize(480, 240),
                   Looks::languages_and_themes, {}, {},
                   request_window(QString::fromStdString(isolated_peer_text("Eve\u202E's phone")), {})});
  // Both texts are 500 characters or longer, carry tags and mix scripts, so neither the name nor
  // the summary may push the buttons out of this small window.
  shots.push_back({QStringLiteral("window-request-bad"), request_qml, QSize(480, 240), Looks::themes, {}, {},
                   request_window(QStringLiteral("<b>Markup</b> ") + long_text(QString::fromUtf8("مرحبا 名字 ")),
                                  long_text(QStringLiteral("<i>file</i>.txt, ")))});
  shots.push_back({QStringLiteral("window-quit"), QStringLiteral("windows/QuitConfirmWindow.qml"),
                   QSize(470, 184), Looks::languages_and_themes, {}, {},
                   [](models::ImageStore* images, const Look& look) -> std::unique_ptr<QObject> {
                     auto f = std::make_unique<facades::QuitConfirmWindow>(images);
                     const bool dark = look.theme == QLatin1String("dark");
                     f->write_dark_mode(dark);
                     // The soft accent is the pair of colours that tasks_window uses as its tint,
                     // one for the dark and one for the light theme.
                     f->write_accent_soft_color(QColor(dark ? 0x193A37 : 0xF0FAF8));
                     return f;
                   }});
  const QString notice_qml = QStringLiteral("windows/AnnouncementWindow.qml");
  // The link inside the body is part of the text and should be shown with its tags. The links that
  // can be followed come from the separate list that announcement() builds.
  const QString notice_body = QString::fromUtf8(
      "服务将于本周六 02:00–04:00 维护，期间中继可能不可用。<a href=\"https://evil.example\">这不是链接</a>\n\n"
      "Relays may be unavailable during maintenance on Saturday.");
  shots.push_back({QStringLiteral("window-announcement"), notice_qml, QSize(520, 460),
                   Looks::languages_and_themes, {}, {},
                   announcement("一般通知", QString::fromUtf8("维护通知"), notice_body, 1, true)});
  // No links and not dismissible: the opposite of the first announcement in both points.
  shots.push_back({QStringLiteral("window-announcement-none"), notice_qml, QSize(520, 460), Looks::themes, {}, {},
                   announcement("紧急提醒", QString::fromUtf8("没有链接的公告"), notice_body, 0, false)});
  // A title cut to 60 characters, a body of 20 times 500 and three links, so the body has to
  // scroll between a header and links that need room too.
  shots.push_back({QStringLiteral("window-announcement-crowded"), notice_qml, QSize(520, 460), Looks::themes, {}, {},
                   announcement("重要提醒", long_text(QString::fromUtf8("很长的标题 long title ")).left(60),
                                long_text(QString::fromUtf8("正文 body text مرحبا ")).repeated(20), 3, true)});
  // The smallest window: the header takes its room, the body keeps 50 px.
  shots.push_back({QStringLiteral("window-announcement-smallest"), notice_qml, QSize(440, 300), Looks::themes, {}, {},
                   announcement("一般通知", QString::fromUtf8("维护通知"), notice_body, 1, true)});
  return shots;
}

}  // namespace

const std::vector<Shot>& all_shots() {
  // Built at the first call and kept until the program ends, so references to the shots stay
  // valid. Both modes of the gallery walk this same table, which is why a part K/N means the same
  // shots in each.
  static const std::vector<Shot> shots = make_shots();
  return shots;
}

}  // namespace korva::desktop::gallery
