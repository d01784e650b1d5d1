import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// Dialogs and panels over the whole window, drawn in this order. The
// backdrop blocks the window while any of the seven modal dialogs is open.
Item {
    id: root

    required property MainWindowFacade facade
    // Dialog name -> screen URL ("" until the dialog exists).
    property var screen_urls: ({})
    readonly property bool modal_open: facade.confirm_favorite_dialog_visible
        || facade.history_delete_dialog_visible || facade.identity_cleared_dialog_visible
        || facade.send_code_dialog_visible || facade.receive_code_dialog_visible
        || facade.add_remote_device_dialog_visible || facade.rename_dialog_visible

    Loader {
        objectName: "modalBackdrop"
        anchors.fill: parent
        active: root.modal_open
        sourceComponent: ModalBackdrop {}
    }

    component Slot: HostedSlot {
        anchors.fill: parent
        facade: root.facade // qmllint disable unqualified
        screen_url: root.screen_urls[objectName] || "" // qmllint disable unqualified
    }

    Slot { objectName: "confirmFavorite"; shown: root.facade.confirm_favorite_dialog_visible }
    Slot { objectName: "confirmHistoryDelete"; shown: root.facade.history_delete_dialog_visible }
    Slot { objectName: "identityCleared"; shown: root.facade.identity_cleared_dialog_visible }
    Slot { objectName: "sendPairingCode"; shown: root.facade.send_code_dialog_visible }
    Slot { objectName: "receivePairingCode"; shown: root.facade.receive_code_dialog_visible }
    Slot { objectName: "addRemoteDevice"; shown: root.facade.add_remote_device_dialog_visible }
    Slot { objectName: "renameDevice"; shown: root.facade.rename_dialog_visible }
    Slot { objectName: "warningPanel"; shown: root.facade.warning_text !== "" }
    Slot { objectName: "notice"; shown: root.facade.notice_text !== "" }
    Slot { objectName: "imagePreview"; shown: root.facade.image_preview_visible }
    Slot { objectName: "about"; shown: root.facade.about_dialog_visible }
    Slot { objectName: "update"; shown: root.facade.update_dialog_visible }
}
