/*
 * Hands a link clicked in the window to the system only if it passes the check against the
 * services' download host; any other is logged and dropped.
 */
#include "desktop/gui/presenters/help_presenter.hpp"

#include "core/log.hpp"
#include "desktop/base/util/desktop_helpers.hpp"

namespace korva::desktop::gui {

using facades::MainWindow;

HelpPresenter::HelpPresenter(PresenterContext& context, QObject& scope)
    : Presenter(context, scope) {
  on(&MainWindow::open_link, [this](const QString& url) { open_link(url); });
}

void HelpPresenter::open_link(const QString& url) {
  ctx_.run(
      [&](MainWindow&, AppState&) {
        // Only the product's own download pages, whatever the page asks for.
        if (!is_download_page_link(utf8(url), *ctx_.services().download_site_host)) {
          KORVA_LOG(warn, "desktop", "refused to open a link that is not a download page: {}",
                    utf8(url));
          return;
        }
        // The link goes on unchanged; the UTF-8 copy serves only the check and the log.
        ctx_.services().open_url(url);
      },
      false);
}

}  // namespace korva::desktop::gui
