import QtQuick

// The main window until its screens exist: a few members bound so the
// wiring to the facade is exercised.
Window {
    id: root

    required property QtObject facade

    width: 960
    height: 640
    title: "KorvaLine"
    color: root.facade.dark_mode ? "#182229" : "#FFFFFF"

    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 8

        Text {
            text: root.facade.local_device_name
            textFormat: Text.PlainText
            font.pixelSize: 20
            color: root.facade.accent
        }
        Text {
            text: root.facade.current_page + " · " + root.facade.status_line_text
            textFormat: Text.PlainText
        }
        Text {
            text: root.facade.task_count_label
            textFormat: Text.PlainText

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.facade.open_transfer_tasks()
            }
        }
        ListView {
            width: parent.width
            height: 200
            model: root.facade.incoming_requests
            delegate: Text {
                required property string title
                required property string state_text
                text: title + " · " + state_text
                textFormat: Text.PlainText
            }
        }
    }
}
