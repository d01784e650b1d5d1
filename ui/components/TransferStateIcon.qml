import QtQuick
import KorvaLine.Ui

// The state glyph of a task row: done, failed, in progress or waiting.
Rectangle {
    id: root

    property string state_key
    readonly property string glyph: {
        switch (state_key) {
        case "success": return "state-success"
        case "failed": return "state-failed"
        case "transferring": return "state-transferring"
        default: return "state-waiting"
        }
    }
    readonly property string status_text: {
        switch (state_key) {
        case "success": return qsTr("传输状态：已完成。")
        case "failed": return qsTr("传输状态：失败。")
        case "transferring": return qsTr("传输状态：传输中。")
        default: return qsTr("传输状态：等待中。")
        }
    }

    width: 18
    height: 18
    implicitWidth: 18
    implicitHeight: 18
    color: "transparent"

    Image {
        objectName: "glyph"
        width: 18
        height: 18
        sourceSize.width: 18; sourceSize.height: 18
        source: Theme.icon(root.glyph)
        Accessible.role: Accessible.Graphic
        Accessible.name: ""
    }

    TooltipArea {
        objectName: "hint"
        text: root.status_text
    }
}
