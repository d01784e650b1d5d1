import QtQuick
import QtQuick.Layouts
import KorvaLine.Ui
import KorvaLine.Facades

// The pop-up asking whether to accept a transfer. It only shows what the
// desktop wrote and reports the choice with the request's key; the desktop
// shows, hides and places it. The header lies inside the card's padding so
// the title is centred on the card.
Window {
    id: root

    required property IncomingRequestWindowFacade facade
    readonly property bool dark: facade.dark_mode
    readonly property var roles: Theme.rolesFor(dark)
    readonly property color title_color: roles.text
    readonly property color muted_color: roles.textMuted
    readonly property string sentence:
        qsTr("来自 {} 的设备想向你发送内容，是否接受？").replace("{}", () => root.facade.sender_name)

    width: 480
    height: 240
    minimumWidth: 480
    maximumWidth: 480
    minimumHeight: 240
    maximumHeight: 240
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    // Without compositing transparent pixels come out black: the window
    // is then the card, opaque and square.
    color: Theme.compositing ? "transparent" : card.color
    title: qsTr("收到传输请求")

    WindowFrame {
        id: card
        objectName: "card"
        shadow_color: root.roles.windowShadow
        outline_color: root.roles.border
        color: root.roles.panel

        ColumnLayout {
            x: 20
            y: 20
            width: card.width - 40
            height: card.height - 40
            spacing: 12

            WindowMoveArea {
                id: header
                objectName: "header"
                Layout.fillWidth: true
                Layout.preferredHeight: 24

                Text {
                    objectName: "title"
                    x: (header.width - width) / 2
                    y: (header.height - height) / 2
                    text: root.title
                    font.pixelSize: Theme.fontDialogTitle
                    font.weight: Font.DemiBold
                    color: root.title_color
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Text {
                objectName: "sentence"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: root.sentence
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontInput
                color: root.roles.textStrong
                clip: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 5
                Text {
                    Layout.fillWidth: true
                    text: qsTr("请求摘要")
                    font.pixelSize: Theme.fontBody
                    font.weight: Font.DemiBold
                    color: root.muted_color
                }
                Text {
                    objectName: "details"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    text: root.facade.request_summary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.fontBody
                    color: root.muted_color
                    clip: true
                    verticalAlignment: Text.AlignTop
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                spacing: 8

                Item { Layout.fillWidth: true }
                WindowButton {
                    objectName: "cancelButton"
                    Layout.preferredWidth: 92
                    Layout.preferredHeight: 36
                    outline_width: 1
                    outline: Theme.outline
                    hover_fill: root.roles.hoverFill
                    label_color: root.title_color
                    text: qsTr(root.facade.cancel_label)
                    tooltip: qsTr(root.facade.cancel_tooltip)
                    onClicked: root.facade.decline_clicked(root.facade.request_id)
                }
                WindowButton {
                    objectName: "acceptButton"
                    Layout.preferredWidth: 100
                    Layout.preferredHeight: 36
                    fill: root.facade.accent_color
                    hover_fill: root.facade.accent_hover_color
                    label_color: Theme.accentTextFor(root.facade.accent_color)
                    text: qsTr(root.facade.accept_label)
                    tooltip: qsTr(root.facade.accept_tooltip)
                    onClicked: root.facade.accept_clicked(root.facade.request_id)
                }
            }
        }
    }
}
