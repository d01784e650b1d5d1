import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The 42 px strip at the foot of the page column: page summary, send target,
// task-count button and status line. Summary and target give up width down
// to nothing; the button keeps 108 px and the status line at least 96 px.
Rectangle {
    id: root

    required property MainWindowFacade facade
    readonly property string page: facade.current_page
    readonly property real send_weight: page === "send" ? 1 : 0
    readonly property string summary_text: {
        switch (page) {
        case "send": return facade.send_summary
        case "receive": return facade.receive_summary
        case "history": return facade.history_summary
        case "help": return qsTr("远程常用设备可免去重复输入临时配对码。")
        default: return facade.device_name_hint
        }
    }
    readonly property string target_text: page !== "send" ? ""
        : facade.selected_target_name !== "" ? facade.selected_target_name : qsTr("请选择设备")
    // Where the task button sits, in window coordinates.
    readonly property point button_position: {
        // Re-read whenever the bar moves; the box follows the row's cells.
        root.x; root.y; root.width; root.height; root.parent.x; root.parent.y;
        const boxX = cells.widths[0] + cells.spacing + cells.widths[1] + cells.spacing
        const p = root.mapToItem(null, boxX, 1 + box.y + 4)
        return Qt.point(p.x, p.y)
    }

    height: 42
    color: page === "settings" ? "transparent" : Theme.windowBackground

    Rectangle {
        objectName: "rule"
        width: root.width
        height: 1
        color: Theme.rule
    }

    // Row cells: summary (stretch 1), target (stretch 1 on the send page,
    // else 0), the 108 px button box, status (min 96, stretch 2).
    QtObject {
        id: cells
        readonly property real spacing: 12
        readonly property var widths: solve(root.width,
            [summary.implicitWidth, target.implicitWidth, status.implicitWidth],
            [0, 0, 96], [1, root.send_weight, 2])

        // Preferred widths, then the leftover shared by stretch; when there is
        // too little room the stretching cells give up width by stretch down
        // to their minimums.
        function solve(total, pref, mins, stretch) {
            const avail = total - 3 * spacing - 108
            let w = pref.slice()
            let sum = w[0] + w[1] + w[2]
            let extra = avail - sum
            if (extra >= 0) {
                const s = stretch[0] + stretch[1] + stretch[2]
                for (let i = 0; i < 3; ++i) w[i] += s > 0 ? extra * stretch[i] / s : 0
                return w
            }
            let deficit = -extra
            for (let round = 0; round < 4 && deficit > 0.001; ++round) {
                let s = 0
                for (let i = 0; i < 3; ++i) if (stretch[i] > 0 && w[i] > mins[i]) s += stretch[i]
                if (s === 0) break
                let taken = 0
                for (let i = 0; i < 3; ++i) {
                    if (stretch[i] <= 0 || w[i] <= mins[i]) continue
                    const cut = Math.min(w[i] - mins[i], deficit * stretch[i] / s)
                    w[i] -= cut
                    taken += cut
                }
                deficit -= taken
            }
            for (let i = 0; i < 3; ++i) w[i] = Math.max(w[i], mins[i])
            return w
        }
    }

    Item {
        objectName: "row"
        y: 1
        width: root.width
        height: 41

        Text {
            id: summary
            objectName: "summaryText"
            x: 0
            width: cells.widths[0]
            anchors.verticalCenter: parent.verticalCenter
            text: root.summary_text
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontSmall
            color: Theme.textMuted
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: target
            objectName: "targetText"
            x: cells.widths[0] + cells.spacing
            width: cells.widths[1]
            anchors.verticalCenter: parent.verticalCenter
            text: root.target_text
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontSmall
            color: Theme.textPrimary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Item {
            id: box
            objectName: "taskButtonBox"
            x: target.x + target.width + cells.spacing
            // Centred in the row, on a whole pixel.
            y: Math.round((41 - 36) / 2)
            width: 108
            height: 36

            TextButton {
                id: button
                objectName: "taskButton"
                touch_name: "taskPointer"
                label_object_name: "taskCaption"
                hint_holder_name: "taskHint"
                y: 4
                width: 108
                height: 32
                outline_width: 0.75
                outline: Theme.buttonBorder
                hover_fill: Theme.buttonHover
                text: root.facade.task_count_label
                label_size: Theme.fontSmall
                label_weight: Font.Normal
                label_theme_family: false
                tooltip: root.facade.task_button_tooltip
                onClicked: root.facade.open_transfer_tasks()
            }
        }

        Text {
            id: status
            objectName: "statusText"
            x: target.x + target.width + cells.spacing + 108 + cells.spacing
            width: cells.widths[2]
            anchors.verticalCenter: parent.verticalCenter
            text: root.facade.status_line_text
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontSmall
            color: Theme.textMuted
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
