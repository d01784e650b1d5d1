import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The bulk actions of management mode: select all (or none) of the current
// result at the left, delete selected and clear all at the right. The
// desktop decides everything; delete and clear only ask for a deletion that
// the confirmation dialog then settles.
Item {
    id: root

    required property MainWindowFacade facade
    readonly property bool can_select: facade.history_groups.count > 0
    readonly property bool can_delete: facade.history_selected_count >= 1
    // The refresh writes the size of the whole history here.
    readonly property bool can_clear: facade.history_shown_count >= 1

    // Each button keeps its width unless a translation needs more room.
    readonly property real select_width: Math.max(132, selectAll.label_width)
    readonly property real delete_width: Math.max(148, deleteSelected.label_width)
    readonly property real clear_width: Math.max(90, clearAll.label_width)

    height: 36

    ManageBarButton {
        id: selectAll
        objectName: "selectAllButton"
        x: 0
        width: root.select_width
        active: root.can_select
        label: root.facade.history_all_selected ? qsTr("取消全选") : qsTr("全选当前结果")
        tooltip: root.facade.history_all_selected ? qsTr("取消选择当前结果中的记录。")
                                                  : qsTr("选择当前筛选和搜索结果中的所有记录。")
        onClicked: root.facade.select_all_history()
    }

    Text {
        objectName: "spacer"
        x: root.select_width + 8
        width: Math.max(0, root.width - root.select_width - root.delete_width - root.clear_width - 24)
        height: 36
        text: ""
        Accessible.role: Accessible.StaticText
        Accessible.name: ""
    }

    ManageBarButton {
        id: deleteSelected
        objectName: "deleteSelectedButton"
        x: root.width - root.clear_width - 8 - root.delete_width
        width: root.delete_width
        bordered: false
        active: root.can_delete
        idle_fill: Theme.historyDanger
        hover_fill: Theme.historyDangerHover
        label_color: Theme.onFill
        label: qsTr("删除所选 ({})").replace("{}", () => String(root.facade.history_selected_count))
        tooltip: qsTr("删除所选历史记录。")
        onClicked: root.facade.request_delete_selected_history()
    }

    ManageBarButton {
        id: clearAll
        objectName: "clearAllButton"
        x: root.width - root.clear_width
        width: root.clear_width
        active: root.can_clear
        hover_fill: Theme.historyDangerSoft
        label_color: Theme.dangerText
        label: qsTr("清空全部")
        tooltip: qsTr("清空本机的全部历史记录。")
        onClicked: root.facade.request_clear_history()
    }
}
