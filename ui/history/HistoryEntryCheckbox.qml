import QtQuick
import KorvaLine.Ui

// The selection box of management mode. It shows the desktop's selection
// and asks to toggle it; a selected box keeps the accent under the pointer.
Item {
    id: root

    property bool selected: false
    readonly property bool hovered: touch.containsMouse

    signal clicked()

    width: 42
    height: 42

    Rectangle {
        objectName: "box"
        x: 10
        y: 10
        width: 22
        height: 22
        radius: Theme.radiusSmall
        border.width: 1
        border.color: root.selected ? Theme.accent : Theme.rule
        color: root.selected ? Theme.accent : root.hovered ? Theme.buttonHover : Theme.surface

        Image {
            objectName: "checkMark"
            visible: root.selected
            x: 4
            y: 4
            width: 14
            height: 14
            sourceSize.width: 14; sourceSize.height: 14
            source: root.selected ? Theme.tinted("check-mark", Theme.onFill) : ""
            Accessible.role: Accessible.Graphic
        }
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()

        TooltipArea {
            objectName: "hint"
            text: root.selected ? qsTr("取消选择此条历史记录。") : qsTr("选择此条历史记录。")
        }
    }
}
