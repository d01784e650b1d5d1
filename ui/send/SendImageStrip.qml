import QtQuick
import KorvaLine.Ui

// Clipboard images of the send content as small thumbnails; the previews
// are made by the refresh, so the strip only shows them.
ListView {
    id: strip

    required property QtObject facade

    orientation: ListView.Horizontal
    clip: true
    spacing: 6
    leftMargin: 8
    rightMargin: 8
    boundsBehavior: Flickable.StopAtBounds
    model: facade.clipboard_image_rows

    delegate: Rectangle {
        id: thumb
        required property int index
        required property string preview
        required property int position
        objectName: "image_thumb_" + index
        y: 6
        width: 56
        height: 56
        radius: 6
        color: Theme.pick("#293840", "#F3F5F6")
        border.width: 1
        border.color: thumbTouch.containsMouse ? Theme.accent : Theme.buttonBorder
        Image {
            anchors.fill: parent
            anchors.margins: 2
            source: thumb.preview
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            sourceSize: Qt.size(104, 104)
        }
        MouseArea {
            id: thumbTouch
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: strip.facade.preview_send_image(thumb.position)
        }
        TooltipArea {
            anchors.fill: parent
            text: qsTr("点击放大预览图片。")
        }
        Rectangle {
            objectName: "thumb_remove"
            x: parent.width - 18
            y: 2
            width: 16
            height: 16
            radius: 8
            color: "#99000000"
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("从发送列表中移除此项。")
            Image {
                anchors.centerIn: parent
                width: 10
                height: 10
                sourceSize: Qt.size(20, 20)
                source: Theme.tinted("close", "#FFFFFF")
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: strip.facade.remove_send_item(thumb.position)
            }
        }
    }
}
