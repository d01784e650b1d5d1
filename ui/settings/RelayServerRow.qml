import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// One stored custom relay: its address on one line and a button that
// removes it at once.
Item {
    id: row

    required property MainWindowFacade facade
    required property string url
    required property int index
    readonly property string remove_hint: qsTr("删除此中继服务器")

    objectName: "relayRow_" + index
    height: 34

    Text {
        objectName: "relayUrl"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: Math.max(0, row.width - 32 - 8)
        height: 34
        text: row.url
        textFormat: Text.PlainText
        font.pixelSize: Theme.fontBody
        color: Theme.textMuted
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    IconButton {
        id: button
        objectName: "removeRelay"
        x: row.width - 32
        width: 32
        height: 32
        radius: Theme.radiusCard
        hover_fill: Theme.roles.dangerHoverSoft
        fade_time: Theme.iconFade
        icon_name: "relay-remove"
        icon_size: 18
        icon_source_size: 36
        icon_color: Theme.dangerText
        tooltip: row.remove_hint
        onClicked: row.facade.remove_relay(row.index)
    }
}
