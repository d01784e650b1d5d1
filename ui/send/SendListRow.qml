import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// One entry of the send list: kind label, name, detail and the remove button.
// Names come from outside, so they are plain text, elided on one line.
Rectangle {
    id: row

    required property MainWindowFacade facade
    required property int index
    required property string name
    required property string kind
    required property string detail
    required property string path
    required property int id
    required property bool has_icon
    required property string icon
    property int row_count: 0

    objectName: "send_row_" + index
    height: 36
    color: rowTouch.containsMouse ? Theme.roles.rowHover : "transparent"

    MouseArea {
        id: rowTouch
        objectName: "row_touch"
        anchors.fill: parent
        hoverEnabled: true
        onDoubleClicked: if (row.path !== "") row.facade.open_path(row.path)
    }
    TooltipArea {
        objectName: "open_hint"
        anchors.fill: parent
        enabled: row.path !== ""
        visible: enabled
        text: qsTr("双击打开此文件或文件夹。")
    }

    ContentKindLabel {
        objectName: "kind_icon"
        x: 8
        y: 1
        width: 24
        height: 34
        kind: row.kind
        file_name: row.name
        has_shell_icon: row.has_icon
        shell_icon: row.has_icon ? row.icon : ""
        accent_color: Theme.accentInk
    }
    Text {
        id: nameText
        objectName: "name_text"
        x: 40
        width: Math.max(0, removeButton.x - 8 - detailText.width - 8 - x)
        anchors.verticalCenter: parent.verticalCenter
        text: row.name
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: Theme.fontBody
        font.weight: Font.Medium
        color: Theme.textPrimary
    }
    Text {
        id: detailText
        objectName: "detail_text"
        x: removeButton.x - 8 - width
        width: Math.min(implicitWidth, Math.max(0, (removeButton.x - 48) / 2))
        anchors.verticalCenter: parent.verticalCenter
        text: row.detail
        textFormat: Text.PlainText
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignRight
        maximumLineCount: 1
        font.pixelSize: Theme.fontCaption
        color: Theme.textMuted
    }
    IconButton {
        id: removeButton
        objectName: "remove_button"
        touch_name: "remove_touch"
        x: row.width - 8 - 24
        y: 6
        width: 24
        height: 24
        radius: Theme.radiusSmall
        hover_fill: Theme.buttonHover
        fade: false
        icon_name: "close"
        icon_color: Theme.textMuted
        icon_size: 14
        icon_source_size: 28
        tooltip: qsTr("从发送列表中移除此项。")
        onClicked: row.facade.remove_send_item(row.id)
    }
    Rectangle {
        objectName: "row_divider"
        visible: row.index < row.row_count - 1
        x: 8
        y: 35
        width: row.width - 16
        height: 1
        color: Theme.divider
    }
}
