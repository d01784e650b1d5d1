import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Asks before quitting while transfers run. Every text is fixed; the
// desktop writes the theme and the band colour and handles both answers
// (the window system's close command counts as keep using). No key does
// anything here: nothing is a default button.
Window {
    id: root

    required property QuitConfirmWindowFacade facade
    readonly property bool dark: facade.dark_mode
    readonly property var roles: Theme.rolesFor(dark)
    readonly property color title_color: roles.text
    readonly property color border_color: roles.border

    width: 470
    height: 184
    minimumWidth: 470
    maximumWidth: 470
    minimumHeight: 184
    maximumHeight: 184
    flags: Qt.Tool | Qt.FramelessWindowHint
    title: qsTr("确认退出？")
    color: roles.panel

    // Opaque in any case: a square window with the rounded line on its
    // outermost ring of pixels, no shadow.
    WindowFrame {
        id: frame
        objectName: "frame"
        shadow_margin: 0
        corner: Theme.radiusCard
        outline_on_top: true
        outline_inset: 0.5
        outline_color: root.roles.quitFocusRing
        border.width: 0
        color: root.roles.panel

        Rectangle {
            objectName: "titleBand"
            width: root.width
            height: 48
            color: root.facade.accent_soft_color

            WindowMoveArea {
                objectName: "moveArea"
                anchors.fill: parent

                Text {
                    objectName: "title"
                    x: 18
                    width: root.width - 18
                    height: 48
                    text: root.title
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSection
                    font.weight: Font.DemiBold
                    color: root.title_color
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Text {
            objectName: "message"
            x: 18
            y: 66
            width: root.width - 36
            height: 51
            text: qsTr("退出应用将取消所有正在进行的任务。")
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            color: root.roles.textMuted
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Item {
            objectName: "buttonRow"
            x: 18
            y: 130
            width: root.width - 36
            height: 36

            WindowButton {
                objectName: "keepUsingButton"
                x: parent.width - quitButton.width - 8 - width
                // Wider only where a translation needs the room, as far as the row
                // has it; a label the row has no room for takes a second line.
                width: Math.max(110, Math.min(label_width, parent.width - 8 - quitButton.width))
                label_lines: 2
                text: qsTr("继续使用")
                tooltip: qsTr("返回应用并继续当前任务。")
                label_color: root.title_color
                fill: "transparent"
                hover_fill: root.roles.hoverFill
                outline_width: 1
                outline: root.border_color
                onClicked: root.facade.keep_using_clicked()
            }
            WindowButton {
                id: quitButton
                objectName: "quitButton"
                x: parent.width - width
                width: Math.max(145, Math.min(label_width, parent.width - 8 - 110))
                label_lines: 2
                text: qsTr("退出并取消任务")
                tooltip: qsTr("取消正在进行的任务并退出应用。")
                label_color: Theme.onFill
                fill: Theme.danger
                hover_fill: Theme.dangerHover
                onClicked: root.facade.quit_and_cancel_clicked()
            }
        }
    }
}
