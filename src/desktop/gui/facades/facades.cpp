/*
 * Generates the constructor, members() and set_member() of the five facades. Each class must be
 * paired here with the table that its declaration expands.
 */
#include "desktop/gui/facades/facades.hpp"

namespace korva::desktop::facades {

KORVA_FACADE_DEFINE(MainWindow, KORVA_MAIN_WINDOW_MEMBERS)
KORVA_FACADE_DEFINE(TransferTasksWindow, KORVA_TRANSFER_TASKS_WINDOW_MEMBERS)
KORVA_FACADE_DEFINE(IncomingRequestWindow, KORVA_INCOMING_REQUEST_WINDOW_MEMBERS)
KORVA_FACADE_DEFINE(QuitConfirmWindow, KORVA_QUIT_CONFIRM_WINDOW_MEMBERS)
KORVA_FACADE_DEFINE(AnnouncementWindow, KORVA_ANNOUNCEMENT_WINDOW_MEMBERS)

}  // namespace korva::desktop::facades
