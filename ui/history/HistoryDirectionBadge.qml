import QtQuick
import KorvaLine.Ui

// The disc with the entry's direction arrow, outside management mode.
Rectangle {
    id: root

    property string direction

    width: 42
    height: 42
    radius: width / 2
    color: direction === "sent" ? Theme.historySentDisc : Theme.historyReceivedDisc

    TransferDirectionIcon {
        objectName: "directionIcon"
        x: 12
        y: 12
        direction: root.direction
        icon_color: Theme.accentInk
    }
}
