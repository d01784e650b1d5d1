import QtQuick
import KorvaLine.Ui

// The inside of a small tile: an icon (in an accent badge while selected), a
// title and a subtitle, stacked 72 px above the tile's bottom edge. Draws no
// frame and takes no pointer input.
Item {
    id: root

    property bool selected: false
    property color accent_color: Theme.accentOf("teal")
    property color accent_background: Theme.accentSoftOf("teal", false)
    property url icon
    property real icon_rotation: 0
    property string title
    property color title_color: "transparent"
    property string subtitle
    property color subtitle_color: "transparent"

    readonly property real column_width: width - 8

    Item {
        id: column
        objectName: "column"
        x: 4
        y: root.height - 72
        width: root.column_width
        height: 57

        Rectangle {
            id: badge
            objectName: "badge"
            x: Math.max(root.column_width - 22, 0) * 0.5
            y: 0
            width: 22
            height: 22
            border.width: 0
            color: root.selected ? root.accent_background : "transparent"
            radius: root.selected ? Theme.radiusCard : 0

            Item {
                id: turn
                objectName: "iconTurn"
                x: root.selected ? 2 : 0
                y: root.selected ? 2 : 0
                width: root.selected ? 18 : 22
                height: width
                rotation: root.icon_rotation
                Behavior on rotation {
                    NumberAnimation {
                        duration: Theme.iconTurn
                        easing.type: Easing.Bezier
                        easing.bezierCurve: Theme.easeInOut
                    }
                }

                Image {
                    objectName: "icon"
                    width: turn.width
                    height: turn.height
                    sourceSize.width: turn.width; sourceSize.height: turn.height
                    source: root.selected ? Theme.retint(root.icon, root.accent_color) : root.icon
                    Accessible.role: Accessible.Graphic
                    Accessible.name: ""
                }
            }
        }

        Text {
            objectName: "title"
            y: 24
            width: root.column_width
            height: 17
            text: root.title
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            font.weight: 600
            color: root.title_color
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: subtitle
            objectName: "subtitle"
            y: 43
            width: Math.min(implicitWidth, root.column_width)
            x: (root.column_width - width) / 2
            height: 14
            text: root.subtitle
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontCaption
            color: root.subtitle_color
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
