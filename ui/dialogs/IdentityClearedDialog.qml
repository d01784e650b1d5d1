import QtQuick
import KorvaLine.Ui

// Tells that this device's identity code is bound to another computer and
// the identity was reset; offers to register a new code now or later. Both
// buttons close the dialog first.
ConfirmDialogFrame {
    id: root

    objectName: "identityClearedDialog"
    panel_width: 470
    panel_height: 218
    title: qsTr("远程接收身份已清除")
    message: qsTr("检测到此身份码已绑定到其他电脑。已重置本机设备名、局域网设备 ID 和远程接收密钥，并清除旧身份码与令牌。请注册并分享新身份码；联系人可能需要重新确认本机。")

    DialogActionButton {
        objectName: "cancelButton"
        width: 90
        style: "neutral"
        outline: Theme.dialogOutline
        text: qsTr("稍后")
        tooltip: qsTr("稍后再重新注册远程接收身份。")
        onClicked: root.facade.identity_cleared_dialog_visible = false
    }
    DialogActionButton {
        objectName: "confirmButton"
        // 145 px, wider where the language's label needs it.
        width: Math.max(145, label_width)
        style: "primary"
        text: qsTr("重新注册新码")
        tooltip: qsTr("生成新身份码并重新启动远程接收服务。")
        onClicked: {
            const f = root.facade
            f.identity_cleared_dialog_visible = false
            f.request_identity_renewal()
        }
    }
}
