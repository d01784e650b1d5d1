import QtQuick
import KorvaLine.Ui

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The dialogs' own button: a rounded fill with a centred, elided label, a
// hover fill that fades over 120 ms and an optional hint. Styles: "danger",
// "neutral" (outlined) and "primary" (accent). A primary button that is not
// `active` is greyed and takes no click.
Rectangle {
    id: root

    property string text
    property string tooltip
    property string style: "neutral"
    property int label_size: Theme.fontBody
    property color outline: Theme.dialogBorder
    property bool active: true
    readonly property bool hovered: touch.containsMouse
    // The width the label needs without an ellipsis.
    readonly property real label_width: Math.ceil(labelText.implicitWidth) + 16

    signal clicked()

    function click() {
        if (root.active) root.clicked()
    }

    height: 36
    radius: Theme.radiusControl
    border.width: style === "neutral" ? 1 : 0
    border.color: outline
    color: {
        if (style === "danger") return hovered ? Theme.dialogDangerHover : Theme.dialogDanger
        if (style === "primary") {
            if (!active) return Theme.dialogDisabledFill
            return hovered ? Theme.accentStrong : Theme.accent
        }
        return hovered ? Theme.buttonHover : "transparent"
    }
    Behavior on color { ColorAnimation { duration: Theme.hoverFade; easing.type: Easing.Linear } }

    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.click()

    Text {
        id: labelText
        objectName: "label"
        x: 8
        width: root.width - 16
        height: root.height
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: root.label_size
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
        color: {
            if (root.style === "danger") return Theme.onFill
            if (root.style === "primary") return root.active ? Theme.accentText : Theme.dialogDisabledText
            return Theme.textPrimary
        }
        Accessible.role: Accessible.StaticText
        Accessible.name: root.text
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: root.style !== "primary" || root.active
        enabled: root.active
        cursorShape: root.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.click()
    }

    Loader {
        anchors.fill: parent
        active: root.tooltip !== ""
        sourceComponent: TooltipArea {
            objectName: "tooltipArea"
            text: root.tooltip // qmllint disable unqualified
            watch: root // qmllint disable unqualified
        }
    }
}
