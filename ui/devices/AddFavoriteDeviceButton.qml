import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// "Add favourite device": clears the add-remote dialog's fields, then opens it.
Rectangle {
    id: root

    required property MainWindowFacade facade

    objectName: "add_favorite_button"
    // Grows for languages whose label is longer; the card leaves the room.
    width: Math.max(126, label.implicitWidth + 21)
    height: 28
    radius: Theme.radiusSmall
    color: touch.containsMouse ? Theme.accentSoft : "transparent"
    Behavior on color { ColorAnimation { duration: Theme.hoverFade } }
    Accessible.role: Accessible.Button
    Accessible.name: label.text
    Accessible.onPressAction: open()

    function open() {
        const f = root.facade
        f.remote_code_input = ""
        f.remote_code_valid = false
        f.remote_device_message = ""
        f.remote_code_checking = false
        f.add_remote_device_dialog_visible = true
    }

    Image {
        x: 2
        y: 7
        width: 14
        height: 14
        sourceSize.width: 28; sourceSize.height: 28
        source: Theme.tinted("plus", touch.containsMouse ? Theme.accentInkStrong : Theme.accentInk)
    }
    Text {
        id: label
        objectName: "label"
        x: 19
        width: parent.width - x - 2
        height: parent.height
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: qsTr("添加常用设备")
        font.pixelSize: Theme.fontSmall
        font.weight: Font.DemiBold
        color: touch.containsMouse ? Theme.accentInkStrong : Theme.accentInk
    }
    MouseArea {
        id: touch
        objectName: "add_favorite_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.open()
    }
    TooltipArea {
        objectName: "hint"
        anchors.fill: parent
        text: qsTr("添加远程设备")
    }
}
