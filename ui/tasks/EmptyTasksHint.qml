import QtQuick
import KorvaLine.Ui

// The one line the list shows when there is nothing to list.
Text {
    required property bool dark

    height: 54
    text: qsTr("暂无传输任务")
    font.pixelSize: 13
    color: dark ? "#A0B0B7" : "#6B7280"
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
