import QtQuick
import KorvaLine.Ui

// The frame of a frameless secondary window: a rounded card with a hairline
// border inside a 2 px margin and a soft shadow below it. Without
// compositing transparent pixels come out black: the card then fills the
// window, opaque and square, without a shadow. The window's content goes
// into the card.
Rectangle {
    id: card

    property color shadow_color
    readonly property real margin: Theme.compositing ? 2 : 0

    x: margin
    y: margin
    width: parent.width - 2 * margin
    height: parent.height - 2 * margin
    radius: Theme.compositing ? Theme.radiusFrame : 0
    border.width: 1

    Rectangle {
        objectName: "shadow"
        z: -1
        visible: Theme.compositing
        x: 2 - card.margin
        y: 4 - card.margin
        width: card.parent.width - 4
        height: card.parent.height - 4
        radius: Theme.radiusFrame
        color: card.shadow_color
    }
}
