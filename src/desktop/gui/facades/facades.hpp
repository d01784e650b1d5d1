#pragma once

// The five windows' facades: QML binds to them, the desktop writes and
// handles them. Each is generated from its member table.

#include "desktop/gui/facades/announcement_window_members.hpp"
#include "desktop/gui/facades/facade_gen.hpp"
#include "desktop/gui/facades/incoming_request_window_members.hpp"
#include "desktop/gui/facades/main_window_members.hpp"
#include "desktop/gui/facades/quit_confirm_window_members.hpp"
#include "desktop/gui/facades/transfer_tasks_window_members.hpp"

namespace korva::desktop::facades {

class MainWindow : public FacadeBase {
  Q_OBJECT
  KORVA_MAIN_WINDOW_MEMBERS(KORVA_FACADE_PROP, KORVA_FACADE_IMAGE, KORVA_FACADE_MODEL,
                            KORVA_FACADE_ALIAS, KORVA_FACADE_SIGNAL, KORVA_FACADE_CALL)
  KORVA_FACADE_COMMON(MainWindow)
};

class TransferTasksWindow : public FacadeBase {
  Q_OBJECT
  KORVA_TRANSFER_TASKS_WINDOW_MEMBERS(KORVA_FACADE_PROP, KORVA_FACADE_IMAGE, KORVA_FACADE_MODEL,
                                      KORVA_FACADE_ALIAS, KORVA_FACADE_SIGNAL, KORVA_FACADE_CALL)
  KORVA_FACADE_COMMON(TransferTasksWindow)
};

class IncomingRequestWindow : public FacadeBase {
  Q_OBJECT
  KORVA_INCOMING_REQUEST_WINDOW_MEMBERS(KORVA_FACADE_PROP, KORVA_FACADE_IMAGE, KORVA_FACADE_MODEL,
                                        KORVA_FACADE_ALIAS, KORVA_FACADE_SIGNAL, KORVA_FACADE_CALL)
  KORVA_FACADE_COMMON(IncomingRequestWindow)
};

class QuitConfirmWindow : public FacadeBase {
  Q_OBJECT
  KORVA_QUIT_CONFIRM_WINDOW_MEMBERS(KORVA_FACADE_PROP, KORVA_FACADE_IMAGE, KORVA_FACADE_MODEL,
                                    KORVA_FACADE_ALIAS, KORVA_FACADE_SIGNAL, KORVA_FACADE_CALL)
  KORVA_FACADE_COMMON(QuitConfirmWindow)
};

class AnnouncementWindow : public FacadeBase {
  Q_OBJECT
  KORVA_ANNOUNCEMENT_WINDOW_MEMBERS(KORVA_FACADE_PROP, KORVA_FACADE_IMAGE, KORVA_FACADE_MODEL,
                                    KORVA_FACADE_ALIAS, KORVA_FACADE_SIGNAL, KORVA_FACADE_CALL)
  KORVA_FACADE_COMMON(AnnouncementWindow)
};

}  // namespace korva::desktop::facades
