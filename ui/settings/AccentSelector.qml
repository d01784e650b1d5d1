import QtQuick
import KorvaLine.Ui

// The box that names the current accent and opens the accent palette: on a
// click (after taking the focus) and on Return or Down while focused.
FocusScope {
    id: root

    property string caption
    property string label
    signal open_requested()
    readonly property bool hovered: touch.containsMouse

    width: 230
    height: 36
    activeFocusOnTab: true
    // The shown accent is the value, opening the palette the expand action.
    Accessible.role: Accessible.ComboBox
    Accessible.name: label
    readonly property string accessible_value: caption
    property bool accessible_expanded: false
    function accessible_expand() { root.open_requested() }

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Down) {
            event.accepted = true
            root.open_requested()
        }
    }

    Rectangle {
        objectName: "box"
        anchors.fill: parent
        radius: Theme.radiusSmall
        color: Theme.roles.fieldSurface
        border.width: 1
        border.color: root.activeFocus || root.hovered ? Theme.accent : Theme.rule
        Behavior on border.color { ColorAnimation { duration: Theme.cardFade; easing.type: Easing.Linear } }
    }
    Text {
        objectName: "caption"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        x: 10
        width: root.width - 10 - 8 - 14 - 10
        height: root.height
        text: root.caption
        font.pixelSize: Theme.fontInput
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    Image {
        objectName: "chevron"
        x: root.width - 10 - 14
        y: 11
        width: 14
        height: 14
        sourceSize.width: 28; sourceSize.height: 28
        source: Theme.tinted("chevron-down", root.hovered ? Theme.accentInk : Theme.textMuted)
        Accessible.role: Accessible.Graphic
        Accessible.name: ""
    }
    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            root.forceActiveFocus()
            root.open_requested()
        }
    }
}
