import QtQuick
import KorvaLine.Ui

// One platform of the download section: its pictograms over its label.
// Hovering tints the card; a click (or the accessible press) raises
// `clicked`. Background and border fade over 140 ms on every change.
Rectangle {
    id: root

    property string label
    // Platform keys of the pictograms, left to right.
    property var platforms: []
    readonly property bool hovered: touch.hovered
    readonly property real stack_height: iconRow.height + 7 + caption.implicitHeight

    signal clicked()

    height: 82
    radius: Theme.radiusPanel
    border.width: 1
    color: hovered ? Theme.helpCardHover : Theme.surface
    border.color: hovered ? Theme.accent : Theme.rule
    Behavior on color { ColorAnimation { duration: Theme.cardFade; easing.type: Easing.Linear } }
    Behavior on border.color { ColorAnimation { duration: Theme.cardFade; easing.type: Easing.Linear } }

    Row {
        id: iconRow
        objectName: "iconRow"
        x: (root.width - width) / 2
        y: (root.height - root.stack_height) / 2
        spacing: 1
        Repeater {
            model: root.platforms
            HelpPlatformIcon {
                required property string modelData
                platform: modelData
            }
        }
    }

    Text {
        id: caption
        objectName: "label"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        x: 0
        y: iconRow.y + iconRow.height + 7
        width: root.width
        height: implicitHeight
        text: root.label
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: Theme.fontSmall
        font.weight: Font.DemiBold
        color: root.hovered ? Theme.accentInk : Theme.textPrimary
    }

    ButtonBase {
        id: touch
        objectName: "touch"
        touch_name: "face"
        anchors.fill: parent
        radius: root.radius
        fade: false
        // The ring traces the card's own edge: the page clips what lies
        // outside the row of cards.
        ring_x: 0
        ring_y: 0
        text: root.label
        onClicked: root.clicked()
    }
}
