import QtQuick

// The transfer tasks window until its cards exist.
Window {
    id: root

    required property QtObject facade

    width: 680
    height: 380
    flags: Qt.Tool | Qt.FramelessWindowHint
    title: qsTr("传输任务")
    color: root.facade.dark_mode ? "#182229" : "#FFFFFF"

    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 6

        Text {
            text: qsTr("进行中的传输 · {}").replace("{}", root.facade.task_count)
            color: root.facade.accent_color

            MouseArea {
                anchors.fill: parent
                onClicked: root.facade.hide_clicked()
            }
        }
        Repeater {
            model: root.facade.tasks
            delegate: Text {
                required property string peer_label
                required property string progress_text
                text: peer_label + " · " + progress_text
                textFormat: Text.PlainText
            }
        }
    }
}
