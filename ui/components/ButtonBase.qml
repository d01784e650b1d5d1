import QtQuick
import QtQuick.Templates as T
import KorvaLine.Ui

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The button every screen builds on: a rounded fill that fades to its hover
// fill, an optional outline, a hover hint and the pointing hand. Tab reaches
// it (a click leaves the keyboard focus where it was), Space, Enter and
// Return press it, and a ring in the accent shows the keyboard focus. A
// button that is not `active` keeps its hint but takes no press, key or
// screen reader action and shows its inactive fill. Of the pointer's
// buttons only the left one presses it. The variants (TextButton,
// IconButton, AccentButton) put a label or an icon inside.
T.AbstractButton {
    id: root

    property color fill: "transparent"
    property color hover_fill: fill
    property bool active: true
    property color inactive_fill: fill
    property color outline: "transparent"
    property real outline_width: 0
    property real radius: Theme.radiusControl
    property string tooltip
    // Off, the hint stays closed (while the button's menu is open, say).
    property bool tooltip_enabled: true
    // Hover fades over `fade_time`; off, it switches at once.
    property bool fade: true
    property int fade_time: Theme.hoverFade
    property var fade_easing: Easing.Linear
    // Whether a screen reader's default action presses the button.
    property bool press_action: true
    // Names the tests and tools find the pressable face, the hint and its
    // holder by.
    property string touch_name: "touch"
    property string hint_name: "hint"
    property string hint_holder_name: "hintHolder"
    // The fill shown now, fades included.
    readonly property color color: frame.color
    // The keyboard focus ring, in the button's coordinates: around the
    // button, 2 px out, and a further 2 px out from a filled button so that
    // the ring does not run into a fill of its own colour.
    readonly property real ring_gap: fill.a > 0 ? 2 : 0
    property real ring_x: -2 - ring_gap
    property real ring_y: -2 - ring_gap
    property real ring_width: width - 2 * ring_x
    property real ring_height: height - 2 * ring_y

    implicitWidth: 0
    implicitHeight: 0
    padding: 0
    hoverEnabled: true
    focusPolicy: active ? Qt.TabFocus : Qt.NoFocus

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (root.press_action && root.enabled && root.active) root.clicked()

    // Off, Enter and Return pass on to the button's own key handlers.
    property bool return_presses: true
    Keys.onEnterPressed: (event) => root.return_key(event)
    Keys.onReturnPressed: (event) => root.return_key(event)
    // Space is the button's own key; an inactive button swallows it.
    Keys.onSpacePressed: (event) => event.accepted = !root.active
    function return_key(event) {
        event.accepted = root.return_presses
        if (root.return_presses && root.active) root.clicked()
    }

    // Its parts are named by id, so it is built at once, not deferred.
    background: Rectangle { // qmllint disable deferred-property-id
        id: frame
        objectName: root.touch_name
        // The pressable face is enabled while the button takes presses.
        enabled: root.active
        radius: root.radius
        color: !root.active ? root.inactive_fill : root.hovered ? root.hover_fill : root.fill
        border.width: root.outline_width
        border.color: root.outline
        Behavior on color {
            enabled: root.fade
            ColorAnimation { duration: root.fade_time; easing.type: root.fade_easing }
        }
        // Made only while the keyboard focus shows: of the many buttons a
        // list or a page builds, at most one carries a ring at a time.
        Loader {
            active: root.visualFocus
            sourceComponent: Rectangle {
                objectName: "focusRing"
                x: root.ring_x // qmllint disable unqualified
                y: root.ring_y // qmllint disable unqualified
                width: root.ring_width // qmllint disable unqualified
                height: root.ring_height // qmllint disable unqualified
                radius: root.radius - root.ring_x // qmllint disable unqualified
                color: "transparent"
                border.width: 2
                border.color: Theme.accent
            }
        }
    }

    HoverHandler {
        cursorShape: root.enabled && root.active ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    // Takes the presses of an inactive button, and the other buttons' than
    // the left one of an active button (the template would click on any);
    // hover still reaches the hint.
    MouseArea {
        objectName: "inactiveCover"
        anchors.fill: parent
        acceptedButtons: root.active ? Qt.AllButtons & ~Qt.LeftButton : Qt.AllButtons
    }

    Loader {
        objectName: root.hint_holder_name
        anchors.fill: parent
        active: root.tooltip !== ""
        sourceComponent: TooltipArea {
            objectName: root.hint_name // qmllint disable unqualified
            watch: root // qmllint disable unqualified
            enabled: root.tooltip_enabled // qmllint disable unqualified
            text: root.tooltip // qmllint disable unqualified
        }
    }
}
