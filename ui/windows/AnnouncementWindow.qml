import QtQuick

// The announcement window until its screen exists.
Window {
    id: root

    required property QtObject facade

    width: 520
    height: 360
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    title: root.facade.announcement_title
    color: root.facade.dark_mode ? "#182229" : "#FFFFFF"

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8

        Text {
            text: root.facade.severity_label + " · " + root.facade.announcement_title
            textFormat: Text.PlainText
        }
        Text {
            width: parent.width
            text: root.facade.announcement_content
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Repeater {
            model: root.facade.related_links
            delegate: Text {
                required property string label
                required property string url
                text: label
                textFormat: Text.PlainText
                color: root.facade.accent_color

                MouseArea {
                    anchors.fill: parent
                    onClicked: root.facade.link_clicked(parent.url)
                }
            }
        }
        Text {
            visible: root.facade.dismissible
            text: qsTr("关闭")

            MouseArea {
                anchors.fill: parent
                onClicked: root.facade.close_clicked()
            }
        }
    }
}
