import QtQuick
import KorvaLine.Ui

// The day above the first entry of a day group, as the desktop wrote it.
Item {
    id: root

    property string text

    height: 30

    Text {
        objectName: "headingText"
        x: 8
        width: Math.max(0, root.width - 8)
        height: 30
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: Theme.fontInput
        font.weight: Font.DemiBold
        verticalAlignment: Text.AlignVCenter
        color: Theme.textPrimary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
