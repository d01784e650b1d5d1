pragma ComponentBehavior: Bound
import QtQuick
import KorvaLine.Ui

// A dashed frame along the four edges: 4 px dashes 6 px apart, 5 px clear of
// each corner, at most 18 per edge. Colour changes fade over 600 ms.
Item {
    id: root

    property color dash_color: Theme.defaultDash
    // The colour the dashes show while a change fades in.
    property color shown_color: dash_color
    Behavior on shown_color {
        ColorAnimation {
            duration: Theme.dashFade
            easing.type: Easing.Bezier
            easing.bezierCurve: Theme.easeInOut
        }
    }

    Repeater {
        objectName: "topRow"
        model: 18
        Rectangle {
            required property int index
            x: 5 + 6 * index
            y: 0
            width: 4
            height: 1
            visible: 5 + 6 * index < root.width - 5
            color: root.shown_color
        }
    }
    Repeater {
        objectName: "bottomRow"
        model: 18
        Rectangle {
            required property int index
            x: 5 + 6 * index
            y: root.height - 1
            width: 4
            height: 1
            visible: 5 + 6 * index < root.width - 5
            color: root.shown_color
        }
    }
    Repeater {
        objectName: "leftRow"
        model: 18
        Rectangle {
            required property int index
            x: 0
            y: 5 + 6 * index
            width: 1
            height: 4
            visible: 5 + 6 * index < root.height - 5
            color: root.shown_color
        }
    }
    Repeater {
        objectName: "rightRow"
        model: 18
        Rectangle {
            required property int index
            x: root.width - 1
            y: 5 + 6 * index
            width: 1
            height: 4
            visible: 5 + 6 * index < root.height - 5
            color: root.shown_color
        }
    }
}
