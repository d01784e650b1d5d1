import QtQuick
import KorvaLine.Ui

// One segment of the direction filter. It shows whether its key is the
// desktop's filter and asks for it on a click; the end segments round the
// corners they share with the group's frame.
Item {
    id: chip

    property string label
    property bool selected: false
    property string tooltip
    property bool round_start: false
    property bool round_end: false
    // Set by the group, so that all segments share one size.
    property int label_size: Theme.fontInput
    readonly property bool hovered: touch.containsMouse
    readonly property color fill: selected ? (hovered ? Theme.accentStrong : Theme.accent)
                                           : (hovered ? Theme.buttonHover : "transparent")

    signal clicked()

    height: 34

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: chip.clicked()

    // The fill: rounded where the chip meets the frame's corners, square
    // elsewhere.
    Rectangle {
        objectName: "background"
        anchors.fill: parent
        radius: chip.round_start || chip.round_end ? Theme.radiusTile : 0
        color: chip.fill
        Behavior on color { ColorAnimation { duration: Theme.chipFade } }
        Rectangle {
            visible: chip.round_start !== chip.round_end
            x: chip.round_start ? parent.width / 2 : 0
            width: parent.width / 2
            height: parent.height
            color: parent.color
        }
    }

    Text {
        objectName: "label"
        anchors.fill: parent
        text: chip.label
        textFormat: Text.PlainText
        font.pixelSize: chip.label_size
        font.weight: Font.Medium
        // The segment widths are fixed; a label longer than its segment in
        // some languages is drawn smaller rather than cut.
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 10
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: chip.selected ? Theme.accentText : Theme.textPrimary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.clicked()
    }

    TooltipArea {
        objectName: "hint"
        text: chip.tooltip
    }
}
