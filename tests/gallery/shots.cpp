// The gallery's table of shots. A screen adds its pictures with one entry
// here (and, for a page, its URL in the shell's screen table).
#include "shots.hpp"

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <string>

#include "desktop/base/i18n/translate.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/models/rows.hpp"

namespace korva::desktop::gallery {

QString Look::tr(const char* source) const {
  return QString::fromStdString(translate_dynamic_text(language.toStdString(), source));
}

namespace {

using facades::MainWindow;

const QSize kMainSize(1160, 790);
const QSize kMainSmallest(720, 440);

// What the desktop writes on its first refresh, in the look's language.
void started(MainWindow& f, const Look& look, const QString& page) {
  f.write_app_version(QStringLiteral("1.0.4"));
  f.write_current_page(page);
  f.write_status_line_text(look.tr("就绪"));
  f.write_send_summary(look.tr("共 3 项 · 约 12.4 MB"));
  f.write_receive_summary(look.tr("共 1 个待确认任务 · 2 个传输正在进行中"));
  f.write_history_summary(look.tr("共 42 条历史记录，发送 30 条，接收 12 条"));
  f.write_device_name_hint(look.tr("设备名称用于让其他设备识别这台设备。"));
  f.write_selected_target_name(QString::fromUtf8("书房的台式机"));
  f.write_task_count(2);
  f.write_send_badge_count(1);
  f.write_receive_badge_count(2);
}

std::function<void(MainWindow&, const Look&)> page(const char* key) {
  const QString page_key = QString::fromUtf8(key);
  return [page_key](MainWindow& f, const Look& look) { started(f, look, page_key); };
}

// 500 characters of a device name, mixed scripts.
QString long_text(const QString& unit) {
  QString text;
  while (text.size() < 500) text += unit;
  return text.left(500);
}

// The item of that name among the visual descendants (repeated items are not
// QObject children of their view).
QQuickItem* find_item(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

void open_hint(QQuickWindow& window, const char* anchor) {
  QQuickItem* item = find_item(window.contentItem(), QString::fromUtf8(anchor));
  if (item == nullptr) return;
  QQuickItem* hint = find_item(item, QStringLiteral("hint"));
  if (hint == nullptr) return;
  hint->setProperty("pointer_x", 60);
  hint->setProperty("pointer_y", 20);
  QMetaObject::invokeMethod(hint, "show_tooltip");
}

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
  items.push_back(send_item(2, long_text(QStringLiteral("very-long-file-name-")) + QStringLiteral(".zip"), "file", QStringLiteral("1.2 GB")));
  items.push_back(send_item(3, look.tr("文本消息"), "text", look.tr("文本内容")));
  for (int i = 4; i < 10000; ++i)
    items.push_back(send_item(i, QStringLiteral("IMG_%1.jpg").arg(i), "file", QStringLiteral("3.1 MB")));
  f.write_send_items(std::move(items));
  f.write_send_item_count(10000);
  f.write_send_file_count(9998);
  f.write_send_folder_count(1);
  std::vector<models::ClipboardImageRow> images(3);
  for (int i = 0; i < 3; ++i) {
    images[i].preview = QImage(96, 64, QImage::Format_ARGB32);
    images[i].preview.fill(QColor::fromHsv(40 + 90 * i, 90, 200));
    images[i].position = 10000 + i;
  }
  f.write_clipboard_image_rows(std::move(images));
  f.write_send_image_count(3);
  f.write_send_text(QStringLiteral("<b>hello</b> 你好"));
  f.write_send_text_bytes(19);
  f.write_send_list_caption(look.tr("已添加 {0} 个文件，共 {1}").replace(QLatin1String("{0}"), QLatin1String("9998")).replace(QLatin1String("{1}"), QLatin1String("30.2 GB")));
  std::vector<models::DeviceRow> favorites;
  auto chosen = device(QStringLiteral("a"), QString::fromUtf8("书房的台式机"), "other", look.tr("在线"), true, true);
  chosen.selected = true;
  favorites.push_back(chosen);
  favorites.push_back(device(QStringLiteral("b"), QStringLiteral("MacBook Pro"), "other", look.tr("离线"), true, false));
  auto changed = device(QStringLiteral("c"), QStringLiteral("<b>Markup</b> ") + long_text(QStringLiteral("名字")), "other",
                        look.tr("远端身份已变化，请重新配对"), true, true);
  changed.identity_changed = true;
  favorites.push_back(changed);
  for (int i = 0; i < 12; ++i)
    favorites.push_back(device(QStringLiteral("f%1").arg(i), QStringLiteral("Laptop %1").arg(i), "other", look.tr("在线"), true, true));
  f.write_favorite_devices(std::move(favorites));
  std::vector<models::DeviceRow> nearby;
  const char* platforms[] = {"windows_pc", "linux", "android", "macos", "iphone", "ipad", "other"};
  for (int i = 0; i < 7; ++i)
    nearby.push_back(device(QStringLiteral("n%1").arg(i), QStringLiteral("Device-%1").arg(i), platforms[i],
                            QStringLiteral("192.168.1.%1").arg(10 + i), false, true));
  auto pairing = device(QStringLiteral("p"), QStringLiteral("K7Q-2MX"), "other", look.tr("正在创建发送配对…"), false, false);
  pairing.has_pairing_job = true;
  pairing.pairing_pending = true;
  nearby.insert(nearby.begin(), pairing);
  f.write_nearby_devices(std::move(nearby));
  f.write_send_ready(true);
}

// Scrolls the send page down to its device card.
void scroll_to_end(QQuickWindow& window) {
  QQuickItem* page = find_item(window.contentItem(), QStringLiteral("sendPage"));
  if (page == nullptr) return;
  const double end = page->property("contentHeight").toDouble() - page->height();
  page->setProperty("contentY", end > 0 ? end : 0.0);
}

// The request window as the desktop fills it for a waiting request.
std::function<std::unique_ptr<QObject>(models::ImageStore*, const Look&)> request_window(
    QString sender, QString summary) {
  return [sender, summary](models::ImageStore* images, const Look& look) -> std::unique_ptr<QObject> {
    auto f = std::make_unique<facades::IncomingRequestWindow>(images);
    f->write_dark_mode(look.theme == QLatin1String("dark"));
    f->write_sender_name(sender);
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
  return [=](models::ImageStore* images, const Look& look) -> std::unique_ptr<QObject> {
    auto f = std::make_unique<facades::AnnouncementWindow>(images);
    f->write_dark_mode(look.theme == QLatin1String("dark"));
    f->write_severity_label(look.tr(severity));
    f->write_announcement_title(title);
    f->write_announcement_content(body);
    f->write_dismissible(dismissible);
    std::vector<models::AnnouncementLinkRow> rows;
    for (int i = 0; i < links; ++i) {
      rows.push_back({i == 0 ? look.tr("查看详情") : QStringLiteral("<b>Release notes</b> %1 ").arg(i) + long_text(QStringLiteral("details ")),
                      QStringLiteral("https://news.example/%1").arg(i)});
    }
    f->write_related_links(std::move(rows));
    return f;
  };
}

std::vector<Shot> make_shots() {
  std::vector<Shot> shots;
  const QString main = QStringLiteral("windows/MainWindow.qml");
  const QString sheet = QStringLiteral("qrc:/gallery/ComponentSheet.qml");

  // The shell with every page selected.
  for (const char* key : {"send", "receive", "history", "help", "settings"}) {
    shots.push_back({QStringLiteral("shell-") + QString::fromUtf8(key),
                     main,
                     kMainSize,
                     Looks::languages_and_themes,
                     page(key),
                     {}});
  }
  shots.push_back(
      {QStringLiteral("shell-accent"), main, kMainSize, Looks::accents, page("send"), {}});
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
                     f.write_status_line_text(look.tr("正在刷新附近设备…"));
                   },
                   {}});
  shots.push_back({QStringLiteral("shell-hint"), main, kMainSize, Looks::languages_and_themes,
                   page("send"), [](QQuickWindow& w) { open_hint(w, "nav_receive"); }});

