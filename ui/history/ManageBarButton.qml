import QtQuick
import KorvaLine.Ui

// A 36 px text button of the history toolbar: the manage toggle and the
// three buttons of the management bar. A disabled button is grey and a
// click on it does nothing.
TextButton {
    id: button

    property string label
    property color idle_fill: "transparent"
    property bool bordered: true

    text: label
    height: 36
    label_theme_family: false
    outline_width: bordered ? 1 : 0
    outline: Theme.rule
    fill: idle_fill
    hover_fill: Theme.buttonHover
    inactive_fill: Theme.historyDisabledFill
    inactive_label_color: Theme.historyDisabledText
}
