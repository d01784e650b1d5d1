import QtQuick
import KorvaLine.Ui

// A card of the help page: a rounded, bordered panel with a faint shadow
// 1 px below it (none in the dark scheme). Children go into the panel.
Item {
    id: root

    default property alias content: panel.data

    Rectangle {
        objectName: "shadow"
        y: 1
        width: root.width
        height: root.height
        radius: Theme.radiusFrame
        color: Theme.helpCardShadow
    }

    Rectangle {
        id: panel
        objectName: "panel"
        width: root.width
        height: root.height
        radius: Theme.radiusFrame
        border.width: 1
        border.color: Theme.rule
        color: Theme.surface
    }
}
