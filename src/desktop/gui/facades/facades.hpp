/*
 * Declares one QObject class per window by expanding that window's table with the macros that
 * produce properties, models, signals and calls. The desktop pushes state through the write_
 * setters, QML follows the change signals, and user actions come back as signals or as calls to
 * installed handlers.
 */
#pragma once

// The five windows' facades: QML binds to them, the desktop writes and
// handles them. Each is generated from its member table. They are known to
// QML (module KorvaLine.Facades, as <Class>Facade) so that the windows can
// declare their facade's type and qmllint can check every member they name.

#include "desktop/gui/facades/announcement_window_members.hpp"
#include "desktop/gui/facades/facade_gen.hpp"
#include "desktop/gui/facades/incoming_request_window_members.hpp"
#include "desktop/gui/facades/main_window_members.hpp"
#include "desktop/gui/facades/quit_confirm_window_members.hpp"
#include "desktop/gui/facades/transfer_tasks_window_members.hpp"

namespace korva::desktop::facades {

// A line such as PROP(int, task_count, in, 0) becomes task_count(), write_task_count(),
// task_countChanged() and a private field starting at 0.
class MainWindow : public korva::desktop::facades::FacadeBase {
  Q_OBJECT
  QML_NAMED_ELEMENT(MainWindowFacade)
  QML_UNCREATABLE("the desktop creates the facades")
  KORVA_MAIN_WINDOW_MEMBERS(KORVA_FACADE_PROP, KORVA_FACADE_IMAGE, KORVA_FACADE_MODEL,
                            KORVA_FACADE_ALIAS, KORVA_FACADE_SIGNAL, KORVA_FACADE_CALL)
  KORVA_FACADE_COMMON(MainWindow)
};

// The six macros are matched to the table's parameters by position, so their order must stay as it
// is.
class TransferTasksWindow : public korva::desktop::facades::FacadeBase {
  Q_OBJECT
  QML_NAMED_ELEMENT(TransferTasksWindowFacade)
  QML_UNCREATABLE("the desktop creates the facades")
  KORVA_TRANSFER_TASKS_WINDOW_MEMBERS(KORVA_FACADE_PROP, KORVA_FACADE_IMAGE, KORVA_FACADE_MODEL,
                                      KORVA_FACADE_ALIAS, KORVA_FACADE_SIGNAL, KORVA_FACADE_CALL)
  KORVA_FACADE_COMMON(TransferTasksWindow)
};

// Its table has only properties and signals; both signals carry the request id, so the receiver
// knows which request was answered.
class IncomingRequestWindow : public korva::desktop::facades::FacadeBase {
  Q_OBJECT
  QML_NAMED_ELEMENT(IncomingRequestWindowFacade)
  QML_UNCREATABLE("the desktop creates the facades")
  KORVA_INCOMING_REQUEST_WINDOW_MEMBERS(KORVA_FACADE_PROP, KORVA_FACADE_IMAGE, KORVA_FACADE_MODEL,
                                        KORVA_FACADE_ALIAS, KORVA_FACADE_SIGNAL, KORVA_FACADE_CALL)
  KORVA_FACADE_COMMON(IncomingRequestWindow)
};

// A member added to the table appears here, in members() and, if it is a property or image, in
// set_member() without further edits.
class QuitConfirmWindow : public korva::desktop::facades::FacadeBase {
  Q_OBJECT
  QML_NAMED_ELEMENT(QuitConfirmWindowFacade)
  QML_UNCREATABLE("the desktop creates the facades")
  KORVA_QUIT_CONFIRM_WINDOW_MEMBERS(KORVA_FACADE_PROP, KORVA_FACADE_IMAGE, KORVA_FACADE_MODEL,
                                    KORVA_FACADE_ALIAS, KORVA_FACADE_SIGNAL, KORVA_FACADE_CALL)
  KORVA_FACADE_COMMON(QuitConfirmWindow)
};

// As with the other facades, the constructor requires an image store, which QML could not supply.
class AnnouncementWindow : public korva::desktop::facades::FacadeBase {
  Q_OBJECT
  QML_NAMED_ELEMENT(AnnouncementWindowFacade)
  QML_UNCREATABLE("the desktop creates the facades")
  KORVA_ANNOUNCEMENT_WINDOW_MEMBERS(KORVA_FACADE_PROP, KORVA_FACADE_IMAGE, KORVA_FACADE_MODEL,
                                    KORVA_FACADE_ALIAS, KORVA_FACADE_SIGNAL, KORVA_FACADE_CALL)
  KORVA_FACADE_COMMON(AnnouncementWindow)
};

}  // namespace korva::desktop::facades
