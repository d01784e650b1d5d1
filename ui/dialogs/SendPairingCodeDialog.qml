import QtQuick
import KorvaLine.Ui

// The temporary pairing code a send is offered under: typed new (create
// mode, from the send page) or confirmed again (retry mode, from a history
// retry). Every edit is cleaned and judged by the desktop's code rule.
SingleFieldDialog {
    id: root

    objectName: "sendPairingCodeDialog"
    panel_height: 225
    title: facade.send_code_retry ? qsTr("重试发送") : qsTr("创建临时配对码")
    description: facade.send_code_retry ? qsTr("确认或修改用于重试的配对码。")
                                        : qsTr("设置 6–8 位配对码，仅支持 A–Z 和 0–9。")
    placeholder: qsTr("6–8 位配对码")
    field_tooltip: qsTr("输入 6–8 位 A–Z 字母或 0–9 数字；小写字母会自动转为大写。")
    value: facade.send_code_text
    cancel_tooltip: qsTr("取消创建发送配对码。")
    confirm_tooltip: qsTr("创建配对码并等待对方连接。")
    confirm_enabled: facade.send_pairing_code_valid

    // A retry's opener marks its code valid; a new code starts judged.
    Component.onCompleted: {
        if (!facade.send_code_retry)
            facade.send_pairing_code_valid = facade.is_valid_pairing_code(facade.send_code_text)
    }

    onEdited: (text) => {
        facade.send_code_text = facade.normalize_pairing_code(text)
        facade.send_pairing_code_valid = facade.is_valid_pairing_code(facade.send_code_text)
    }
    onCancelled: {
        const f = facade
        f.send_code_dialog_visible = false
        f.send_code_retry = false
        f.send_code_text = ""
        f.send_pairing_code_valid = false
    }
    onConfirmed: {
        const f = facade
        f.send_code_dialog_visible = false
        f.request_send_pairing(f.send_code_text)
    }
}
