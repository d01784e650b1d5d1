import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The two fixed tiles at the end of the nearby strip: search again, and send
// with a pairing code (clears the send-code dialog's fields, then opens it).
Item {
    id: root

    required property MainWindowFacade facade
    readonly property bool searching: facade.busy
    readonly property bool has_devices: facade.nearby_devices ? facade.nearby_devices.count > 0 : false
    // Phases 1, 2, 3, 0 swing the magnifier 45°, 90°, 45°, 0°.
    readonly property real swing_angle: !searching ? 0
                                       : facade.dots_phase === 0 ? 0
                                       : facade.dots_phase === 2 ? 90 : 45

    width: 246
    height: 110

    // Hover changes fade; the first colour does not.
    property bool settled: false
    Component.onCompleted: settled = true

    function open_pairing_send() {
        const f = root.facade
        f.send_code_text = ""
        f.send_code_retry = false
        f.send_code_custom = false
        f.send_code_dialog_visible = true
    }

    Rectangle {
        objectName: "search_tile_glow"
        anchors.fill: searchTile
        anchors.margins: -2
        radius: Theme.radiusPanel
        color: "transparent"
        border.width: 3
        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
        opacity: root.searching && root.facade.blink_on ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.dashFade; easing.type: Easing.Bezier; easing.bezierCurve: Theme.easeInOut } }
    }
    Rectangle {
        id: searchTile
        objectName: "search_tile"
        width: 120
        height: 110
        radius: Theme.radiusCard
        // Under the pointer both tiles take the accent's tint; at rest the
        // search tile is a field's fill in the dark scheme.
        color: searchTouch.hovered ? Theme.accentSoft : Theme.roles.fieldSurface
        border.width: 1
        border.color: searchTouch.hovered ? Theme.accent : Theme.rule
        Behavior on color { enabled: root.settled && !root.searching; ColorAnimation { duration: Theme.hoverFade } }
        SelectableCard {
            anchors.fill: parent
            selected: true
            accent_color: Theme.accentInk
            accent_background: Theme.accentSoft
            icon: Theme.tinted("search", Theme.accentInk)
            icon_rotation: root.swing_angle
            title: qsTr("搜索附近设备")
            title_color: Theme.textPrimary
            // Beside listed devices "none found" would be wrong.
            subtitle: root.searching ? qsTr("正在搜索附近设备")
                    : root.has_devices ? qsTr("重新搜索") : qsTr("暂无附近设备")
            subtitle_color: Theme.textMuted
        }
        ButtonBase {
            id: searchTouch
            objectName: "search_touch"
            touch_name: "search_face"
            anchors.fill: parent
            radius: searchTile.radius
            fade: false
            Accessible.name: qsTr("搜索附近设备")
            onClicked: root.facade.refresh_nearby()
        }
        TooltipArea {
            objectName: "hint"
            anchors.fill: parent
            text: qsTr("刷新附近设备列表。")
        }
    }
    Rectangle {
        id: pairTile
        objectName: "pairing_send_tile"
        x: 126
        width: 120
        height: 110
        radius: Theme.radiusCard
        color: pairTouch.hovered ? Theme.accentSoft : Theme.surface
        border.width: 1
        border.color: pairTouch.hovered ? Theme.accent : Theme.rule
        Behavior on color { enabled: root.settled && !root.searching; ColorAnimation { duration: Theme.hoverFade } }
        SelectableCard {
            anchors.fill: parent
            selected: true
            accent_color: Theme.accentInk
            accent_background: Theme.accentSoft
            icon: Theme.tinted("device-link", Theme.accentInk)
            title: qsTr("配对码发送")
            title_color: Theme.textPrimary
            subtitle: qsTr("临时发送")
            subtitle_color: Theme.textMuted
        }
        ButtonBase {
            id: pairTouch
            objectName: "pairing_send_touch"
            touch_name: "pairing_send_face"
            anchors.fill: parent
            radius: pairTile.radius
            fade: false
            Accessible.name: qsTr("配对码发送")
            onClicked: root.open_pairing_send()
        }
        TooltipArea {
            objectName: "hint"
            anchors.fill: parent
            text: qsTr("创建一个临时配对码供发送。")
        }
    }
}
