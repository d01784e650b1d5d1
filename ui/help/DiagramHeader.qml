import QtQuick
import KorvaLine.Ui

// The head of a diagram card: a tinted tile with the card's pictogram beside
// its title and one-line summary, both wrapping.
Item {
    id: root

    property string icon_name
    property string title
    property string subtitle

    height: Math.max(42, heading.height)

    Rectangle {
        objectName: "iconTile"
        width: 42
        height: 42
        radius: Theme.radiusIconTile
        color: Theme.accentSoft
        Image {
            x: 5
            y: 5
            width: 32
            height: 32
            sourceSize.width: 32; sourceSize.height: 32
            source: Theme.tinted(root.icon_name, Theme.accentInk)
            Accessible.role: Accessible.Graphic
        }
    }

    Column {
        id: heading
        objectName: "heading"
        x: 52
        width: root.width - 52
        spacing: 4
        Text {
            objectName: "title"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            text: root.title
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.fontCardTitle
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        Text {
            objectName: "subtitle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            text: root.subtitle
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.fontSmall
            color: Theme.textMuted
        }
    }
}
