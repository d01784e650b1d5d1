import QtQuick
import KorvaLine.Ui

// One picture of the image strip; a click opens it in the image preview.
Rectangle {
    id: root

    property url image
    property string path

    signal clicked()

    width: 108
    height: 58
    radius: Theme.radiusCard
    color: Theme.historyThumbFill
    border.width: 1
    border.color: Theme.rule

    Image {
        objectName: "picture"
        x: 1
        y: 1
        width: 106
        height: 56
        fillMode: Image.PreserveAspectFit
        source: root.image
        Accessible.role: Accessible.Graphic
    }

    // The frame again over the picture, so its edge stays clean.
    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusCard
        color: "transparent"
        border.width: 1
        border.color: Theme.rule
    }

    // No action for assistive technology: a picture, not a command.
    ButtonBase {
        objectName: "touch"
        touch_name: "face"
        anchors.fill: parent
        radius: root.radius
        hoverEnabled: false
        fade: false
        press_action: false
        Accessible.name: qsTr("点击放大预览图片。")
        onClicked: root.clicked()

        TooltipArea {
            objectName: "hint"
            text: qsTr("点击放大预览图片。")
        }
    }
}
