import QtQuick
import KorvaLine.Ui

// The 1 px line between the rows of a settings card.
Rectangle {
    width: parent ? parent.width : 0
    height: 1
    color: Theme.divider
}
