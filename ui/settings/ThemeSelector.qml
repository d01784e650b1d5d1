pragma ComponentBehavior: Bound
import QtQuick
import KorvaLine.Ui

// Light, dark or the system's theme as three segments in one 230 × 36
// frame; the selected one is filled with the accent colour.
Rectangle {
    id: root

    required property string current
    signal chosen(string key)

    width: 230
    height: 36
    radius: Theme.radiusControl
    color: Theme.roles.fieldSurface
    border.width: 1
    border.color: Theme.rule

    component Segment: ButtonBase {
        id: segment
        required property string key
        property string label
        property string hint
        // Which outer corners are rounded: -1 left, 1 right, 0 none.
        property int side: 0
        readonly property bool selected: root.current === key
        objectName: "segment_" + key
        height: 34
        text: label
        tooltip: hint
        // The frame's inner corners are 6 px round; the segment keeps to them.
        radius: side === 0 ? 0 : Theme.radiusTile
        fill: selected ? Theme.accent : "transparent"
        hover_fill: selected ? Theme.accentStrong : Theme.buttonHover
        fade_time: Theme.cardFade

        contentItem: Item {
            // Squares the inner corners of an end segment.
            Rectangle {
                visible: segment.side !== 0
                x: segment.side < 0 ? segment.width / 2 : 0
                width: segment.width / 2
                height: segment.height
                color: segment.color
            }
            Text {
                objectName: "label"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                anchors.fill: parent
                text: segment.label
                font.pixelSize: Theme.fontInput
                font.weight: Font.Medium
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: segment.selected ? Theme.accentTextFor(Theme.accent) : Theme.textPrimary
            }
        }
        onClicked: root.chosen(segment.key)
    }

    Row {
        x: 1
        y: 1
        Segment {
            key: "light"
            width: 72
            side: -1
            label: qsTr("浅色")
            hint: qsTr("切换到浅色主题。")
        }
        Rectangle { width: 1; height: 34; color: Theme.rule }
        Segment {
            key: "dark"
            width: 72
            label: qsTr("深色")
            hint: qsTr("切换到暗色主题。")
        }
        Rectangle { width: 1; height: 34; color: Theme.rule }
        Segment {
            key: "system"
            width: 82
            side: 1
            label: qsTr("跟随系统")
            hint: qsTr("跟随 Windows 系统主题。")
        }
    }
}
