#pragma once

// The receive page: receiving with a pairing code, answering requests, the
// identity code and the local-network receive service.
// What the area shows is written by ReceivePageView (main_window_views.hpp).

#include "desktop/gui/presenters/presenter.hpp"

namespace korva::desktop::gui {

class ReceivePagePresenter : public Presenter {
 public:
  ReceivePagePresenter(PresenterContext& context, QObject& scope);

  void start_code_receive(const QString& code);
  void cancel_pairing_receive(const QString& key);
  // `id`: the request the row showed.
  void accept_request(const QString& id);
  void decline_request(const QString& id);
  void request_identity_renewal();
  void toggle_lan_receive_service();
};

}  // namespace korva::desktop::gui
