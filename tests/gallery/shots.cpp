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
  return shots;
}

}  // namespace

const std::vector<Shot>& all_shots() {
  static const std::vector<Shot> shots = make_shots();
  return shots;
}

}  // namespace korva::desktop::gallery
