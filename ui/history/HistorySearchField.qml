import QtQuick
import QtQuick.Controls.Basic
import KorvaLine.Ui

// The history search: a standard single-line field with what a standard
// field brings, a clear button while there is text and the toolkit's
// Cut/Copy/Paste/Select All menu in English. Every change the user makes,
// the clear button and the menu included, is reported once through
// `edited` with the whole text.
TextField {
    id: root

    signal edited(string text)

    readonly property alias clear_button: clearButton
    readonly property alias menu: menu

    // Runs a change the user asked for and reports it, unless the field
    // already did.
    function user_edit(change) {
        const before = root.text
        d.reported = false
        change()
        if (!d.reported && root.text !== before) root.edited(root.text)
    }

    function open_menu(px, py) {
        if (menu.opened) menu.close()
        menu.popup(root, px, py)
    }

    selectByMouse: true
    persistentSelection: true
    rightPadding: clearButton.visible ? clearButton.width + 8 : leftPadding
    onTextEdited: {
        d.reported = true
        root.edited(root.text)
    }

    QtObject {
        id: d
        property bool reported: false
    }

    IconButton {
        id: clearButton
        objectName: "clearButton"
        x: root.width - width - 6
        y: (root.height - height) / 2
        width: 24
        height: 24
        visible: root.text !== ""
        radius: Theme.radiusFrame
        hover_fill: Theme.historyIconHover
        fade: false
        icon_name: "close-thin"
        icon_size: 14
        icon_color: hovered ? Theme.textPrimary : Theme.textMuted
        Accessible.name: "Clear"
        onClicked: {
            root.user_edit(() => root.clear())
            root.forceActiveFocus()
        }
    }

    // Right button only: a left press still places the caret.
    MouseArea {
        objectName: "menuArea"
        anchors.fill: parent
        anchors.rightMargin: clearButton.visible ? clearButton.width + 6 : 0
        acceptedButtons: Qt.RightButton
        cursorShape: Qt.IBeamCursor
        onPressed: (mouse) => {
            root.forceActiveFocus()
            root.open_menu(mouse.x, mouse.y)
        }
    }

    Menu {
        id: menu
        objectName: "contextMenu"
        MenuItem {
            objectName: "menuCut"
            text: qsTr("剪切")
            enabled: root.selectedText !== ""
            onTriggered: root.user_edit(() => root.cut())
        }
        MenuItem {
            objectName: "menuCopy"
            text: qsTr("复制")
            enabled: root.selectedText !== ""
            onTriggered: root.copy()
        }
        MenuItem {
            objectName: "menuPaste"
            text: qsTr("粘贴")
            enabled: root.canPaste
            onTriggered: root.user_edit(() => root.paste())
        }
        MenuItem {
            objectName: "menuSelectAll"
            text: qsTr("全选")
            enabled: root.text !== ""
            onTriggered: root.selectAll()
        }
    }
}
