import QtQuick
import KorvaLine.Ui

// A small square button showing one tinted icon: hover shade while active,
// grey icon and the arrow cursor while not. Its hint shows in either state.
Item {
    id: root

    property string icon_name
    property real icon_size: 18
    property bool active: true
    property color tint: Theme.accentInk
    property string label
    signal clicked()

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: root.activate()

    // A click and the accessibility action both pass the same gate.
    function activate() { if (root.active) root.clicked() }

    Rectangle {
        objectName: "face"
        anchors.fill: parent
        radius: Theme.radiusCard
        color: root.active && touch.containsMouse ? Theme.buttonHover : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.iconFade; easing.type: Easing.Linear } }
    }
    Image {
        objectName: "icon"
        x: (root.width - root.icon_size) / 2
        y: (root.height - root.icon_size) / 2
        width: root.icon_size
        height: root.icon_size
        sourceSize.width: root.icon_size * 2; sourceSize.height: root.icon_size * 2
        source: Theme.tinted(root.icon_name, root.active ? root.tint : Theme.iconInactive)
    }
    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.active
        cursorShape: root.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.activate()
    }
    TooltipArea {
        text: root.label
    }
}
