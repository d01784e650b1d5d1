import QtQuick
import KorvaLine.Ui

// The round chevron button that opens and closes an entry's details; the
// chevron points up while they are open.
Rectangle {
    id: button

    property bool expanded: false
    readonly property string label: expanded ? qsTr("折叠本次传输详情") : qsTr("展开本次传输详情")
    readonly property bool hovered: touch.containsMouse
    readonly property alias turn: turn

    signal clicked()

    width: 32
    height: 32
    radius: width / 2
    color: hovered ? Theme.historyIconHover : "transparent"
    Behavior on color { ColorAnimation { duration: Theme.chipFade } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()

    Item {
        id: turn
        objectName: "turn"
        x: 7
        y: 7
        width: 18
        height: 18
        rotation: button.expanded ? 180 : 0
        Behavior on rotation {
            NumberAnimation {
                duration: Theme.iconTurn
                easing.type: Easing.Bezier
                easing.bezierCurve: Theme.easeInOut
            }
        }
        Image {
            objectName: "chevron"
            width: 18
            height: 18
            sourceSize.width: 18; sourceSize.height: 18
            source: Theme.tinted("chevron-down", Theme.historyChevron)
            Accessible.role: Accessible.Graphic
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }

    TooltipArea {
        objectName: "hint"
        text: button.label
    }
}
