import QtQuick
import KorvaLine.Ui

// The one line the list shows when there is nothing to list.
Text {
    required property bool dark

    height: 54
    text: qsTr("暂无传输任务")
    font.pixelSize: Theme.fontInput
    color: Theme.rolesFor(dark).textMuted
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
