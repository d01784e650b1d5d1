import QtQuick

// The quit confirmation window until its card exists.
Window {
    id: root

    required property QtObject facade

    width: 470
    height: 184
    flags: Qt.Tool | Qt.FramelessWindowHint
    title: qsTr("确认退出？")
    color: root.facade.accent_soft_color

    Row {
        anchors.centerIn: parent
        spacing: 8

        Text {
            text: qsTr("继续使用")

            MouseArea {
                anchors.fill: parent
                onClicked: root.facade.keep_using_clicked()
            }
        }
        Text {
            text: qsTr("退出并取消任务")

            MouseArea {
                anchors.fill: parent
                onClicked: root.facade.quit_and_cancel_clicked()
            }
        }
    }
}
