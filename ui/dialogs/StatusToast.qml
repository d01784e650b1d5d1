import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The passing status message: a small amber panel at the top right that
// can be dragged by its top 42 px. The desktop empties the message 4 s after
// it was last set; the toast also hides itself after `life` ms of an
// unchanged text, so a late refresh never leaves it standing.
Item {
    id: root

    required property MainWindowFacade facade
    property int life: Theme.toastLife
    readonly property string text: facade.warning_text
    readonly property alias panel: panel

    onTextChanged: if (text !== "") { panel.visible = true; lifeClock.restart() }
    Component.onCompleted: lifeClock.restart()

    Timer {
        id: lifeClock
        objectName: "lifeClock"
        interval: root.life
        onTriggered: panel.visible = false
    }

    Rectangle {
        id: panel
        objectName: "panel"
        x: dragArea.panel_x
        y: dragArea.panel_y
        width: 440
        height: 48
        radius: Theme.radiusCard
        border.width: 1
        border.color: Theme.toastBorder
        color: Theme.toastBackground

        Text {
            objectName: "toastLabel"
            x: 14
            width: 412
            height: 48
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            // What does not fit the panel's two lines ends in an ellipsis.
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: Theme.fontInput
            verticalAlignment: Text.AlignVCenter
            color: Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        DialogDragArea {
            id: dragArea
            objectName: "dragArea"
            width: 440
            height: 42
            container_width: root.width
            container_height: root.height
            panel_width: 440
            panel_height: 48
            panel_x: root.width - 440 - 16
            panel_y: 14
        }
    }
}
