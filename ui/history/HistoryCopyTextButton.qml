import QtQuick
import KorvaLine.Ui

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// Copies the whole text of the content block, whatever is selected in it.
Rectangle {
    id: button

    readonly property string label: qsTr("复制文本内容")
    readonly property bool hovered: touch.containsMouse

    signal clicked()

    width: 36
    height: 36
    radius: Theme.radiusCard
    color: hovered ? Theme.historyIconHover : "transparent"
    Behavior on color { ColorAnimation { duration: Theme.iconFade } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()

    Image {
        objectName: "icon"
        x: 9
        y: 9
        width: 18
        height: 18
        sourceSize.width: 18; sourceSize.height: 18
        source: Theme.tinted("copy", Theme.accentInk)
        Accessible.role: Accessible.Graphic
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }

    Loader {
        anchors.fill: parent
        active: true
        sourceComponent: TooltipArea {
            objectName: "hint"
            watch: button // qmllint disable unqualified
            text: button.label // qmllint disable unqualified
        }
    }
}
