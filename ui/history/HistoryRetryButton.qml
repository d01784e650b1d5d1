import QtQuick
import KorvaLine.Ui

// "Retry" under the state chip of a sent entry that can be sent again.
TextButton {
    text: qsTr("重试")
    tooltip: qsTr("重试这次传输。若使用配对码，可以在弹窗中修改。")
    width: parent ? parent.width : 64
    height: 24
    outline_width: 1
    outline: Theme.historyRetryBorder
    hover_fill: Theme.buttonHover
    label_color: Theme.accentInk
    label_theme_family: false
}
