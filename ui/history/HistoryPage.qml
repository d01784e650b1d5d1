import QtQuick
import QtQuick.Controls
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The history page: header, toolbar (direction filter, search, manage
// toggle), the management bar in management mode, then the list of entries
// or, when nothing passes the filter and search, the empty state. The page
// decides nothing: it shows the facade and raises its callbacks.
Item {
    id: root

    required property MainWindowFacade facade
    readonly property real content_width: width
    readonly property bool managing: facade.history_manage_mode
    readonly property bool has_rows: facade.history_groups.count > 0
    // The manage toggle is 78 px, wider where a translation of either of
    // its labels needs the room, so the search field keeps its width when
    // the label changes.
    readonly property real manage_width: Math.max(78, manageToggle.label_width,
                                                  Math.ceil(Math.max(manageMetrics.width, doneMetrics.width)) + 16)
    readonly property real search_width: Math.max(100, content_width - 280 - manage_width - 16)
    readonly property real body_y: toolbar.y + toolbar.height + 4
    readonly property alias search_field: search

    TextMetrics {
        id: manageMetrics
        font.pixelSize: Theme.fontBody
        font.weight: Font.DemiBold
        text: qsTr("管理")
    }
    TextMetrics {
        id: doneMetrics
        font.pixelSize: Theme.fontBody
        font.weight: Font.DemiBold
        text: qsTr("完成")
    }

    Column {
        id: header
        objectName: "header"
        width: root.content_width
        spacing: 3

        Text {
            objectName: "pageTitle"
            width: parent.width
            text: qsTr("历史记录")
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontPageTitle
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            color: Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "pageHint"
            width: parent.width
            text: qsTr("按日期浏览发送与接收记录")
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            elide: Text.ElideRight
            color: Theme.textMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // Header, 4 px, the 12 px gap, 4 px, then the toolbar area.
    Item {
        id: toolbar
        objectName: "toolbarArea"
        y: header.height + 4 + 12 + 4
        width: root.content_width
        height: root.managing ? 80 : 36

        HistoryDirectionFilter {
            objectName: "directionFilter"
            facade: root.facade
        }

        // The field and the desktop's search text are one value: typing
        // writes it and reports the whole text; the desktop's value shows
        // in the field without a report.
        Item {
            objectName: "searchCell"
            x: 288
            width: root.search_width
            height: 36

            HistorySearchField {
                id: search
                objectName: "searchField"
                anchors.fill: parent
                placeholderText: qsTr("搜索记录")
                text: root.facade.history_search
                onEdited: (text) => {
                    root.facade.history_search = text
                    root.facade.set_history_search(text)
                }
            }

            TooltipArea {
                objectName: "hint"
                text: qsTr("按名称、详情或设备名搜索历史记录。")
            }
        }

        ManageBarButton {
            id: manageToggle
            objectName: "manageToggle"
            x: 288 + root.search_width + 8
            width: root.manage_width
            label: root.managing ? qsTr("完成") : qsTr("管理")
            tooltip: root.managing ? qsTr("退出历史记录管理模式。") : qsTr("进入历史记录管理模式。")
            // Outside management the desktop takes select-all as the way in.
            onClicked: root.managing ? root.facade.end_history_selection()
                                     : root.facade.select_all_history()
        }

        Loader {
            objectName: "manageBarHolder"
            y: 44
            width: root.content_width
            height: 36
            active: root.managing
            sourceComponent: HistoryManageBar {
                objectName: "manageBar"
                width: root.content_width // qmllint disable unqualified
                facade: root.facade // qmllint disable unqualified
            }
        }
    }

    Loader {
        objectName: "emptyStateHolder"
        y: root.body_y
        width: root.content_width
        height: Math.max(0, root.height - root.body_y)
        active: !root.has_rows
        sourceComponent: HistoryEmptyState {
            objectName: "emptyState"
        }
    }

    Loader {
        objectName: "entryListHolder"
        y: root.body_y
        width: Math.max(root.content_width, 50)
        height: Math.max(50, root.height - root.body_y)
        active: root.has_rows
        sourceComponent: HistoryEntryList {
            objectName: "entryList"
            facade: root.facade // qmllint disable unqualified
            page_width: root.content_width // qmllint disable unqualified
        }
    }
}
