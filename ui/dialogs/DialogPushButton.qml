import QtQuick
import QtQuick.Controls.Basic
import KorvaLine.Ui

// The toolkit's standard push button as the dialogs place it: 36 high, its
// natural width, with a hint. Unlike DialogActionButton it takes the
// keyboard focus.
Button {
    id: root

    property string tooltip

    height: 36
    implicitWidth: Math.max(32, implicitContentWidth + leftPadding + rightPadding)
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: false

    TooltipArea {
        objectName: "tooltipArea"
        text: root.tooltip
        enabled: root.tooltip !== ""
        watch: root
    }
}
