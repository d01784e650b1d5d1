import QtQuick
import KorvaLine.Ui

// A filled button in the accent colour: darker while hovered, label cut
// with an ellipsis, an optional hover hint.
Rectangle {
    id: root

    property string label
    property string tooltip
    property color accent_color: Theme.accent
    property color accent_strong_color: Theme.accentStrong
    // The width the label needs without an ellipsis.
    readonly property real label_width: Math.ceil(labelText.implicitWidth) + 16
    signal clicked()

    width: 100
    height: 36
    radius: Theme.radiusControl
    color: touch.containsMouse && root.enabled ? accent_strong_color : accent_color
    opacity: enabled ? 1 : 0.55
    Behavior on color { ColorAnimation { duration: Theme.hoverFade; easing.type: Easing.Linear } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (root.enabled) root.clicked()

    Text {
        id: labelText
        objectName: "label"
        x: 8
        width: root.width - 16
        height: root.height
        text: root.label
        textFormat: Text.PlainText
        font.pixelSize: Theme.fontInput
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: Theme.accentTextFor(root.accent_color)
    }
    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: if (root.enabled) root.clicked()
    }
    TooltipArea {
        objectName: "hint"
        // A hidden area still watches its parent: switch it off as well.
        visible: root.tooltip !== ""
        enabled: root.tooltip !== ""
        text: root.tooltip
    }
}
