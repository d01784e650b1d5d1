/*
 * Shows queued announcements one at a time, each in a window the factory makes. show_next() takes
 * the front entry, writes its view through the facade, wires the clicks and keeps the pair in
 * windows_ once the window is visible. A click on close only hides the window; prune() later
 * destroys it. The queue, settings and log are held by reference and must outlive the display.
 */
#include "desktop/gui/app/secondary_windows.hpp"

#include <QTimer>

#include "desktop/base/files/logs.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/actions/ui_actions.hpp"
#include "desktop/base/lifecycle/announcement_view.hpp"
#include "desktop/base/settings/settings_file.hpp"
#include "desktop/base/state/app_state.hpp"
#include "desktop/base/util/desktop_helpers.hpp"
#include "desktop/gui/app/window_placement.hpp"
#include "desktop/gui/app/window_shell.hpp"
#include "desktop/gui/facades/facades.hpp"
#include "desktop/gui/presenters/close_request.hpp"

namespace korva::desktop {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

AnnouncementDisplay::AnnouncementDisplay(QWindow& main, std::deque<Json>& pending,
                                         const Settings& settings, TransferLog& log,
                                         Factory create,
                                         std::function<void(const std::string&)> open_link,
                                         std::function<void()> beep)
    : main_(&main), pending_(pending), settings_(settings), log_(log), create_(std::move(create)),
      open_link_(std::move(open_link)), beep_(std::move(beep)) {}

// Defined here because destroying the facades needs their full type, which the header only
// declares.
AnnouncementDisplay::~AnnouncementDisplay() = default;

// The pointer leads into the vector, so a later prune() or show_next() can leave it dangling.
const AnnouncementWindowParts* AnnouncementDisplay::newest() const {
  return windows_.empty() ? nullptr : &windows_.back();
}

// Hides instead of destroying, because the click arrives from the window's own facade; prune()
// frees both outside that signal.
void AnnouncementDisplay::close_clicked(const QPointer<QWindow>& window) {
  if (window) window->hide();
}

// Only a checked https link opens.
void AnnouncementDisplay::link_clicked(const QString& url) {
  const std::string text = url.toStdString();
  if (validate_announcement_link(text) && open_link_) open_link_(text);
}

void AnnouncementDisplay::prune() {
  std::erase_if(windows_, [](const AnnouncementWindowParts& parts) {
    return !parts.window || !parts.window->isVisible();
  });
}

void AnnouncementDisplay::show_next() {
  if (!main_) return;
  for (const auto& parts : windows_) {
    if (parts.window && parts.window->isVisible()) return;
  }
  if (pending_.empty()) return;
  const Json announcement = std::move(pending_.front());
  pending_.pop_front();
  // The entry has already left the queue, so when no usable window comes back it is dropped, not
  // tried again.
  std::optional<AnnouncementWindowParts> made = create_ ? create_() : std::nullopt;
  if (!made || !made->facade || !made->window) return;
  AnnouncementWindowParts parts = std::move(*made);

  const std::string language = format_setting(settings_.language.get());
  const AnnouncementView view =
      announcement_view(announcement, language, settings_.theme.get());
  facades::AnnouncementWindow& f = *parts.facade;
  f.write_dark_mode(view.dark_mode);
  f.write_accent_color(QColor(0x0F766E));
  f.write_severity_label(qt(view.severity_label));
  f.write_dismissible(view.dismissible);
  f.write_announcement_title(qt(view.title));
  f.write_announcement_content(qt(view.content));
  std::vector<models::AnnouncementLinkRow> links;
  if (view.link) {
    models::AnnouncementLinkRow row;
    row.label = qt(view.link->first);
    row.url = qt(view.link->second);
    links.push_back(std::move(row));
  }
  f.write_related_links(std::move(links));

  QWindow& window = *parts.window;
  QPointer<QWindow> weak(&window);
  QObject::connect(&f, &facades::AnnouncementWindow::close_clicked, &window,
                   [weak] { close_clicked(weak); });
  // The windows are ours: their connections end before we do.
  QObject::connect(&f, &facades::AnnouncementWindow::link_clicked, &window,
                   [this](const QString& url) { link_clicked(url); });
  // The title bar may close only what the user may dismiss.
  on_close_request(window, window, [dismissible = view.dismissible] { return dismissible; });

  center_on_monitor_of(*main_, window);
  set_owned_tool_window(window, main_);
  window.show();
  // A window that did not become visible is not kept: parts still owns it and destroys it on
  // return, and no beep sounds.
  if (!window.isVisible()) {
    append_transfer_log_line(log_,
                             translate_ui_text(language, "无法显示已验证的公告窗口。"));
    return;
  }
  if (beep_) beep_();
  center_on_monitor_of(*main_, window);
  set_owned_tool_window(window, main_);
  // Once the window manager has placed it, centre it again on the main
  // window's screen.
  QPointer<QWindow> main = main_;
  // The window is the timer's context, so destroying it first cancels the call. The main window
  // has no such tie, hence the check on its pointer.
  QTimer::singleShot(250, &window, [main, weak] {
    if (!main || !weak) return;
    center_on_monitor_of(*main, *weak);
    set_owned_tool_window(*weak, main);
  });
  // Moving the parts moves only the owning pointers; window and facade keep their addresses, so
  // the connections made above stay valid.
  windows_.push_back(std::move(parts));
}

}  // namespace korva::desktop
