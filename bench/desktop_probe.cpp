// Preloaded by desktop_startup into the program it times (the desktop, or the
// baseline window): tells the bench on standard output when the main window
// has painted its first frame, and on a command from standard input switches
// the language on the settings page as a user does and tells how long it took
// until the window showed the new texts. Between commands it does nothing:
// no timer runs while the bench measures the idle desktop.
//
// Lines out: "korva-probe first-frame <monotonic ns>", "korva-probe ready",
// "korva-probe switched <ms>", "korva-probe frames <painted so far>",
// "korva-probe busy <0|1|none>" (a nearby search runs: the main window's
// `busy`; none for a window without it), "korva-probe slow <what> <s>" (a
// step still not done after 10 s, told once: a busy machine is slow, and the
// step goes on), "korva-probe failed <why>" (a step still not done after
// kGiveUp: the window is stuck).
// Lines in: "settings", "frames", "busy", "switch <language name> <cjk|same|changed>",
// "quit".
//   cjk:     the switch is done once no text on the window holds a CJK letter;
//   same:    once the window shows again exactly what it showed before the
//            previous switch (the texts of the language it goes back to);
//   changed: once any text has changed (at once when the language is
//            already the one chosen).

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <unistd.h>

#include "journeys/driver/ui.hpp"

namespace {

using namespace korva::journey;

// A step is told slow after kSlow and given up only after kGiveUp: on a busy
// machine a step may take long, and the bench reports it rather than fails.
constexpr auto kSlow = std::chrono::seconds(10);
constexpr auto kGiveUp = std::chrono::seconds(300);

int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void say(const std::string& line) {
  const std::string out = "korva-probe " + line + "\n";
  (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

bool under_popup(const QQuickItem* item) {
  for (const QQuickItem* i = item; i != nullptr; i = i->parentItem()) {
    if (i->inherits("QQuickOverlay")) return true;
  }
  return false;
}

// What the window shows as text, popups left out (a closing drop-down is not
// a text the switch changes).
QStringList window_texts(QQuickWindow* window) {
  QStringList out;
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (!item->isVisible() || item->opacity() <= 0.0 || under_popup(item)) return;
    const QVariant text = item->property("text");
    if (text.isValid() && !text.toString().isEmpty()) out << text.toString();
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  if (window != nullptr) walk(window->contentItem());
  return out;
}

bool holds_cjk(const QStringList& texts) {
  for (const QString& t : texts) {
    for (const QChar c : t) {
      const char16_t u = c.unicode();
      if ((u >= 0x3040 && u <= 0x30ff) || (u >= 0x3400 && u <= 0x9fff) ||
          (u >= 0xac00 && u <= 0xd7af)) {
        return true;
      }
    }
  }
  return false;
}

class Probe : public QObject {
 public:
  Probe() {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
      char buf[256];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        notifier->setEnabled(false);
        return;
      }
      input_.append(buf, size_t(n));
      for (size_t nl; (nl = input_.find('\n')) != std::string::npos;) {
        const std::string line = input_.substr(0, nl);
        input_.erase(0, nl + 1);
        command(line);
      }
    });
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && window_ == nullptr) {
      if (auto* w = qobject_cast<QQuickWindow*>(object); w && find(w, "mainShell")) watch(w);
    }
    return false;
  }

 private:
  void watch(QQuickWindow* w) {
    window_ = w;
    // Emitted on the render thread where there is one.
    connect(w, &QQuickWindow::frameSwapped, this, [this] {
      const int64_t now = monotonic_ns();
      frames_.fetch_add(1);
      if (!first_told_.exchange(true)) say("first-frame " + std::to_string(now));
      if (frame_armed_.exchange(false)) {
        switched_at_ = now;
        QMetaObject::invokeMethod(this, [this] { report_switch(); }, Qt::QueuedConnection);
      }
    }, Qt::DirectConnection);
    // On the UI thread, before each frame takes the items' state.
    connect(w, &QQuickWindow::afterAnimating, this, [this] {
      if (!switching_ || frame_armed_) return;
      if (switch_done(window_texts(window_))) {
        switching_ = false;
        frame_armed_ = true;
      }
    }, Qt::DirectConnection);
  }

  // The drop-down has opened (entries take clicks only from then on).
  static bool list_open(QQuickItem* box) {
    const QObject* popup = box == nullptr ? nullptr : box->property("popup").value<QObject*>();
    return popup != nullptr && popup->property("opened").toBool();
  }

  bool switch_done(const QStringList& texts) const {
    if (until_ == "cjk") return !holds_cjk(texts);
    if (until_ == "changed") return texts != before_;
    return texts == before_previous_;
  }

  void command(const std::string& line) {
    if (line == "quit") {
      QCoreApplication::quit();
    } else if (line == "frames") {
      say("frames " + std::to_string(frames_.load()));
    } else if (line == "busy") {
      QQuickItem* shell = window_ == nullptr ? nullptr : find(window_, "mainShell");
      const QObject* facade = shell == nullptr ? nullptr : shell->property("facade").value<QObject*>();
      say(std::string("busy ") +
          (facade == nullptr ? "none" : facade->property("busy").toBool() ? "1" : "0"));
    } else if (line == "settings") {
      poll("open the settings page", [this] {
        if (shown(window_, "settingsPage")) return true;
        (void)click(find_visible(window_, "nav_settings"));
        return false;
      }, [] { say("ready"); });
    } else if (line.rfind("switch ", 0) == 0) {
      const size_t space = line.rfind(' ');
      const QString language = QString::fromStdString(line.substr(7, space - 7));
      until_ = line.substr(space + 1);
      QQuickItem* box = find(window_, "languageSelector");
      if (until_ == "changed" && box != nullptr &&
          box->property("displayText").toString() == language) {
        say("switched 0");  // already so
        return;
      }
      poll("open the language list", [this] {
        QQuickItem* box = find_visible(window_, "languageSelector");
        if (box != nullptr && !list_open(box)) (void)click(box);
        return false;
      }, nullptr, [this, language] {
        return list_open(find_visible(window_, "languageSelector")) &&
               find_choice(window_, language) != nullptr;
      }, [this, language] { choose(language); });
    } else {
      say("failed unknown command " + line);
    }
  }

  void choose(const QString& language) {
    before_previous_ = before_;
    before_ = window_texts(window_);
    switching_ = true;
    frame_armed_ = false;
    started_at_ = monotonic_ns();
    if (!click(find_choice(window_, language))) {
      switching_ = false;
      say("failed the choice " + language.toStdString() + " cannot be clicked");
      return;
    }
    // Slow, not failed, after kSlow; given up after kGiveUp, with what the
    // window shows.
    QTimer::singleShot(std::chrono::milliseconds(kSlow), this, [this, at = started_at_] {
      if (started_at_ != at || (!switching_ && !frame_armed_)) return;
      say("slow the language switch " + std::to_string(kSlow.count()));
    });
    QTimer::singleShot(std::chrono::milliseconds(kGiveUp), this, [this, at = started_at_] {
      if (started_at_ != at || (!switching_ && !frame_armed_)) return;
      switching_ = false;
      frame_armed_ = false;
      const QStringList now = window_texts(window_);
      std::string why = "failed the texts did not change as expected; shown: " +
                        now.join(QStringLiteral(" | ")).toStdString();
      if (until_ == "same") {
        QStringList missing, extra;
        for (const QString& t : before_previous_) if (!now.contains(t)) missing << t;
        for (const QString& t : now) if (!before_previous_.contains(t)) extra << t;
        why += "; expected but not shown: " + missing.join(QStringLiteral(" | ")).toStdString() +
               "; shown but not expected: " + extra.join(QStringLiteral(" | ")).toStdString();
      }
      say(why);
    });
  }

  void report_switch() {
    say("switched " + std::to_string(double(switched_at_ - started_at_) / 1e6));
  }

  // Runs `step` every 10 ms until it or `done` holds, then `then`; for the
  // steps before a measurement only.
  void poll(std::string what, std::function<bool()> step, std::function<void()> then,
            std::function<bool()> done = nullptr, std::function<void()> when_done = nullptr) {
    auto* timer = new QTimer(this);
    const auto started = std::chrono::steady_clock::now();
    auto told_slow = std::make_shared<bool>(false);
    connect(timer, &QTimer::timeout, this, [=, this] {
      if (done && done()) {
        timer->deleteLater();
        timer->stop();
        if (when_done) when_done();
        return;
      }
      if (step()) {
        timer->stop();
        timer->deleteLater();
        if (then) then();
        return;
      }
      const auto spent = std::chrono::steady_clock::now() - started;
      if (spent > kGiveUp) {
        timer->stop();
        timer->deleteLater();
        say("failed " + what + " (not done after " + std::to_string(kGiveUp.count()) + " s)");
      } else if (spent > kSlow && !std::exchange(*told_slow, true)) {
        say("slow " + what + " " + std::to_string(kSlow.count()));
      }
    });
    timer->start(10);
  }

  QPointer<QQuickWindow> window_;
  std::string input_;
  std::atomic<bool> first_told_{false};
  std::atomic<bool> frame_armed_{false};
  std::atomic<int64_t> frames_{0};
  bool switching_ = false;
  std::string until_;
  QStringList before_;
  QStringList before_previous_;
  int64_t started_at_ = 0;
  std::atomic<int64_t> switched_at_{0};
};

void start_probe() {
  auto* probe = new Probe;
  probe->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(probe);
}

// The desktop's children are korva-line without the probe.
[[gnu::constructor]] void forget_preload() { ::unsetenv("LD_PRELOAD"); }

Q_COREAPP_STARTUP_FUNCTION(start_probe)

}  // namespace
