import QtQuick
import QtQuick.Controls
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// What closing the main window does: exit, or keep running in the tray.
SettingsRow {
    id: root

    required property MainWindowFacade facade

    objectName: "closeActionSetting"
    title: qsTr("关闭窗口时")
    description: qsTr("选择关闭窗口后退出程序，或继续在系统托盘运行。")
    controls_width: 230
    controls_height: 36

    ComboBox {
        id: choice
        objectName: "closeActionChoice"
        x: parent.width - width
        width: 230
        height: 36
        font.pixelSize: Theme.fontInput
        model: [qsTr("直接退出"), qsTr("隐藏到托盘")]
        delegate: ChoiceDelegate { box: choice } // qmllint disable unqualified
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
