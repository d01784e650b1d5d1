import QtQuick
import KorvaLine.Ui

// First step of adding a device elsewhere as a favourite: its 10-character
// identity code, verified by the desktop with the identity service. While
// the check runs the field, Cancel, Escape and Return are inert; the
// message line shows the check in the accent colour and failures in red.
// On success the desktop closes this dialog and opens the naming step.
SingleFieldDialog {
    id: root

    readonly property bool checking: facade.remote_code_checking

    objectName: "addRemoteDeviceDialog"
    panel_height: 235
    title: qsTr("添加常用设备")
    description: qsTr("输入对方在设置中分享的 10 位身份码；验证后命名即可加入常用设备。")
    placeholder: qsTr("10 位身份码")
    field_tooltip: qsTr("输入对方在设置页分享的 10 位身份码。")
    value: facade.remote_code_input
    field_enabled: !checking
    message: facade.remote_device_message
    message_color: checking ? Theme.accentInk : Theme.dialogErrorText
    cancel_tooltip: qsTr("取消添加远程设备。")
    cancel_enabled: !checking
    escape_enabled: !checking
    confirm_text: checking ? qsTr("正在添加…") : qsTr("验证并继续")
    confirm_tooltip: qsTr("验证设备身份后继续设置名称并加入常用设备。")
    confirm_width: 130
    confirm_enabled: facade.remote_code_valid && !checking

    onEdited: (text) => {
        facade.remote_code_input = facade.normalize_identity_code(text)
        facade.remote_code_valid = facade.is_valid_identity_code(facade.remote_code_input)
        facade.remote_device_message = ""
    }
    onCancelled: {
        const f = facade
        f.add_remote_device_dialog_visible = false
        f.remote_code_input = ""
        f.remote_code_valid = false
        f.remote_device_message = ""
    }
    onConfirmed: facade.verify_remote_device(facade.remote_code_input)
}
