import QtQuick
import KorvaLine.Ui

// A small square button showing one tinted icon: hover shade while active,
// grey icon and the arrow cursor while not. Its hint shows in either state.
IconButton {
    id: root

    property color tint: Theme.accentInk
    property string label

    radius: Theme.radiusCard
    hover_fill: Theme.buttonHover
    fade_time: Theme.iconFade
    icon_source_size: icon_size * 2
    icon_color: tint
    tooltip: label
}
