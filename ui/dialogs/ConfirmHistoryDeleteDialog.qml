import QtQuick
import KorvaLine.Ui

// Asks before selected history entries (or all of them) are deleted. The
// buttons only call the desktop; its handlers end the pending deletion and
// the refresh closes the dialog. No keys.
ConfirmDialogFrame {
    id: root

    objectName: "confirmHistoryDeleteDialog"
    panel_width: 480
    panel_height: 190
    title: facade.history_delete_all ? qsTr("清空全部历史记录？") : qsTr("删除所选历史记录？")
    message: qsTr("即将从本机历史中删除 {} 条记录。已传输的文件不会被删除。")
             .replace("{}", () => String(facade.history_delete_count))

    DialogActionButton {
        objectName: "cancelButton"
        width: 90
        style: "neutral"
        text: qsTr("取消")
        tooltip: qsTr("取消删除历史记录。")
        onClicked: root.facade.cancel_history_delete()
    }
    DialogActionButton {
        objectName: "confirmButton"
        width: 110
        style: "danger"
        text: root.facade.history_delete_all ? qsTr("清空全部") : qsTr("删除")
        tooltip: qsTr("确认删除本机历史记录。")
        onClicked: root.facade.confirm_history_delete()
    }
}
