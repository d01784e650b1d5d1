import QtQuick
import KorvaLine.Ui

// One row of a settings card: a title over a description on the left, the
// row's controls to their right, every control at the top of the row. The
// text column is `text_width` wide, or takes what the controls leave.
Item {
    id: row

    property string title
    property string description
    property real text_width: -1
    property real controls_width: 46
    property real controls_height: 26
    property real spacing: 16
    default property alias controls: controlBox.data
    readonly property alias control_box: controlBox

    width: parent ? parent.width : 0
    implicitHeight: Math.max(textColumn.implicitHeight, controls_height)
    height: implicitHeight

    Column {
        id: textColumn
        width: row.text_width >= 0 ? row.text_width
                                   : Math.max(0, row.width - row.controls_width - row.spacing)
        spacing: 3
        Text {
            objectName: "rowTitle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            text: row.title
            font.pixelSize: Theme.fontInput
            font.weight: Font.Medium
            color: Theme.textPrimary
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "rowDescription"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            text: row.description
            font.pixelSize: Theme.fontSmall
            color: Theme.textMuted
            wrapMode: Text.WordWrap
        }
    }
    Item {
        id: controlBox
        x: textColumn.width + row.spacing
        width: Math.max(0, row.width - x)
        height: row.controls_height
    }
}
