import QtQuick
import QtQuick.Controls.Basic
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The window of transfer jobs: a frameless panel with a drop shadow, a header
// (title, task count, hide button) that moves the window, and a scrolling
// list of task cards, then the pairing-code receives, or a hint when there is
// nothing to list. The desktop writes everything, shows, hides and slides
// it; the window asks to be hidden once its last task has ended.
Window {
    id: root

    required property TransferTasksWindowFacade facade
    readonly property bool dark: facade.dark_mode
    readonly property string hide_tooltip: qsTr("隐藏任务窗口。")
    readonly property real margin: panel.margin
    // Without compositing the resize border lies over the panel's edges, as
    // thin as a window manager's frame.
    readonly property real edge: Theme.compositing ? 0 : 6
    readonly property real list_width: Math.max(width - 2 * margin, 50)
    readonly property var roles: Theme.rolesFor(dark)
    readonly property color panel_border: roles.tasksWindowBorder
    readonly property color header_background: roles.tasksHeader
    // Six faint layers add up to the shadow of the other windows.
    readonly property color shadow_color: roles.windowShadow
    // Asks to be hidden 10 s after the last task has ended.
    property alias auto_hide_timer: autoHide

    width: 680
    height: 380
    // While the desktop slides the window in or out it may be tiny.
    minimumWidth: facade.animating ? 1 : 640
    minimumHeight: facade.animating ? 1 : 360
    flags: Qt.Tool | Qt.FramelessWindowHint
    color: Theme.compositing ? "transparent" : panel.color
    title: qsTr("传输任务")

    // Runs while a window shown for running tasks has none left.
    Timer {
        id: autoHide
        interval: 10000
        repeat: true
        running: root.facade.shown && root.facade.has_tasks && root.facade.task_count === 0
        onTriggered: root.facade.auto_hide_requested()
    }

    // In the shadow's margin it lies under everything, so the panel's own
    // controls keep their presses; without a margin it lies over the edges.
    ResizeBorder {
        objectName: "resizeBorder"
        z: Theme.compositing ? 0 : 2
        thickness: Theme.compositing ? 30 : root.edge
    }

    // The shadow fades in six rings, 6 px lower than the panel.
    WindowFrame {
        id: panel
        objectName: "panel"
        shadow_margin: 24
        shadow_drop: 6
        shadow_rings: 6
        corner: Theme.radiusSection
        outline_on_top: true
        outline_inset: 0.5
        shadow_color: root.shadow_color
        outline_color: root.panel_border
        color: root.roles.surface

        Rectangle {
            id: header
            objectName: "header"
            width: panel.width
            height: 56
            radius: panel.radius
            color: root.header_background

            Rectangle {
                y: 28
                width: header.width
                height: 28
                color: root.header_background
            }
            Rectangle {
                objectName: "divider"
                y: 55
                width: header.width
                height: 1
                color: root.roles.border
            }

            // A press that moves more than 8 px with the button held moves
            // the window; the hide button takes its own presses.
            MouseArea {
                id: dragArea
                objectName: "dragArea"
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton
                property point press: Qt.point(0, 0)
                property bool moving: false
                onPressed: (mouse) => { press = Qt.point(mouse.x, mouse.y); moving = false }
                onPositionChanged: (mouse) => {
                    if (moving || !pressed) return
                    if (Math.abs(mouse.x - press.x) > 8 || Math.abs(mouse.y - press.y) > 8) {
                        moving = true
                        root.startSystemMove()
                    }
                }

                Text {
                    id: title
                    objectName: "title"
                    x: 20
                    y: (56 - height) / 2
                    text: root.title
                    font.pixelSize: Theme.fontSection
                    font.weight: Font.DemiBold
                    color: root.roles.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Rectangle {
                    id: badge
                    objectName: "countBadge"
                    x: title.x + title.width + 10
                    y: 15
                    width: badgeText.implicitWidth + 20
                    height: 26
                    radius: height / 2
                    border.width: 1
                    border.color: root.facade.accent_strong_color
                    color: root.facade.accent_tint_color
                    Text {
                        id: badgeText
                        objectName: "countText"
                        x: 10
                        height: 26
                        text: qsTr("进行中的传输 · {}").replace("{}", () => String(root.facade.task_count))
                        font.pixelSize: Theme.fontSmall
                        font.weight: Font.DemiBold
                        color: Theme.inkFor(root.facade.accent_color, root.dark)
                        verticalAlignment: Text.AlignVCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Item {
                    objectName: "hideContainer"
                    x: header.width - 16 - 36
                    y: 10
                    width: 36
                    height: 36

                    IconButton {
                        objectName: "hideButton"
                        width: 36
                        height: 36
                        radius: Theme.radiusCard
                        fill: root.roles.tasksHideFill
                        hover_fill: root.roles.tasksHideHover
                        fade_time: Theme.iconFade
                        icon_name: "task-hide"
                        icon_color: Theme.inkFor(root.facade.accent_color, root.dark)
                        tooltip: root.hide_tooltip
                        onClicked: root.facade.hide_clicked()
                    }
                }
            }
        }

        ScrollView {
            id: body
            objectName: "body"
            y: 56
            width: root.list_width
            height: Math.max(50, panel.height - 56)
            // The scroll bar stays clear of the resize border.
            rightPadding: root.edge
            bottomPadding: root.edge
            clip: true

            ListView {
                id: list
                objectName: "taskList"
                model: root.facade.tasks
                spacing: 12
                topMargin: 16
                bottomMargin: 16
                boundsBehavior: Flickable.StopAtBounds
                // Cards animate their own height; the list follows.
                delegate: Item {
                    width: root.list_width // qmllint disable unqualified
                    height: card.height
                    TaskCard {
                        id: card
                        objectName: "taskCard"
                        x: 16
                        row: model // qmllint disable unqualified
                        facade: root.facade // qmllint disable unqualified
                        list_width: root.list_width // qmllint disable unqualified
                        onCancel_clicked: (key) => root.facade.cancel_task(key)
                        onOpen_location_clicked: (path) => root.facade.open_location(path)
                        onToggle_details_clicked: (key) => row.direction === "sent"
                                                          ? root.facade.toggle_sent_expanded(key)
                                                          : root.facade.toggle_received_expanded(key)
                    }
                }
                // The pairing-code receives, then the empty hint. Hidden
                // cards of incoming requests take no room.
                footer: Item {
                    width: root.list_width // qmllint disable unqualified
                    height: rest.height > 0 ? rest.height + rest.y : 0
                    Column {
                        id: rest
                        x: 16
                        y: root.facade.tasks.count > 0 ? 12 : 0 // qmllint disable unqualified
                        width: root.list_width - 32 // qmllint disable unqualified
                        spacing: 12
                        Repeater {
                            model: root.facade.pending_requests // qmllint disable unqualified
                            delegate: Item {
                                width: rest.width // qmllint disable unqualified
                                height: 74
                                visible: !model.is_request // qmllint disable unqualified
                                PendingRequestCard {
                                    objectName: "pendingCard"
                                    width: parent.width
                                    row: model // qmllint disable unqualified
                                    facade: root.facade // qmllint disable unqualified
                                    onCancel_clicked: (key) => root.facade.cancel_pairing_receive(key)
                                }
                            }
                        }
                        EmptyTasksHint {
                            objectName: "emptyHint"
                            width: rest.width
                            dark: root.dark // qmllint disable unqualified
                            visible: root.facade.tasks.count === 0 && root.facade.task_count === 0 // qmllint disable unqualified
                        }
                    }
                }
            }
        }
    }
}
