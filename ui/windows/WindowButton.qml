import QtQuick
import KorvaLine.Ui

// A button of the secondary windows: a fill that changes while hovered, a
// one-line label inset on both sides and cut with an ellipsis, and a hover
// hint present only while there is one to show. The screen reader's default
// action is a click.
Rectangle {
    id: root

    property string text
    property string tooltip
    property color fill: "transparent"
    property color hover_fill: fill
    property color label_color: Theme.textPrimary
    property int label_inset: 8
    property int font_size: Theme.fontBody
    // Hover fades over the theme's hover time; off, it switches at once.
    property bool fade: true
    // Whether a screen reader's default action clicks the button.
    property bool press_action: true
    readonly property bool hovered: touch.containsMouse
    // The width the label needs without an ellipsis.
    readonly property real label_width: Math.ceil(labelText.implicitWidth) + 2 * label_inset
    signal clicked()

    height: 36
    radius: Theme.radiusControl
    color: touch.containsMouse ? hover_fill : fill
    Behavior on color {
        enabled: root.fade
        ColorAnimation { duration: Theme.hoverFade; easing.type: Easing.Linear }
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (root.press_action) root.clicked()

    Text {
        id: labelText
        objectName: "label"
        x: root.label_inset
        width: root.width - 2 * root.label_inset
        height: root.height
        text: root.text
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: root.font_size
        font.weight: Font.DemiBold
        color: root.label_color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
    Loader {
        objectName: "tooltip"
        active: root.tooltip !== ""
        sourceComponent: TooltipArea {
            watch: root
            width: root.width
            height: root.height
            text: root.tooltip
        }
    }
}
