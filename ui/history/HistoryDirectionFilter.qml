pragma ComponentBehavior: Bound
import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The three direction segments in one rounded frame. The selected segment
// is the one whose key the desktop holds; a click asks for that key again,
// even when it is already selected.
Rectangle {
    id: root

    required property MainWindowFacade facade
    readonly property var keys: ["all", "sent", "received"]
    readonly property var widths: [72, 92, 110]
    readonly property var labels: [qsTr("全部"), qsTr("我发送的"), qsTr("我接收的")]
    readonly property var tooltips: [qsTr("显示所有历史记录。"), qsTr("只显示发送记录。"),
                                     qsTr("只显示接收记录。")]

    // One label size for the three segments: the largest, up to 13 px, at
    // which every label fits its segment (never below 10 px).
    readonly property int label_size: {
        let scale = 1
        for (let i = 0; i < 3; ++i) {
            const w = [allWidth, sentWidth, receivedWidth][i].advanceWidth
            if (w > 0) scale = Math.min(scale, (widths[i] - 6) / w)
        }
        return Math.max(Theme.fontCaption, Math.min(Theme.fontInput, Math.floor(Theme.fontInput * scale)))
    }
    TextMetrics { id: allWidth; font.pixelSize: Theme.fontInput; font.weight: Font.Medium; text: root.labels[0] }
    TextMetrics { id: sentWidth; font.pixelSize: Theme.fontInput; font.weight: Font.Medium; text: root.labels[1] }
    TextMetrics { id: receivedWidth; font.pixelSize: Theme.fontInput; font.weight: Font.Medium; text: root.labels[2] }

    width: 280
    height: 36
    radius: Theme.radiusControl
    color: Theme.historyFilterBackground
    border.width: 1
    border.color: Theme.rule

    Row {
        x: 1
        y: 1
        spacing: 0
        Repeater {
            model: 3
            Row {
                id: cell
                required property int index
                spacing: 0
                HistoryFilterChip {
                    objectName: "filter_" + root.keys[cell.index]
                    width: root.widths[cell.index]
                    label: root.labels[cell.index]
                    label_size: root.label_size
                    tooltip: root.tooltips[cell.index]
                    selected: root.facade.history_filter === root.keys[cell.index]
                    round_start: cell.index === 0
                    round_end: cell.index === 2
                    onClicked: root.facade.set_history_filter(root.keys[cell.index])
                }
                Rectangle {
                    objectName: "separator"
                    visible: cell.index < 2
                    width: visible ? 1 : 0
                    height: 34
                    color: Theme.rule
                }
            }
        }
    }
}
