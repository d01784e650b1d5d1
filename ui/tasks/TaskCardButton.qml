import QtQuick
import KorvaLine.Ui

// A round or rounded-square icon button of a task card's header: a hover
// background that fades, an icon drawn as a mask, a hint and an accessible
// default action that runs the same handler as a click.
Rectangle {
    id: root

    property string icon_name
    property color icon_color
    property int icon_size: 18
    property color hover_color
    property int fade: Theme.iconFade
    property string tooltip
    readonly property bool hovered: touch.containsMouse
    signal clicked()

    color: touch.containsMouse ? hover_color : "transparent"
    Behavior on color { ColorAnimation { duration: root.fade } }
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.onPressAction: root.clicked()

    // Turned by the details toggle; still for the others.
    property alias icon_rotation: turn.angle

    Image {
        objectName: "icon"
        x: (root.width - root.icon_size) / 2
        y: (root.height - root.icon_size) / 2
        width: root.icon_size
        height: root.icon_size
        sourceSize: Qt.size(root.icon_size, root.icon_size)
        source: Theme.tinted(root.icon_name, root.icon_color)
        Accessible.role: Accessible.Graphic
        Accessible.ignored: true
        transform: Rotation {
            id: turn
            origin.x: root.icon_size / 2
            origin.y: root.icon_size / 2
            angle: 0
            Behavior on angle {
                NumberAnimation { duration: Theme.iconTurn; easing.type: Easing.Bezier; easing.bezierCurve: Theme.easeInOut }
            }
        }
    }
    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
    TooltipArea {
        objectName: "hint"
        watch: root
        text: root.tooltip
    }
}
