import QtQuick
import KorvaLine.Ui

// One segment of the direction filter. It shows whether its key is the
// desktop's filter and asks for it on a click; the end segments round the
// corners they share with the group's frame.
ButtonBase {
    id: chip

    property string label
    property bool selected: false
    property bool round_start: false
    property bool round_end: false
    // Set by the group, so that all segments share one size.
    property int label_size: Theme.fontInput

    height: 34
    text: label
    radius: round_start || round_end ? Theme.radiusTile : 0
    fill: selected ? Theme.accent : "transparent"
    hover_fill: selected ? Theme.accentStrong : Theme.buttonHover
    fade_time: Theme.chipFade

    // Its parts are named by id, so it is built at once, not deferred.
    contentItem: Item { // qmllint disable deferred-property-id
        // Squares the corners an end segment shares with its neighbour.
        Rectangle {
            visible: chip.round_start !== chip.round_end
            x: chip.round_start ? parent.width / 2 : 0
            width: parent.width / 2
            height: parent.height
            color: chip.color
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
            minimumPixelSize: Theme.fontCaption
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: chip.selected ? Theme.accentText : Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
