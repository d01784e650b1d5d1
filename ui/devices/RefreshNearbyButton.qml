import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The round-arrows button beside the Nearby tab; its icon turns with the
// shell's spinner clock while a search runs.
Rectangle {
    id: root

    required property MainWindowFacade facade

    objectName: "refresh_nearby_button"
    width: 28
    height: 28
    radius: Theme.radiusTile
    color: touch.containsMouse ? Theme.accentSoft : "transparent"
    Behavior on color { ColorAnimation { duration: Theme.cardFade } }

    Image {
        objectName: "refresh_icon"
        x: 6
        y: 6
        width: 16
        height: 16
        sourceSize.width: 32; sourceSize.height: 32
        source: Theme.tinted("refresh", Theme.accentInk)
        rotation: root.facade.busy ? root.facade.spinner_angle : 0
        transformOrigin: Item.Center
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("刷新附近设备列表。")
        Accessible.onPressAction: root.facade.refresh_nearby()
    }
    MouseArea {
        id: touch
        objectName: "refresh_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.facade.refresh_nearby()
    }
    TooltipArea {
        objectName: "hint"
        anchors.fill: parent
        text: qsTr("刷新附近设备列表。")
    }
}
