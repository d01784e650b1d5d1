import QtQuick
import KorvaLine.Ui

// "Retry" under the state chip of a sent entry that can be sent again.
Rectangle {
    id: button

    readonly property string text: qsTr("重试")
    readonly property string tooltip: qsTr("重试这次传输。若使用配对码，可以在弹窗中修改。")
    readonly property bool hovered: touch.containsMouse

    signal clicked()

    width: 64
    height: 24
    radius: Theme.radiusControl
    border.width: 1
    border.color: Theme.historyRetryBorder
    color: hovered ? Theme.buttonHover : "transparent"
    Behavior on color { ColorAnimation { duration: Theme.hoverFade } }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: button.clicked()

    Text {
        objectName: "label"
        x: 8
        width: 48
        height: 24
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: Theme.fontBody
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: Theme.accentInk
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }

    Loader {
        anchors.fill: parent
        active: button.tooltip !== ""
        sourceComponent: TooltipArea {
            objectName: "hint"
            watch: button
            text: button.tooltip
        }
    }
}
