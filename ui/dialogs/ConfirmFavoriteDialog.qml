import QtQuick
import KorvaLine.Ui

// Asks before a favourite device is unpinned. The desktop composes the
// question and closes the dialog from either handler.
ConfirmDialogFrame {
    id: root

    objectName: "confirmFavoriteDialog"
    panel_width: 430
    panel_height: 178
    message_stretch: false
    title: qsTr("确认取消固定")
    message: facade.confirm_favorite_text

    // Drawn as the history dialog's Cancel, so the two confirmations look alike.
    DialogActionButton {
        objectName: "cancelButton"
        width: 90
        style: "neutral"
        text: qsTr("取消")
        tooltip: qsTr("保留此常用设备。")
        onClicked: root.facade.cancel_remove_favorite()
    }
    DialogActionButton {
        objectName: "confirmButton"
        width: 90
        style: "danger"
        label_size: Theme.fontInput
        text: qsTr("删除")
        tooltip: qsTr("确认从常用设备中移除。")
        onClicked: root.facade.confirm_remove_favorite()
    }
}
