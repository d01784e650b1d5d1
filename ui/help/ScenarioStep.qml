import QtQuick
import KorvaLine.Ui

// A numbered step of a scenario card: the 20 px accent circle at the top
// left, the wrapping step text 8 px to its right. The row is at least 20
// high and otherwise as tall as the text.
Item {
    id: root

    property string number
    property string text
    readonly property real natural_height: Math.max(20, Math.ceil(stepText.implicitHeight))

    height: natural_height

    Rectangle {
        objectName: "circle"
        width: 20
        height: 20
        radius: width / 2
        color: Theme.accent
        Text {
            objectName: "number"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: Math.ceil(implicitWidth)
            height: Math.ceil(implicitHeight)
            x: (20 - width) / 2
            y: (20 - height) / 2
            text: root.number
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Theme.fontCaption
            font.weight: Font.DemiBold
            color: Theme.helpStepNumber
        }
    }

    Text {
        id: stepText
        objectName: "stepText"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        x: 28
        width: root.width - 28
        height: root.height
        text: root.text
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.fontBody
        color: Theme.textPrimary
    }
}
