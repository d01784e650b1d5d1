import QtQuick
import KorvaLine.Ui

// The text variant: one line of label (or `label_lines`) inset on both
// sides, centred and cut with an ellipsis.
ButtonBase {
    id: root

    property color label_color: Theme.textPrimary
    property color inactive_label_color: label_color
    property int label_size: Theme.fontBody
    property int label_weight: Font.DemiBold
    property real label_inset: 8
    // Off, the label keeps the default font, whose fallback picks the face
    // for glyphs the family lacks (Chinese among them).
    property bool label_theme_family: true
    property string label_object_name: "label"
    // Lines the label may wrap onto before an ellipsis cuts it.
    property int label_lines: 1
    // The width the label needs without an ellipsis.
    readonly property real label_width: Math.ceil(labelText.implicitWidth) + 2 * label_inset

    leftPadding: label_inset
    rightPadding: label_inset

    // Its parts are named by id, so it is built at once, not deferred.
    contentItem: Text { // qmllint disable deferred-property-id
        id: labelText
        objectName: root.label_object_name
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: root.label_size
        font.weight: root.label_weight
        color: root.active ? root.label_color : root.inactive_label_color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        wrapMode: root.label_lines > 1 ? Text.WordWrap : Text.NoWrap
        maximumLineCount: root.label_lines
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Binding {
        target: labelText
        property: "font.family"
        value: Theme.fontFamily
        when: root.label_theme_family
    }
}
