import QtQuick
import KorvaLine.Ui

// A round previous/next button over the preview's image: 80 % opaque until
// hovered, with its name as hint.
IconButton {
    id: root

    property string label

    width: 36
    height: 36
    radius: width / 2
    fill: Theme.previewButton
    fade_time: Theme.navFade
    icon_color: Theme.textPrimary
    icon_source_size: 36
    tooltip: label
    opacity: hovered ? 1.0 : 0.8
    Behavior on opacity { NumberAnimation { duration: Theme.navFade; easing.type: Easing.Linear } }
}
