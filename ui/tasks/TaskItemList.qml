import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The item box of an expanded job, indented 32 px under the card's lines: a
// title naming the job's state and one entry per item row of the job.
Item {
    id: root

    // The card's TaskGroupRow.
    required property var row
    required property TransferTasksWindowFacade facade
    // The window's item rows of the card's direction.
    required property var item_rows

    readonly property bool dark: facade.dark_mode
    readonly property var roles: Theme.rolesFor(dark)

    // What a state reads as in the list, in the job's direction; `key` is a
    // row's `task_state`, never its displayed text.
    function state_text(key) {
        switch (key) {
        case "done": return qsTr("已完成项目")
        case "failed": return qsTr("失败项目")
        case "cancelling": return qsTr("正在取消")
        case "cancelled": return qsTr("已取消项目")
        case "declined": return qsTr("接收方拒绝")
        default: return row.direction === "sent" ? qsTr("正在发送") : qsTr("正在接收")
        }
    }

    Rectangle {
        id: box
        objectName: "box"
        x: 32
        width: Math.max(0, root.width - 32)
        height: root.height
        radius: Theme.radiusControl
        border.width: 1
        border.color: root.roles.divider
        color: root.roles.sunken
        clip: true

        Column {
            x: 5
            y: 5
            width: Math.max(0, box.width - 10)
            spacing: 3

            Text {
                objectName: "listTitle"
                width: parent.width
                height: 16
                text: root.state_text(root.row.task_state)
                font.pixelSize: Theme.fontSmall
                font.weight: Font.Medium
                color: Theme.inkFor(root.facade.accent_color, root.dark)
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Repeater {
                model: root.item_rows
                // Rows of another job are not drawn and take no room.
                delegate: Item {
                    width: entry.width
                    height: entry.height
                    visible: model.job_key === root.row.job_key // qmllint disable unqualified
                    TaskItemEntry {
                        id: entry
                        objectName: "itemEntry"
                        item: model // qmllint disable unqualified
                        list: root // qmllint disable unqualified
                        width: Math.max(0, box.width - 10) // qmllint disable unqualified
                    }
                }
            }
        }
    }
}
