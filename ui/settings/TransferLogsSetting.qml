import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Whether transfers started from now on keep a log.
SettingsRow {
    id: root

    required property MainWindowFacade facade

    objectName: "transferLogsSetting"
    title: qsTr("传输日志")
    description: qsTr("此设置会保留到下次启动；正在传输的任务不会中断。")

    SettingsSwitch {
        objectName: "logsSwitch"
        x: parent.width - width
        on: root.facade.transfer_logs_enabled
        onToggled: root.facade.transfer_logs_enabled = !root.facade.transfer_logs_enabled
    }
}
