import QtQuick
import QtQuick.Controls.Basic
import KorvaLine.Ui

// One entry of a drop-down list in the theme's colours: the standard one
// draws the current entry in the highlight text colour on the light
// background, which is white on white in the light theme.
ItemDelegate {
    id: entry

    required property int index
    required property var modelData
    required property ComboBox box

    width: ListView.view ? ListView.view.width : 0
    height: 36
    text: modelData
    highlighted: box.highlightedIndex === index
    hoverEnabled: box.hoverEnabled
    font.pixelSize: box.font.pixelSize
    font.weight: box.currentIndex === index ? Font.DemiBold : Font.Normal
    contentItem: Text {
        text: entry.text
        font: entry.font
        color: Theme.textPrimary
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: entry.highlighted || entry.down ? Theme.accentSoft : "transparent"
    }
}
