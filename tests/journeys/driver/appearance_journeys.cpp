// Language and theme changed on the settings page: the whole window speaks
// the new language and takes the new colours at once, and both hold after a
// restart.

#include <QColor>
#include <QImage>
#include <QRegularExpression>

#include "common.hpp"

namespace korva::journey {
namespace {

// A control's text: the item `name` under the item `within`, read from one
// of its properties, in Chinese and in English.
struct Control {
  // Both object names are read as Latin-1 and the two expected texts as UTF-8, so keep the names
  // plain ASCII.
  const char* within;
  const char* name;
  const char* property;
  const char* chinese;
  const char* english;
};

// Seven of the ten entries are looked up under settingsPage, so the journeys open that page before
// checking. The last one differs in kind: the selector shows the chosen language's own name, so it
// also proves which language is selected.
const Control kControls[] = {
    {"navRail", "nav_send", "label", "发送", "Send"},
    {"navRail", "nav_history", "label", "历史", "History"},
    {"navRail", "nav_settings", "label", "设置", "Settings"},
    {"settingsPage", "pageTitle", "text", "设置", "Settings"},
    {"settingsPage", "subtitle", "text", "管理设备信息、接收偏好与界面外观",
     "Manage device details, receive preferences, and appearance"},
    {"settingsPage", "deviceNameRow", "title", "设备名称", "Device name"},
    {"settingsPage", "themeRow", "title", "界面主题", "Theme"},
    {"settingsPage", "languageRow", "title", "界面语言", "Language"},
    {"settingsPage", "segment_dark", "label", "深色", "Dark"},
    {"settingsPage", "languageSelector", "displayText", "简体中文", "English"},
};

QString control_text(const Control& c) {
  QQuickItem* within = find(w(), QString::fromLatin1(c.within));
  // Searching under the container first keeps a common name such as pageTitle from matching an
  // item elsewhere in the window. A missing item yields a text equal to neither translation, so
  // the check does not pass.
  QQuickItem* item = within == nullptr ? nullptr : find_under(within, QString::fromLatin1(c.name));
  return item == nullptr ? QStringLiteral("(missing)") : item->property(c.property).toString();
}

// Gives the current text of each control as name=value pairs, so a wait has the actual state
// beside its condition.
std::string controls_seen() {
  std::string out;
  for (const Control& c : kControls) out += std::string(c.name) + "=" + utf8(control_text(c)) + " ";
  return out;
}

// The condition holds only when the whole table matches in one pass; a window with some texts
// still in the old language does not count.
void controls_speak(Journey& j, bool english) {
  j.wait(
      english ? "the controls speak English" : "the controls speak Chinese",
      [english] {
        for (const Control& c : kControls) {
          if (control_text(c) != QString::fromUtf8(english ? c.english : c.chinese)) return false;
        }
        return true;
      },
      controls_seen);
}

// Texts of the window with a Chinese character in them.
std::string chinese_texts() {
  // One Han character is enough, so a mostly English text with a leftover Chinese word is reported
  // too.
  static const QRegularExpression han(QStringLiteral("\\p{Han}"));
  std::string out;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    // Returning here skips the whole subtree, since children of a hidden or fully transparent item
    // do not show either. Texts on pages not currently shown are therefore not seen, which is why
    // each page has to be visited.
    if (!item->isVisible() || item->opacity() <= 0.0) return;
    for (const char* property : {"text", "label", "displayText", "placeholderText"}) {
      const QVariant value = item->property(property);
      // An item without this property gives an invalid value, and one may hold something other
      // than a string under the same name; both are passed over.
      if (value.typeId() == QMetaType::QString && value.toString().contains(han)) {
        out += utf8(value.toString()) + " | ";
      }
    }
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  if (w() != nullptr) walk(w()->contentItem());
  return out;
}

const char* const kPages[] = {"send", "receive", "history", "help", "settings"};

// Every page, as it shows: not one Chinese text left.
void every_page_in_english(Journey& j) {
  for (const char* page : kPages) {
    go_to_page(j, QString::fromLatin1(page));
    j.wait(
        std::string("the ") + page + " page has no Chinese text left",
        [] { return chinese_texts().empty(); }, chinese_texts, 5s);
  }
}

// HSL lightness runs from 0 for black to 1 for white; a pure red gives 0.5.
double lightness(QColor c) { return c.toHsl().lightnessF(); }

// The window's picture, on average: light or dark.
double picture_lightness() {
  // Samples every eighth pixel in both directions, so an 800 by 600 picture costs 7500 reads
  // instead of 480000. A failed grab gives -1, which neither theme's range in colours_are()
  // accepts.
  const QImage image = w()->grabWindow();
  if (image.isNull()) return -1;
  double sum = 0;
  int n = 0;
  for (int y = 0; y < image.height(); y += 8) {
    for (int x = 0; x < image.width(); x += 8) {
      sum += lightness(image.pixelColor(x, y));
      ++n;
    }
  }
  return n == 0 ? -1 : sum / n;
}

QColor title_colour() {
  QQuickItem* page = find(w(), QStringLiteral("settingsPage"));
  QQuickItem* title = page == nullptr ? nullptr : find_under(page, QStringLiteral("pageTitle"));
  return title == nullptr ? QColor() : title->property("color").value<QColor>();
}

std::string colours_seen() {
  return "window " + utf8(w()->color().name()) + ", title " + utf8(title_colour().name()) +
         ", picture " + std::to_string(picture_lightness());
}

// Checks the declared colours and the rendered pixels, since content painted over the window could
// keep the old theme. The ranges leave a gap: a window of 0.1, text of 0.9 and picture of 0.2 is
// dark, while a window lightness of 0.5 is neither.
void colours_are(Journey& j, bool dark) {
  j.wait(
      dark ? "the window is dark with light text" : "the window is light with dark text",
      [dark] {
        const double window = lightness(w()->color());
        const double text = lightness(title_colour());
        const double picture = picture_lightness();
        return dark ? window < 0.3 && text > 0.7 && picture >= 0 && picture < 0.4
                    : window > 0.8 && text < 0.4 && picture > 0.6;
      },
      colours_seen);
}

void choose_language(Journey& j, const QString& entry) {
  // The list has to be open before an entry can be picked. Entries are found by their own text, so
  // the caller passes the language's name as the list shows it, whatever the current language is.
  j.wait("open the language list",
         [] { return click(find_visible(w(), QStringLiteral("languageSelector"))); });
  j.wait("choose " + utf8(entry), [entry] { return click(find_choice(w(), entry)); });
}

void open_settings(Journey& j) {
  go_to_page(j, QStringLiteral("settings"));
  j.wait("the settings page is shown", [] { return shown(w(), QStringLiteral("settingsPage")); });
}

// First of three journeys that build on one another across restarts in the same home. It expects
// light and Chinese at the start and leaves dark and English saved for the next one.
KORVA_JOURNEY("appearance-switch") {
  main_window_up(j);
  open_settings(j);
  controls_speak(j, false);
  colours_are(j, false);

  j.wait("choose the dark theme",
         [] { return click(find_visible(w(), QStringLiteral("segment_dark"))); });
  colours_are(j, true);
  // The colours changing and the value being stored are separate results, so each has its own
  // wait; the next start depends on the stored one.
  j.wait("the dark theme is saved", [] { return setting("theme") == "dark"; });

  choose_language(j, QStringLiteral("English"));
  controls_speak(j, true);
  j.wait("English is saved", [] { return setting("language") == "en"; });
  every_page_in_english(j);
}

// Checks before it touches anything, so the dark theme and English can only come from what was
// saved. It then switches both back for the last journey.
KORVA_JOURNEY("appearance-after-restart") {
  main_window_up(j);
  open_settings(j);
  controls_speak(j, true);
  colours_are(j, true);
  every_page_in_english(j);

  // And back again.
  open_settings(j);
  j.wait("choose the light theme",
         [] { return click(find_visible(w(), QStringLiteral("segment_light"))); });
  colours_are(j, false);
  choose_language(j, QStringLiteral("简体中文"));
  controls_speak(j, false);
  j.wait("both are saved",
         [] { return setting("theme") == "light" && setting("language") == "zh-CN"; });
}

// Changes nothing: it confirms that the return to light and Chinese also holds after a restart,
// not just the first switch away from them.
KORVA_JOURNEY("appearance-back-after-restart") {
  main_window_up(j);
  open_settings(j);
  controls_speak(j, false);
  colours_are(j, false);
}

}  // namespace
}  // namespace korva::journey
