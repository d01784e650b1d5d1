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
        width: Math.max(0, row.width - 32 - 8)
        height: 34
        text: row.url
        textFormat: Text.PlainText
        font.pixelSize: Theme.fontBody
        color: Theme.textMuted
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    Item {
        id: button
        objectName: "removeRelay"
        x: row.width - 32
        width: 32
        height: 32
        Accessible.role: Accessible.Button
        Accessible.name: row.remove_hint
        Accessible.onPressAction: row.facade.remove_relay(row.index)

        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusCard
            color: touch.containsMouse ? Theme.roles.dangerHoverSoft : "transparent"
            Behavior on color { ColorAnimation { duration: Theme.iconFade; easing.type: Easing.Linear } }
        }
        Image {
            x: 7
            y: 7
            width: 18
            height: 18
            sourceSize.width: 36; sourceSize.height: 36
            source: Theme.tinted("relay-remove", Theme.dangerText)
        }
        MouseArea {
            id: touch
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.facade.remove_relay(row.index)
        }
        TooltipArea {
            text: row.remove_hint
        }
    }
}
