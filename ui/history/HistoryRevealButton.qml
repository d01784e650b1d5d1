import QtQuick
import KorvaLine.Ui

// Shows the item in the file manager; it exists only while the item was
// found on disk when the rows were built.
Item {
    id: root

    readonly property string tooltip: qsTr("在文件管理器中显示此文件或文件夹")
    readonly property bool hovered: touch.containsMouse

    signal clicked()

    width: 36

    Rectangle {
        id: face
        objectName: "face"
        y: (root.height - 36) / 2
        width: 36
        height: 36
        radius: Theme.radiusCard
        color: root.hovered ? Theme.historyIconHover : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.iconFade } }

        Accessible.role: Accessible.Button
        Accessible.name: root.tooltip
        Accessible.onPressAction: root.clicked()

        Image {
            objectName: "icon"
            x: 9
            y: 9
            width: 18
            height: 18
            sourceSize.width: 18; sourceSize.height: 18
            source: Theme.tinted("reveal", Theme.accentInk)
            Accessible.role: Accessible.Graphic
        }

        MouseArea {
            id: touch
            objectName: "touch"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.clicked()
        }

        TooltipArea {
            objectName: "hint"
            text: root.tooltip
        }
    }
}
