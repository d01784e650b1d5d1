import QtQuick
import QtQuick.Layouts
import KorvaLine.Ui
import KorvaLine.Facades

// One entry of the pending list: a request (sender, state, summary, decline
// and accept) or a pairing-code receive task (title, status, cancel).
// An answer hands the facade the row's request id (the request shown here,
// never merely its job), a cancel the row's job key; the next state comes
// back through the row. A clicked card stays disabled until its row changes.
Rectangle {
    id: root

    required property MainWindowFacade facade
    property var request: ({})
    property int row_index: 0
    // Set by a click here, cleared when the desktop rewrites the row.
    property bool answered_here: false

    readonly property bool is_request: !!request.is_request
    readonly property bool waiting: is_request && !request.decline_sent
    readonly property bool buttons_enabled: !answered_here && !request.accept_sent

    onRequestChanged: answered_here = false

    implicitHeight: content.implicitHeight + 20
    color: Theme.surface
    border.width: 1
    border.color: Theme.rule
    radius: Theme.radiusCard

    function answer(callback, field) {
        if (!root.facade) return
        root.answered_here = true
        callback(String(root.request[field]))
    }

    ColumnLayout {
        id: content
        x: 10
        y: 10
        width: root.width - 20
        spacing: 5

        Text {
            objectName: "title"
            Layout.fillWidth: true
            text: (root.request.title || "") + (root.is_request ? qsTr(" 想发给你") : "")
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontNav
            font.weight: Font.Medium
            color: Theme.textPrimary
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "statusLine"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.request.state_text || ""
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            color: Theme.inkFor(root.facade ? root.facade.accent : Theme.accent, Theme.dark)
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "summaryLine"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.request.summary || ""
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            color: Theme.textMuted
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            spacing: 16
            Layout.fillWidth: true

            Text {
                Layout.fillWidth: true
                text: ""
            }
            DialogPushButton {
                objectName: "declineButton"
                visible: root.waiting
                enabled: root.buttons_enabled
                text: root.request.action_label || ""
                implicitWidth: Math.max(100, label_width)
                Layout.preferredHeight: 36
                Layout.minimumWidth: 32
                hint_name: "hint"
                tooltip: qsTr("取消或拒绝这次接收请求。")
                onClicked: root.answer(k => root.facade.decline_request(k), "request_id")
            }
            AccentButton {
                objectName: "acceptButton"
                visible: root.waiting
                enabled: root.buttons_enabled
                Layout.preferredWidth: 100
                Layout.preferredHeight: 36
                label: qsTr("接受")
                tooltip: qsTr("接受请求并开始接收文件。")
                accent_color: root.facade ? root.facade.accent : Theme.accent
                accent_strong_color: root.facade ? root.facade.accent_strong : Theme.accentStrong
                onClicked: root.answer(k => root.facade.accept_request(k), "request_id")
            }
            DialogPushButton {
                objectName: "cancelButton"
                visible: !root.is_request
                enabled: root.buttons_enabled
                text: qsTr("取消")
                implicitWidth: Math.max(100, label_width)
                Layout.preferredHeight: 36
                Layout.minimumWidth: 32
                hint_name: "hint"
                tooltip: qsTr("取消当前配对码接收任务。")
                onClicked: root.answer(k => root.facade.cancel_pairing_receive(k), "job_key")
            }
        }
    }
}
