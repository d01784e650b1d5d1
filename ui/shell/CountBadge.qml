import QtQuick
import KorvaLine.Ui

// The red disc with a count on a navigation entry; a number wider than the
// disc stays centred and spills out on both sides.
Rectangle {
    id: root

    property int count: 0

    width: 20
    height: 20
    radius: width / 2
    color: Theme.badge

    Text {
        objectName: "badgeText"
        x: (20 - width) / 2
        y: (20 - height) / 2
        text: String(root.count)
        textFormat: Text.PlainText
        color: Theme.badgeText
        font.pixelSize: Theme.fontSmall
        font.weight: 600
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