  // Outside texts: long, right-to-left, emoji and markup, all plain and elided.
  struct Bad {
    const char* name;
    QString target;
    QString status;
  };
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
                     f.write_incoming_requests({
                         {look.tr("取消"), QStringLiteral("recv:7"),
                          look.tr("使用配对码 {0}").replace(QStringLiteral("{0}"), QStringLiteral("K7Q-42M")),
                          look.tr("配对码验证成功，等待发送方传输请求"), {}, false, false, false},
                         {look.tr("拒绝"), QStringLiteral("lan-recv"),
                          QString::fromUtf8("书房的台式机"), look.tr("等待你确认"), summary, false, true, false},
                         {look.tr("拒绝"), QStringLiteral("lan-recv"),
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
                     f.write_selected_target_name(QString());
                   },
                   {}});
  shots.push_back({QStringLiteral("send-empty-nearby"), main, kMainSize, Looks::languages_and_themes,
                   [](MainWindow& f, const Look& look) {
                     started(f, look, QStringLiteral("send"));
                     f.write_selected_target_name(QString());
                     f.write_device_tab(QStringLiteral("nearby"));
                     f.write_busy(true);
                     f.write_blink_on(true);
                   },
                   {}});
  shots.push_back({QStringLiteral("send-crowded"), main, kMainSize, Looks::languages_and_themes,
                   crowded_send, {}});
  shots.push_back({QStringLiteral("send-crowded-nearby"), main, kMainSize, Looks::languages_and_themes,
                   [](MainWindow& f, const Look& look) {
                     crowded_send(f, look);
                     f.write_device_tab(QStringLiteral("nearby"));
                   },
                   scroll_to_end});
  shots.push_back({QStringLiteral("send-crowded-smallest"), main, kMainSmallest, Looks::themes,
                   crowded_send, scroll_to_end});
  // The three dialog-like windows, each with a facade of its own.
  const QString request_qml = QStringLiteral("windows/IncomingRequestWindow.qml");
  shots.push_back({QStringLiteral("window-request"), request_qml, QSize(480, 240),
                   Looks::languages_and_themes, {}, {},
                   request_window(QString::fromUtf8("书房的台式机"), {})});
  shots.push_back({QStringLiteral("window-request-bad"), request_qml, QSize(480, 240), Looks::themes, {}, {},
                   request_window(QStringLiteral("<b>Markup</b> ") + long_text(QString::fromUtf8("مرحبا 名字 ")),
                                  long_text(QStringLiteral("<i>file</i>.txt, ")))});
  shots.push_back({QStringLiteral("window-quit"), QStringLiteral("windows/QuitConfirmWindow.qml"),
                   QSize(470, 184), Looks::languages_and_themes, {}, {},
                   [](models::ImageStore* images, const Look& look) -> std::unique_ptr<QObject> {
                     auto f = std::make_unique<facades::QuitConfirmWindow>(images);
                     const bool dark = look.theme == QLatin1String("dark");
                     f->write_dark_mode(dark);
                     f->write_accent_soft_color(QColor(dark ? 0x193A37 : 0xF0FAF8));
                     return f;
                   }});
  const QString notice_qml = QStringLiteral("windows/AnnouncementWindow.qml");
  const QString notice_body = QString::fromUtf8(
      "服务将于本周六 02:00–04:00 维护，期间中继可能不可用。<a href=\"https://evil.example\">这不是链接</a>\n\n"
      "Relays may be unavailable during maintenance on Saturday.");
  shots.push_back({QStringLiteral("window-announcement"), notice_qml, QSize(520, 460),
                   Looks::languages_and_themes, {}, {},
                   announcement("一般通知", QString::fromUtf8("维护通知"), notice_body, 1, true)});
  shots.push_back({QStringLiteral("window-announcement-none"), notice_qml, QSize(520, 460), Looks::themes, {}, {},
                   announcement("紧急提醒", QString::fromUtf8("没有链接的公告"), notice_body, 0, false)});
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
  static const std::vector<Shot> shots = make_shots();
  return shots;
}

}  // namespace korva::desktop::gallery
