import QtQuick
import KorvaLine.Ui

// The one-line first-use guide: bulb, title, lead, three steps, "Got it".
Rectangle {
    id: root

    required property QtObject facade

    height: 42
    radius: 8
    color: Theme.accentSoft
    border.width: 1
    border.color: Theme.accentLight
    clip: true

    Row {
        x: 12
        height: parent.height
        spacing: 8
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            sourceSize: Qt.size(36, 36)
            source: Theme.tinted("bulb", Theme.accent)
        }
        Repeater {
            model: [
                { "text": qsTr("第一次用？"), "bold": true },
                { "text": qsTr("跟着 3 步就能传文件："), "bold": false },
                { "text": qsTr("① 选要传的东西"), "bold": false },
                { "text": qsTr("② 选传给谁"), "bold": false },
                { "text": qsTr("③ 点发送"), "bold": false }
            ]
            Text {
                required property var modelData
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.text
                font.pixelSize: 12
                font.weight: modelData.bold ? Font.DemiBold : Font.Normal
                color: modelData.bold ? Theme.accent : Theme.textPrimary
            }
        }
    }
    Rectangle {
        objectName: "got_it_button"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: gotIt.implicitWidth + 20
        height: 26
        radius: 5
        color: gotItTouch.containsMouse ? Theme.accentStrong : Theme.accent
        Accessible.role: Accessible.Button
        Accessible.name: gotIt.text
        Accessible.onPressAction: root.facade.dismiss_quick_guide()
        Text {
            id: gotIt
            anchors.centerIn: parent
            text: qsTr("知道了")
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.accentText
        }
        MouseArea {
            id: gotItTouch
            objectName: "got_it_touch"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.facade.dismiss_quick_guide()
        }
    }
}
