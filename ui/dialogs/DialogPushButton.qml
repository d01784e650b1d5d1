import QtQuick
import KorvaLine.Ui

// The dialogs' plain push button in the standard controls' colours: 36
// high, its natural width, square, darker while held, its label grey
// while disabled. Unlike DialogActionButton it takes the keyboard focus on a
// click as well.
TextButton {
    id: root

    height: 36
    implicitWidth: Math.max(32, label_width)
    focusPolicy: Qt.StrongFocus
    // As the standard button: Space presses it, Return is the dialog's.
    return_presses: false
    radius: 0
    fade: false
    hint_name: "tooltipArea"
    label_theme_family: false
    label_weight: Font.Normal
    fill: down ? palette.mid : palette.button
    label_color: enabled ? palette.buttonText : Theme.disabledText
    Accessible.checkable: false
}
