import QtQuick
import KorvaLine.Ui

// A round previous/next button over the preview's image: 80 % opaque until
// hovered, with its name as hint.
Rectangle {
    id: root

    property string label
    property string icon

    signal clicked()

    width: 36
    height: 36
    radius: width / 2
    color: Theme.previewButton
    opacity: touch.containsMouse ? 1.0 : 0.8
    Behavior on opacity { NumberAnimation { duration: Theme.navFade; easing.type: Easing.Linear } }
    Behavior on color { ColorAnimation { duration: Theme.navFade; easing.type: Easing.Linear } }
    Accessible.role: Accessible.Button
    Accessible.name: root.label
    Accessible.onPressAction: root.clicked()

    Image {
        x: 9
        y: 9
        width: 18
        height: 18
        sourceSize.width: 36; sourceSize.height: 36
        source: Theme.tinted(root.icon, Theme.textPrimary)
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
        text: root.label
        watch: root
    }
}
