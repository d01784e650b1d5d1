import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The frame of the confirmation dialogs: a fixed panel, centred until it is
// dragged by its top 42 px, with a one-line title, a wrapping message and
// the buttons at the bottom right. The window below is blocked by the
// shell's backdrop.
Item {
    id: root

    required property MainWindowFacade facade
    property real panel_width: 430
    property real panel_height: 178
    property string title
    property string message
    // The message takes all spare height; otherwise title and message share it.
    property bool message_stretch: true
    // The buttons, left to right, 8 px apart.
    default property alias buttons: buttonRow.data
    readonly property alias panel: panel

    readonly property real content_width: panel_width - 40
    // Height the fixed panel leaves over, shared as the layout says.
    readonly property real spare: Math.max(0, panel_height - 40 - 2 * 13 - 36
                                                - titleText.implicitHeight - messageText.implicitHeight)

    Rectangle {
        id: panel
        objectName: "panel"
        x: dragArea.panel_x
        y: dragArea.panel_y
        width: root.panel_width
        height: root.panel_height
        radius: Theme.radiusPanel
        border.width: 1
        border.color: Theme.dialogBorder
        color: Theme.dialogPanel

        Text {
            id: titleText
            objectName: "title"
            x: 20
            y: 20
            width: root.content_width
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            font.pixelSize: Theme.fontDialogTitle
            font.weight: Font.DemiBold
            color: Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: messageText
            objectName: "message"
            x: 20
            y: titleText.y + titleText.implicitHeight + 13 + (root.message_stretch ? 0 : root.spare / 2)
            width: root.content_width
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.fontBody
            color: Theme.textMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Row {
            id: buttonRow
            objectName: "buttonRow"
            anchors.right: parent.right
            anchors.rightMargin: 20
            y: root.panel_height - 20 - 36
            height: 36
            spacing: 8
        }

        DialogDragArea {
            id: dragArea
            objectName: "dragArea"
            width: root.panel_width
            height: 42
            container_width: root.width
            container_height: root.height
            panel_width: root.panel_width
            panel_height: root.panel_height
            panel_x: (root.width - root.panel_width) / 2
            panel_y: (root.height - root.panel_height) / 2
        }
    }
}
