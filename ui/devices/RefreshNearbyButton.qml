import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The round-arrows button beside the Nearby tab; its icon turns with the
// shell's spinner clock while a search runs and the button is shown. Hidden
// (another tab), it stands still: every turn of a hidden icon still costs the
// window a frame.
IconButton {
    id: root

    required property MainWindowFacade facade

    objectName: "refresh_nearby_button"
    touch_name: "refresh_touch"
    width: 28
    height: 28
    radius: Theme.radiusTile
    hover_fill: Theme.accentSoft
    fade_time: Theme.cardFade
    icon_name: "refresh"
    icon_object_name: "refresh_icon"
    icon_size: 16
    icon_source_size: 32
    icon_color: Theme.accentInk
    icon_turn_eased: false
    icon_rotation: facade.busy && visible ? facade.spinner_angle : 0
    tooltip: qsTr("刷新附近设备列表。")
    onClicked: facade.refresh_nearby()
}
