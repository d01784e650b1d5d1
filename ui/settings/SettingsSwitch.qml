import QtQuick
import KorvaLine.Ui

// The on/off switch of a settings row: a 46 × 26 track with a knob that
// glides between x 3 (off) and x 23 (on). A click only asks for the other
// state; the owner writes it, so a change from the desktop moves it alike.
Item {
    id: root

    property bool on: false
    // A request runs: no clicks, no hover shade, the arrow cursor.
    property bool locked: false
    // Nothing to change here: locked, and drawn faded so it does not look
    // like a switch the user can turn.
    property bool disabled: false
    property string tooltip
    readonly property bool hovered: touch.containsMouse && !locked && !disabled
    signal toggled()

    width: 46
    height: 26
    implicitWidth: 46
    implicitHeight: 26

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: height / 2
        color: root.disabled ? Qt.rgba(rest_color.r, rest_color.g, rest_color.b, 0.4)
             : root.on ? (root.hovered ? Theme.accentStrong : Theme.accent)
                       : (root.hovered ? Theme.roles.switchTrackHover : Theme.roles.switchTrack)
        readonly property color rest_color: root.on ? Theme.accent : Theme.roles.switchTrack
        Behavior on color { ColorAnimation { duration: Theme.cardFade; easing.type: Easing.Linear } }
    }
    Rectangle {
        x: knob.x
        y: knob.y + 1
        width: 20
        height: 20
        radius: width / 2
        color: Theme.knobShadow
    }
    Rectangle {
        id: knob
        objectName: "knob"
        x: root.on ? 23 : 3
        y: 3
        width: 20
        height: 20
        radius: width / 2
        color: Theme.onFill
        Behavior on x {
            NumberAnimation { duration: Theme.iconFade; easing.type: Easing.Bezier; easing.bezierCurve: Theme.easeInOut }
        }
    }
    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        enabled: !root.locked && !root.disabled
        cursorShape: root.locked || root.disabled ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: root.toggled()
    }
    TooltipArea {
        objectName: "hint"
        text: root.tooltip
    }
}
