import QtQuick
import KorvaLine.Ui

// One box of a connection diagram: a 34 px tinted pictogram with a caption
// under it, the pair centred vertically in the node.
Rectangle {
    id: root

    property url icon
    property color icon_color: "transparent"
    property string caption
    property color caption_color: "transparent"
    readonly property real block_top: (height - (34 + 4 + label.implicitHeight)) / 2

    color: "transparent"
    border.width: 0
    implicitWidth: Math.max(34, label.implicitWidth)
    implicitHeight: 34 + 4 + label.implicitHeight

    Image {
        objectName: "pictogram"
        x: 0
        y: root.block_top
        width: 34
        height: 34
        sourceSize.width: 34; sourceSize.height: 34
        source: Theme.retint(root.icon, root.icon_color)
    }

    Text {
        id: label
        objectName: "caption"
        x: 0
        y: root.block_top + 38
        width: root.width
        height: implicitHeight
        text: root.caption
        textFormat: Text.PlainText
        font.pixelSize: Theme.fontCaption
        color: root.caption_color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignTop
    }
}
