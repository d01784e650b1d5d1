import QtQuick

// The incoming request window until its card exists.
Window {
    id: root

    required property QtObject facade

    width: 480
    height: 240
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    title: qsTr("收到传输请求")
    color: root.facade.dark_mode ? "#182229" : "#FFFFFF"

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8

        Text {
            text: root.facade.sender_name
            textFormat: Text.PlainText
        }
        Text {
            text: root.facade.request_summary
            textFormat: Text.PlainText
        }
        Row {
            spacing: 8

            Rectangle {
                width: 80
                height: 36
                color: root.facade.accent_color

                Text {
                    anchors.centerIn: parent
                    text: root.facade.accept_label
                    color: "#FFFFFF"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.facade.accept_clicked(root.facade.request_id)
                }
            }
            Rectangle {
                width: 80
                height: 36

                Text {
                    anchors.centerIn: parent
                    text: root.facade.cancel_label
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.facade.decline_clicked(root.facade.request_id)
                }
            }
        }
    }
}
