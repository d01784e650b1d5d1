import QtQuick
import KorvaLine.Ui

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// A 36 px text button of the history toolbar: the manage toggle and the
// three buttons of the management bar. A disabled button is grey and a
// click on it does nothing.
Rectangle {
    id: button

    property string label
    property string tooltip
    property bool active: true
    property color idle_fill: "transparent"
    property color hover_fill: Theme.buttonHover
    property color label_color: Theme.textPrimary
    property bool bordered: true
    readonly property bool hovered: touch.containsMouse

    signal clicked()

    function press() {
        if (active) clicked()
    }

    height: 36
    radius: Theme.radiusControl
    border.width: bordered ? 1 : 0
    border.color: Theme.rule
    color: !active ? Theme.historyDisabledFill : hovered ? hover_fill : idle_fill
    Behavior on color { ColorAnimation { duration: Theme.hoverFade } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.press()

    Text {
        objectName: "label"
        x: 8
        width: button.width - 16
        height: 36
        text: button.label
        textFormat: Text.PlainText
        font.pixelSize: Theme.fontBody
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: button.active ? button.label_color : Theme.historyDisabledText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.active
        cursorShape: button.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.press()
    }

    Loader {
        objectName: "hintHolder"
        anchors.fill: parent
        active: button.tooltip !== ""
        sourceComponent: TooltipArea {
            objectName: "hint"
            watch: button // qmllint disable unqualified
            text: button.tooltip // qmllint disable unqualified
        }
    }
}
