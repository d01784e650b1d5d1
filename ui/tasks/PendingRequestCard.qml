import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// A receive by pairing code that still waits for its sender: its title, its
// status and a button that cancels it. Rows of incoming requests share the
// list but are answered in the main window; the list hides those cards.
Rectangle {
    id: root

    // The PendingRequestRow (the repeater's model object).
    required property var row
    required property TransferTasksWindowFacade facade

    signal cancel_clicked(string job_key)

    readonly property bool dark: facade.dark_mode
    readonly property var roles: Theme.rolesFor(dark)
    readonly property color text_color: roles.text
    readonly property string tooltip: qsTr("取消当前配对码接收任务。")

    height: 74
    radius: Theme.radiusCard
    border.width: 1
    border.color: roles.border
    color: roles.surface

    TransferDirectionIcon {
        objectName: "directionIcon"
        x: 12
        y: 12
        direction: "received"
        icon_color: Theme.inkFor(root.facade.accent_color, root.dark)
        Accessible.role: Accessible.Graphic
    }

    Column {
        x: 42
        y: 12
        width: Math.max(0, root.width - 42 - 12 - 92 - 12)
        height: 50
        spacing: 4
        // Long texts are cut at the column's edge, never under the button.
        clip: true
        Text {
            objectName: "entryTitle"
            text: root.row.title
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontInput
            font.weight: Font.Medium
            color: root.text_color
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "entryStatus"
            text: root.row.state_text
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            color: root.roles.textMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    TextButton {
        id: button
        objectName: "cancelPairingButton"
        x: root.width - 12 - 92
        y: 12
        width: 92
        height: 32
        outline_width: 1
        outline: Theme.outline
        hover_fill: root.roles.hoverFill
        text: root.row.action_label
        label_theme_family: false
        label_color: root.text_color
        tooltip: root.tooltip
        onClicked: root.cancel_clicked(root.row.job_key)
    }
}
