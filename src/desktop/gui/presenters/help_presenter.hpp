#pragma once

// The help page: its download links.

#include "desktop/gui/presenters/presenter.hpp"

namespace korva::desktop::gui {

class HelpPresenter : public Presenter {
 public:
  HelpPresenter(PresenterContext& context, QObject& scope);

  void open_link(const QString& url);
};

}  // namespace korva::desktop::gui
