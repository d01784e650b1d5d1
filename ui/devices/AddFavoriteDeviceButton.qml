import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// "Add favourite device": clears the add-remote dialog's fields, then opens it.
ButtonBase {
    id: root

    required property MainWindowFacade facade
    readonly property color ink: hovered ? Theme.accentInkStrong : Theme.accentInk

    objectName: "add_favorite_button"
    touch_name: "add_favorite_touch"
    // Grows for languages whose label is longer; the card leaves the room.
    width: Math.max(126, label.implicitWidth + 21)
    height: 28
    radius: Theme.radiusSmall
    hover_fill: Theme.accentSoft
    text: qsTr("添加常用设备")
    tooltip: qsTr("添加远程设备")

    function open() {
        const f = root.facade
        f.remote_code_input = ""
        f.remote_code_valid = false
        f.remote_device_message = ""
        f.remote_code_checking = false
        f.add_remote_device_dialog_visible = true
    }
    onClicked: open()

    // Its parts are named by id, so it is built at once, not deferred.
    contentItem: Item { // qmllint disable deferred-property-id
        Image {
            x: 2
            y: 7
            width: 14
            height: 14
            sourceSize.width: 28; sourceSize.height: 28
            source: Theme.tinted("plus", root.ink)
            Accessible.ignored: true
        }
        Text {
            id: label
            objectName: "label"
            x: 19
            width: parent.width - x - 2
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            text: root.text
            font.pixelSize: Theme.fontSmall
            font.weight: Font.DemiBold
            color: root.ink
            Accessible.ignored: true
        }
    }
}
