import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// What closing the main window does: exit, or keep running in the tray.
SettingsRow {
    id: root

    required property MainWindowFacade facade

    objectName: "closeActionSetting"
    title: qsTr("关闭窗口时")
    description: qsTr("选择关闭窗口后退出程序，或继续在系统托盘运行。")
    controls_width: 230
    controls_height: 36

    ChoiceBox {
        id: choice
        objectName: "closeActionChoice"
        x: parent.width - width
        model: [qsTr("直接退出"), qsTr("隐藏到托盘")]
        readonly property int shown_index: root.facade.close_action === "tray" ? 1 : 0
        currentIndex: shown_index
        displayText: model[shown_index]
        // The row gives it no name of its own; its choice is the value and
        // expanding opens the list.
        Accessible.role: Accessible.ComboBox
        Accessible.name: ""
        readonly property string accessible_value: displayText
        readonly property bool accessible_expanded: choice.popup.visible
        function accessible_expand() { choice.popup.open() }

        onActivated: (index) => {
            const value = index === 1 ? "tray" : "exit"
            currentIndex = Qt.binding(() => choice.shown_index)
            root.facade.close_action = value
            root.facade.close_action_changed(value)
        }

        TooltipArea {
            text: root.description
        }
    }
}
