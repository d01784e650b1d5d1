/*
 * Opens shots through ShotEngine, lists what each window paints in paint order and computes the
 * contrast of a text against the fills composed beneath its middle. check_shot goes through the
 * themes and accents: it first brings animations to their end, so that the colours read are final
 * ones, then has Walk check the window at rest and again with the pointer over its hoverable
 * items. Walk::check builds the list anew at each call, because hovering and accents change it,
 * while its set of reported pairs lasts as long as the opened window. check_contrast adds up the
 * failures and turns them into an exit code.
 */
#include "contrast.hpp"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "shot_window.hpp"

namespace korva::desktop::gallery {
namespace {

// The limit itself passes, since check() skips ratios equal to or above it. On white, the grey
// #767676 gives about 4.54 and passes, while #777777 gives about 4.48 and is reported.
constexpr double kLeastRatio = 4.5;

// Turns one sRGB channel, from 0 to 1, into linear light; the weights in luminance() hold for
// linear values only. A channel of 0.5 becomes about 0.214.
double linear(double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// The three weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c) {
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The lighter colour goes on top whichever argument it is, so the order of `a` and `b` does not
// matter. Equal colours give 1, black and white give 1.05 / 0.05 = 21.
double ratio_of(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` at `alpha` over the opaque `below`.
QColor over(const QColor& top, double alpha, const QColor& below) {
  // Each channel is mixed on its own in sRGB values: black at 0.25 over white gives 0.75. The
  // result is opaque, so it can serve as the `below` of the next layer.
  const auto mix = [alpha](double t, double b) { return t * alpha + b * (1 - alpha); };
  return QColor::fromRgbF(static_cast<float>(mix(top.redF(), below.redF())),
                          static_cast<float>(mix(top.greenF(), below.greenF())),
                          static_cast<float>(mix(top.blueF(), below.blueF())));
}

// One thing drawn, in paint order: a fill, a text, or a picture (whose
// colours are not known, so a text on it is not judged).
struct Drawn {
  enum Kind { fill, text, picture } kind;
  // Not owned, and valid only until events run again, as items may be destroyed then.
  QQuickItem* item;
  // Both rectangles are in scene coordinates; `clip` is what the ancestors let through, not yet
  // cut with `rect`.
  QRectF rect;
  QRectF clip;
  QColor color;
  // The opacities of the item and its ancestors multiplied, times the alpha of the colour itself
  // for fills and texts.
  double alpha;
};

// Appends the subtree of `item` to `out` from the bottom to the top, so an entry's index tells
// what lies beneath it. `opacity` and `clip` are those of the parent. Hidden or almost transparent
// items end the descent, since their children do not show either. With a parent at 0.5, an item at
// 0.5 and a colour alpha of 0.8, the entry's alpha is 0.2.
void collect_drawn(QQuickItem* item, double opacity, const QRectF& clip, std::vector<Drawn>& out) {
  if (!item->isVisible()) return;
  const double shown = opacity * item->opacity();
  if (shown < 0.01) return;
  const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  // The narrowed clip goes to the children; the item's own entry keeps the clip it was given.
  const QRectF inner = item->clip() ? clip.intersected(rect) : clip;
  QList<QQuickItem*> children = item->childItems();
  // A stable sort keeps siblings of equal z in their child order, which is the order they are
  // painted in.
  std::stable_sort(children.begin(), children.end(),
                   [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
  auto child = children.begin();
  // Children with a negative z are painted behind their parent, so they are listed before it, and
  // the rest after it.
  for (; child != children.end() && (*child)->z() < 0; ++child) collect_drawn(*child, shown, inner, out);
  const QColor color = item->property("color").value<QColor>();
  if (item->inherits("QQuickRectangle")) {
    if (color.alphaF() > 0) out.push_back({Drawn::fill, item, rect, clip, color, shown * color.alphaF()});
  } else if (item->inherits("QQuickText") || item->inherits("QQuickTextInput") ||
             item->inherits("QQuickTextEdit")) {
    if (!item->property("text").toString().trimmed().isEmpty() && color.alphaF() > 0) {
      out.push_back({Drawn::text, item, rect, clip, color, shown * color.alphaF()});
    }
  } else if (item->inherits("QQuickImage") || item->inherits("QQuickCanvasItem") ||
             item->inherits("QQuickShaderEffectSource")) {
    out.push_back({Drawn::picture, item, rect, clip, {}, shown});
  }
  for (; child != children.end(); ++child) collect_drawn(*child, shown, inner, out);
}

// Joins the object names from the root down to the item, as in "page/card/title". Items without a
// name are left out, so different items may share a path.
QString item_path(const QQuickItem* item) {
  QStringList names;
  for (; item != nullptr; item = item->parentItem()) {
    if (!item->objectName().isEmpty()) names.prepend(item->objectName());
  }
  return names.join(QLatin1Char('/'));
}

// Colour changes take effect at once, so what is checked is what shows once
// the fades and other finite animations are over.
void stop_fades(QQuickItem* item) {
  // findChildren covers the object tree below the item. The recursion at the end follows the
  // visual tree, as an item can be shown under a parent that does not own it.
  for (QObject* child : item->findChildren<QObject*>()) {
    if (child->inherits("QQuickBehavior")) {
      // With the behaviour disabled, later colour writes such as a change of accent apply without
      // a fade. Its animation may already be under way, so that is completed as well.
      child->setProperty("enabled", false);
      if (auto* animation = child->property("animation").value<QObject*>()) {
        QMetaObject::invokeMethod(animation, "complete");
      }
    } else if (child->inherits("QQuickAbstractAnimation") && child->property("running").toBool() &&
               child->property("loops").toInt() != -1) {
      // Jumps to the end values. Animations whose loop count is -1 run without end and have no
      // final state to jump to, so they are left running.
      QMetaObject::invokeMethod(child, "complete");
    }
  }
  for (QQuickItem* child : item->childItems()) stop_fades(child);
}

// What is drawn, as colours in paint order.
std::vector<QRgb> drawn_colours(QQuickWindow& window) {
  std::vector<Drawn> drawn;
  collect_drawn(window.contentItem(), 1.0, QRectF(0, 0, window.width(), window.height()), drawn);
  std::vector<QRgb> colours;
  // The opacity is folded into the low bits of the colour, so a fade that changes opacity alone
  // also makes the lists differ. Positions are not part of the value.
  for (const Drawn& d : drawn) colours.push_back(d.color.rgba() ^ static_cast<QRgb>(d.alpha * 255));
  return colours;
}

// Waits until the animations that ran when the fades were stopped are over:
// the colours drawn stay the same for a while (a spinner that never stops
// is given up on after two seconds).
void let_animations_end(QQuickWindow& window) {
  QElapsedTimer timer;
  timer.start();
  std::vector<QRgb> before = drawn_colours(window);
  int same = 0;
  // Three rounds in a row must match the one before; any difference starts the count again. The
  // sleeps make this at least 60 ms.
  while (same < 3 && timer.elapsed() < 2000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
    std::vector<QRgb> now = drawn_colours(window);
    same = now == before ? same + 1 : 0;
    before = std::move(now);
  }
}

void let_events_run() {
  // Several passes, because handling one event may post others that a single pass could leave
  // waiting.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class Walk {
 public:
  // Keeps a reference, so the window must outlive the walk.
  Walk(QQuickWindow& window, QString shot) : window_(window), shot_(std::move(shot)) {}

  // Every text drawn now against what is drawn under its middle.
  void check(const QString& look, const QString& state) {
    std::vector<Drawn> drawn;
    const QRectF whole(0, 0, window_.width(), window_.height());
    collect_drawn(window_.contentItem(), 1.0, whole, drawn);
    for (size_t i = 0; i < drawn.size(); ++i) {
      if (drawn[i].kind != Drawn::text) continue;
      // A text scrolled or clipped out of sight is skipped. For one partly in view, the middle of
      // the visible part is judged, not that of the whole item.
      const QRectF seen = drawn[i].rect.intersected(drawn[i].clip).intersected(whole);
      if (seen.isEmpty()) continue;
      const QPointF middle = seen.center();
      // The window's own colour is the lowest layer; the fills found before the text are laid on
      // it one by one.
      QColor below = window_.color();
      bool known = true;
      for (size_t j = 0; j < i; ++j) {
        const Drawn& d = drawn[j];
        if (d.kind == Drawn::text || !d.rect.contains(middle) || !d.clip.contains(middle)) continue;
        if (d.kind == Drawn::picture) {
          // A picture makes the ground unknown until a nearly opaque fill above it covers it
          // again.
          known = false;
        } else {
          below = over(d.color, d.alpha, below);
          if (d.alpha > 0.99) known = true;
        }
      }
      if (!known) continue;
      if (!trace_.isEmpty() && drawn[i].item->property("text").toString().contains(trace_)) {
        for (size_t j = 0; j < i; ++j) {
          const Drawn& d = drawn[j];
          if (d.kind != Drawn::text && d.rect.contains(middle) && d.clip.contains(middle)) {
            std::printf("  under: %s %s alpha %.2f\n", qPrintable(item_path(d.item)),
                        qPrintable(d.color.name(QColor::HexArgb)), d.alpha);
          }
        }
      }
      // A see-through text is judged by the colour it ends up with: white at 0.5 over black is a
      // middle grey at about 5.3 : 1, not 21 : 1.
      const QColor ink = over(drawn[i].color, drawn[i].alpha, below);
      const double ratio = ratio_of(ink, below);
      if (ratio >= kLeastRatio) continue;
      // The state and accent are not in the key, so a pair that fails at rest and again while
      // hovering is printed and counted once per window.
      const std::string key = (shot_ + item_path(drawn[i].item) + drawn[i].color.name(QColor::HexArgb) +
                               below.name()).toStdString();
      if (!reported_.insert(key).second) continue;
      std::printf("contrast %.2f : 1  %s %s %s  \"%s\" (%s) %s on %s\n", ratio, qPrintable(shot_),
                  qPrintable(look), qPrintable(state),
                  qPrintable(drawn[i].item->property("text").toString().left(40)),
                  qPrintable(item_path(drawn[i].item)),
                  qPrintable(drawn[i].color.name(QColor::HexArgb)), qPrintable(below.name()));
    }
  }

  size_t failures() const { return reported_.size(); }

 private:
  QQuickWindow& window_;
  QString shot_;
  std::set<std::string> reported_;
  // KORVA_CONTRAST_TRACE=TEXT lists what lies under the texts holding TEXT.
  QString trace_ = qEnvironmentVariable("KORVA_CONTRAST_TRACE");
};

// Items take hover either by themselves or through a handler declared in them, which is then an
// object child and not a visual one.
bool hoverable(QQuickItem* item) {
  if (item->acceptHoverEvents()) return true;
  return std::any_of(item->children().begin(), item->children().end(),
                     [](QObject* o) { return o->inherits("QQuickHoverHandler"); });
}

// A hidden or disabled item leaves out its whole subtree; one without size is left out alone and
// its children are still looked at.
void collect_touchable(QQuickItem* item, std::vector<QQuickItem*>& hover,
                       std::vector<QQuickItem*>& press) {
  if (!item->isVisible() || !item->isEnabled()) return;
  if (item->width() > 0 && item->height() > 0) {
    if (hoverable(item)) hover.push_back(item);
    if (item->inherits("QQuickAbstractButton")) press.push_back(item);
  }
  for (QQuickItem* child : item->childItems()) collect_touchable(child, hover, press);
}

// A point of the item that lies inside the window, if it has one.
std::optional<QPoint> point_in(QQuickWindow& window, QQuickItem* item) {
  // Takes the centre of the part in view: an item from y 750 to 850 in a window 790 high gives y
  // 770.
  const QRectF seen = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                          .intersected(QRectF(0, 0, window.width(), window.height()));
  if (seen.isEmpty()) return std::nullopt;
  return seen.center().toPoint();
}

// The accents this window can be walked through without making it again:
// those of a main window facade, whose accent the window follows.
template <typename Each>
void each_accent(OpenShot& open, const Shot& shot, Each&& each) {
  // The empty name tells the caller that the window keeps the accent it was opened with.
  if (shot.window_facade) {
    each(QString());
    return;
  }
  for (const char* accent : kAccents) {
    // The fades were disabled before, so after the events have run the new colours are in place.
    open.facade->setProperty("accent_theme", QString::fromUtf8(accent));
    let_events_run();
    each(QString::fromUtf8(accent));
  }
}

size_t check_shot(ShotEngine& engine, const Shot& shot) {
  size_t failures = 0;
  for (const char* theme : {"light", "dark"}) {
    // A window with its own facade takes its accent when it is made.
    const std::vector<QString> accents =
        shot.window_facade ? std::vector<QString>(std::begin(kAccents), std::end(kAccents))
                           : std::vector<QString>{QStringLiteral("teal")};
    // A window on the main facade is opened once per theme and recoloured in place. One with its
    // own facade is opened once for each accent, 20 times in all.
    for (const QString& accent : accents) {
      OpenShot open = engine.open(shot, {QStringLiteral("zh-CN"), QString::fromUtf8(theme), accent});
      QQuickWindow& window = *open.window;
      // The order matters: the behaviours are switched off first, then the wait covers the
      // animations that could not be completed.
      stop_fades(window.contentItem());
      let_animations_end(window);
      Walk walk(window, shot.name);
      const QString look = QString::fromUtf8(theme) + QLatin1Char(' ');
      const auto walk_accents = [&](const QString& state) {
        each_accent(open, shot, [&](const QString& each) {
          walk.check(look + (each.isEmpty() ? accent : each), state);
        });
      };
      walk_accents(QStringLiteral("at rest"));
      std::vector<QQuickItem*> hover;
      std::vector<QQuickItem*> press;
      collect_touchable(window.contentItem(), hover, press);
      // Items may go while others are hovered (a menu closing, say).
      std::vector<QPointer<QQuickItem>> hovered(hover.begin(), hover.end());
      for (const QPointer<QQuickItem>& item : hovered) {
        if (item.isNull() || !item->isVisible()) continue;
        const auto at = point_in(window, item);
        if (!at) continue;
        QTest::mouseMove(&window, *at);
        let_events_run();
        // Hovering may have created items or started animations since the first call.
        stop_fades(window.contentItem());
        walk_accents(QStringLiteral("hovering ") + item_path(item));
      }
      // Takes the pointer away from the item hovered last, unless that item reaches the corner.
      QTest::mouseMove(&window, QPoint(window.width() - 1, window.height() - 1));
      let_events_run();
      std::vector<QPointer<QQuickItem>> pressed(press.begin(), press.end());
      for (const QPointer<QQuickItem>& item : pressed) {
        if (item.isNull() || !item->isVisible() || !item->setProperty("pressed", true)) continue;
        let_events_run();
        walk_accents(QStringLiteral("pressing ") + item_path(item));
        item->setProperty("pressed", false);
      }
      failures += walk.failures();
    }
  }
  return failures;
}

}  // namespace

int check_contrast(const QString& only, int part, int parts) {
  ShotEngine engine;
  size_t failures = 0;
  const std::vector<Shot>& shots = all_shots();
  for (size_t i = 0; i < shots.size(); ++i) {
    const Shot& shot = shots[i];
    if (!only.isEmpty() && !shot.name.contains(only)) continue;
    // Counts places in the whole table, before any filter by name: with `parts` 4 and `part` 1,
    // the shots 1, 5, 9 and so on are taken.
    if (parts > 1 && static_cast<int>(i % parts) != part) continue;
    try {
      failures += check_shot(engine, shot);
    } catch (const Error& e) {
      // A window that cannot be made ends the check at once; the shots after it are not opened.
      std::fprintf(stderr, "contrast: %s: %s\n", qPrintable(shot.name), e.full_text().c_str());
      return 1;
    }
  }
  std::printf("contrast: %zu texts below %.1f : 1\n", failures, kLeastRatio);
  return failures == 0 ? 0 : 1;
}

}  // namespace korva::desktop::gallery
