import QtQuick
import KorvaLine.Ui

// The accent variant: a fill in the accent colour, its strong shade while
// hovered, the label in the colour that reads on it; greyed out while
// disabled.
TextButton {
    id: root

    property string label
    property color accent_color: Theme.accent
    property color accent_strong_color: Theme.accentStrong

    text: label
    width: 100
    height: 36
    fill: accent_color
    hover_fill: accent_strong_color
    label_size: Theme.fontInput
    label_theme_family: false
    label_color: Theme.accentTextFor(accent_color)
    opacity: enabled ? 1 : 0.55
}
