import QtQuick
import QtQuick.Controls.Basic
import KorvaLine.Ui

// One entry of a drop-down list, drawn as the accent palette's entries: the
// current one outlined in the accent on its soft tint, the one under the
// pointer or the keys on the tint alone.
ItemDelegate {
    id: entry

    required property int index
    required property var modelData
    required property ComboBox box
    readonly property bool current: box.currentIndex === index

    width: ListView.view ? ListView.view.width : 0
    height: 38
    leftPadding: 10
    rightPadding: 10
    text: modelData
    highlighted: box.highlightedIndex === index
    hoverEnabled: box.hoverEnabled
    font.pixelSize: box.font.pixelSize
    font.weight: current ? Font.DemiBold : Font.Medium
    contentItem: Text {
        text: entry.text
        font: entry.font
        color: Theme.textPrimary
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: Theme.radiusTile
        color: entry.current || entry.highlighted || entry.down || entry.hovered ? Theme.accentSoft : "transparent"
        border.width: entry.current ? 1 : 0
        border.color: Theme.accent
    }
}
