import QtQuick
import KorvaLine.Ui

// Copies the whole text of the content block, whatever is selected in it.
IconButton {
    readonly property string label: qsTr("复制文本内容")

    width: 36
    height: 36
    radius: Theme.radiusCard
    hover_fill: Theme.historyIconHover
    fade_time: Theme.iconFade
    icon_name: "copy"
    icon_color: Theme.accentInk
    tooltip: label
}
