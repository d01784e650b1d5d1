import QtQuick
import KorvaLine.Ui

// The body of a hint: one line of plain text in a small bordered box.
Rectangle {
    id: root

    property string text

    implicitWidth: label.implicitWidth + 18
    implicitHeight: label.implicitHeight + 12
    color: Theme.tooltipBackground
    border.width: 1
    border.color: Theme.tooltipBorder
    radius: Theme.radiusHint

    Text {
        id: label
        objectName: "tooltipText"
        x: 9
        y: 6
        width: root.width - 18
        height: implicitHeight
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        color: Theme.tooltipText
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignTop
    }
}
