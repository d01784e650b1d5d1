import QtQuick
import QtQuick.Layouts
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// One transfer job: header icons, peer, content, start time and actions; the
// status line, progress bar, counts, speed and remaining time; while the job
// is expanded, its item list. It shows its row as the refresh wrote it (the
// texts arrive translated) and reports clicks with the row's key or path.
Rectangle {
    id: root

    // The job's TaskGroupRow (the list delegate's model object).
    required property var row
    // The window's facade: theme, accents and the item lists.
    required property TransferTasksWindowFacade facade
    // max(W - 48, 50), W the window's width.
    required property real list_width

    signal cancel_clicked(string job_key)
    signal open_location_clicked(string path)
    signal toggle_details_clicked(string job_key)

    readonly property bool dark: facade.dark_mode
    readonly property var roles: Theme.rolesFor(dark)
    readonly property color secondary_color: roles.textMuted
    readonly property color strong_color: roles.textStrong
    readonly property real line_width: list_width - 48
    readonly property bool sent: row.direction === "sent"
    readonly property bool cancelling: row.cancelling
    readonly property bool transferring: row.status_key === "transferring"
    // The item box: a title and margins of 38 px, and 34 px per item row.
    readonly property int items_height: row.item_row_count > 0 ? 38 + 34 * row.item_row_count : 0
    readonly property int target_height: 136 + (row.expanded ? items_height : 0)
    property real card_height: target_height
    Behavior on card_height {
        NumberAnimation { duration: Theme.expandTime; easing.type: Easing.Bezier; easing.bezierCurve: Theme.easeInOut }
    }
    // Each placeholder wherever the translation puts it; none for a job that
    // ended before it had anything to count.
    readonly property string count_line: {
        if (!row.shows_counts)
            return ""
        const pattern = row.counts_items ? qsTr("共 {0} 个项目 · 已完成 {1} 个 · 还剩 {2} 个")
                                        : qsTr("共 {0} 个文件 · 已完成 {1} 个 · 还剩 {2} 个")
        const values = [row.item_count_text, row.done_count_text, row.remaining_count_text]
        return pattern.replace(/\{([012])\}/g, (m, i) => values[Number(i)])
    }

    width: list_width - 32
    height: card_height
    radius: Theme.radiusPanel
    border.width: 1
    border.color: roles.strongBorder
    color: roles.taskCard
    // The content is inset 8 px, inside the rounded corners: a plain clip
    // hides what lies below the animated height.
    clip: true

    Column {
        x: 8
        y: 8
        width: root.line_width
        spacing: 6

        RowLayout {
            id: header
            objectName: "header"
            width: parent.width
            height: 32
            spacing: 10

            Loader {
                objectName: "directionSlot"
                active: root.transferring && !root.cancelling
                visible: active
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                Layout.alignment: Qt.AlignVCenter
                sourceComponent: TransferDirectionIcon {
                    objectName: "directionIcon"
                    direction: root.row.direction // qmllint disable unqualified
                    icon_color: Theme.inkFor(root.facade.accent_color, root.dark) // qmllint disable unqualified
                }
            }
            Loader {
                objectName: "stateSlot"
                active: root.row.status_text !== "" && (!root.transferring || root.cancelling)
                visible: active
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                Layout.alignment: Qt.AlignVCenter
                sourceComponent: TransferStateIcon {
                    objectName: "stateIcon"
                    state_key: root.row.status_key // qmllint disable unqualified
                }
            }
            Loader {
                objectName: "methodSlot"
                active: root.row.show_progress
                visible: active
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                Layout.alignment: Qt.AlignVCenter
                sourceComponent: TransferMethodBadge {
                    objectName: "methodBadge"
                    method: root.row.method // qmllint disable unqualified
                }
            }
            Text {
                objectName: "title"
                Layout.preferredWidth: Math.min(implicitWidth, 280)
                Layout.maximumWidth: 280
                Layout.preferredHeight: 32
                text: root.row.peer_label
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontNav
                font.weight: Font.Medium
                color: root.roles.text
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "summary"
                Layout.fillWidth: true
                Layout.preferredHeight: 32
                text: root.row.summary
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontBody
                color: root.secondary_color
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "startTime"
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: implicitWidth
                Layout.preferredHeight: 32
                text: root.row.started_at
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontSmall
                color: root.secondary_color
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Loader {
                objectName: "openSlot"
                active: root.row.has_location
                visible: active
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                Layout.alignment: Qt.AlignVCenter
                sourceComponent: IconButton {
                    objectName: "openLocationButton"
                    width: 30
                    height: 30
                    radius: Theme.radiusCard
                    icon_name: "task-open-location"
                    icon_color: Theme.inkFor(root.facade.accent_color, root.dark) // qmllint disable unqualified
                    hover_fill: Theme.tintHoverFor(root.facade.accent_tint_color, root.dark) // qmllint disable unqualified
                    fade_time: Theme.iconFade
                    tooltip: qsTr("打开此任务对应的文件或文件夹位置。")
                    onClicked: root.open_location_clicked(root.row.location) // qmllint disable unqualified
                }
            }
            Loader {
                objectName: "detailsSlot"
                active: root.row.item_row_count > 0
                visible: active
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                Layout.alignment: Qt.AlignVCenter
                sourceComponent: IconButton {
                    objectName: "detailsToggle"
                    width: 32
                    height: 32
                    radius: width / 2
                    icon_name: "task-chevron"
                    icon_color: root.roles.iconMuted // qmllint disable unqualified
                    hover_fill: Theme.tintHoverFor(root.facade.accent_tint_color, root.dark) // qmllint disable unqualified
                    fade_time: Theme.cardFade
                    icon_rotation: root.row.expanded ? 180 : 0 // qmllint disable unqualified
                    tooltip: root.row.expanded ? qsTr("折叠传输项目详情") : qsTr("展开传输项目详情") // qmllint disable unqualified
                    onClicked: root.toggle_details_clicked(root.row.job_key) // qmllint disable unqualified
                }
            }
            Loader {
                objectName: "cancelSlot"
                active: root.row.can_cancel
                visible: active
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                Layout.alignment: Qt.AlignVCenter
                sourceComponent: IconButton {
                    objectName: "cancelButton"
                    width: 30
                    height: 30
                    radius: width / 2
                    icon_name: "task-cancel"
                    icon_size: 14
                    icon_color: root.roles.dangerText // qmllint disable unqualified
                    hover_fill: root.roles.dangerSoft // qmllint disable unqualified
                    fade_time: Theme.cardFade
                    tooltip: root.sent ? qsTr("取消这项发送传输。") : qsTr("取消这项接收传输。") // qmllint disable unqualified
                    onClicked: root.cancel_clicked(root.row.job_key) // qmllint disable unqualified
                }
            }
        }

        Text {
            objectName: "statusLine"
            x: 38
            width: Math.max(0, root.line_width - 38)
            text: root.row.status_line
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            color: root.secondary_color
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Item {
            width: Math.max(root.line_width, 38)
            height: 6
            Rectangle {
                id: track
                objectName: "track"
                x: 38
                width: Math.max(0, root.line_width - 38)
                height: 6
                radius: height / 2
                color: root.roles.dividerStrong
                Rectangle {
                    objectName: "fill"
                    width: track.width * Math.max(0, Math.min(1, root.row.progress))
                    height: 6
                    radius: height / 2
                    visible: width > 0
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: root.facade.accent_color }
                        GradientStop { position: 1; color: root.facade.accent_strong_color }
                    }
                }
            }
        }

        Item {
            id: bottom
            x: 38
            width: Math.max(0, root.line_width - 38)
            height: Math.max(left.height, right.height)

            Column {
                id: left
                spacing: 2
                Text {
                    objectName: "progressText"
                    text: root.row.progress_text
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontBody
                    color: root.strong_color
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "remainingTime"
                    text: root.row.time_text
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontBody
                    color: root.secondary_color
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            // The empty spacer between the groups: nothing to see, but read
            // out as an empty text.
            Text {
                objectName: "spacer"
                x: left.width
                width: Math.max(0, right.x - x)
                text: ""
                Accessible.role: Accessible.StaticText
                Accessible.name: ""
            }
            Column {
                id: right
                spacing: 2
                width: Math.max(0, Math.min(Math.max(countText.implicitWidth, speedText.implicitWidth),
                                            bottom.width - left.width))
                x: bottom.width - width
                Text {
                    id: countText
                    objectName: "countLine"
                    width: parent.width
                    text: root.count_line
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontBody
                    color: root.strong_color
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: speedText
                    objectName: "speed"
                    width: parent.width
                    text: root.row.speed_text
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontBody
                    color: root.strong_color
                    horizontalAlignment: Text.AlignRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        // Created and removed with `expanded`; the height animation uncovers it.
        Loader {
            objectName: "itemListSlot"
            active: root.row.expanded
            visible: active
            width: root.line_width
            height: root.items_height
            sourceComponent: TaskItemList {
                objectName: "itemList"
                row: root.row // qmllint disable unqualified
                facade: root.facade // qmllint disable unqualified
                item_rows: root.sent ? root.facade.sent_items : root.facade.received_items // qmllint disable unqualified
            }
        }
    }
}
