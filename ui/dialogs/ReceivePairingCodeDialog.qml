import QtQuick
import KorvaLine.Ui

// The sender's pairing code to receive with. Each opening starts empty and
// closes the send pairing-code dialog; every edit is cleaned and judged by
// the desktop's code rule. Refusals come back as a notice.
SingleFieldDialog {
    id: root

    objectName: "receivePairingCodeDialog"
    panel_height: 225
    title: qsTr("使用配对码接收")
    description: qsTr("输入发送方提供的 6–8 位配对码，仅支持 A–Z 和 0–9。")
    placeholder: qsTr("6–8 位配对码")
    field_tooltip: qsTr("输入 6–8 位 A–Z 字母或 0–9 数字；小写字母会自动转为大写。")
    value: facade.receive_pairing_code
    cancel_tooltip: qsTr("取消使用配对码接收。")
    confirm_tooltip: qsTr("连接发送方并等待接收请求。")
    confirm_enabled: facade.receive_pairing_code_valid

    function clear_code() {
        facade.receive_pairing_code = ""
        facade.receive_pairing_code_valid = false
    }

    Component.onCompleted: {
        facade.send_code_dialog_visible = false
        clear_code()
    }

    onEdited: (text) => {
        facade.receive_pairing_code = facade.normalize_pairing_code(text)
        facade.receive_pairing_code_valid = facade.is_valid_pairing_code(facade.receive_pairing_code)
    }
    onCancelled: {
        const f = facade
        f.receive_code_dialog_visible = false
        f.receive_pairing_code = ""
        f.receive_pairing_code_valid = false
    }
    onConfirmed: {
        const f = facade
        f.receive_code_dialog_visible = false
        f.start_code_receive(f.receive_pairing_code)
    }
}
