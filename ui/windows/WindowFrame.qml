pragma ComponentBehavior: Bound
import QtQuick
import KorvaLine.Ui

// The frame of a frameless secondary window: a rounded card with a hairline
// border inside a margin and a soft shadow below it. Where content reaches
// the card's edges, `outline_on_top` repeats the line over it, so nothing
// paints over the rounded corners. Without compositing
// transparent pixels come out black: the card then fills the window, opaque
// and square, without a shadow. The window's content goes into the card.
Rectangle {
    id: card

    property color shadow_color: "transparent"
    property color outline_color: "transparent"
    // Room left around the card for the shadow, how far the shadow falls
    // below the card, and in how many widening rings it fades (none: one
    // sharp shadow).
    property real shadow_margin: 2
    property real shadow_drop: 2
    property int shadow_rings: 0
    property real corner: Theme.radiusFrame
    property bool outline_on_top: false
    // The repeated line's distance from the card's edge.
    property real outline_inset: 0
    readonly property real margin: Theme.compositing ? shadow_margin : 0

    x: margin
    y: margin
    width: Math.max(0, parent.width - 2 * margin)
    height: Math.max(0, parent.height - 2 * margin)
    radius: Theme.compositing ? corner : 0
    border.width: 1
    border.color: outline_color

    Item {
        id: shadow
        objectName: "shadow"
        z: -1
        visible: Theme.compositing
        y: card.shadow_drop
        width: card.width
        height: card.height
        Repeater {
            model: Math.max(1, card.shadow_rings)
            Rectangle {
                required property int index
                readonly property real spread: card.shadow_rings > 0 ? 1 + index * 3 : 0
                x: -spread
                y: -spread
                width: shadow.width + 2 * spread
                height: shadow.height + 2 * spread
                radius: card.corner + spread
                color: Qt.rgba(card.shadow_color.r, card.shadow_color.g, card.shadow_color.b,
                               card.shadow_color.a / Math.max(1, card.shadow_rings))
            }
        }
    }

    Rectangle {
        objectName: "outline"
        visible: card.outline_on_top
        z: 1
        x: card.outline_inset
        y: card.outline_inset
        width: Math.max(0, card.width - 2 * card.outline_inset)
        height: Math.max(0, card.height - 2 * card.outline_inset)
        radius: card.radius
        color: "transparent"
        border.width: 1
        border.color: card.outline_color
    }
}
