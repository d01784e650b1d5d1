import QtQuick
import QtQuick.Controls.Basic
import KorvaLine.Ui

// A multi-line text box with a placeholder, a scroll view that keeps the
// cursor in sight and its own Cut/Copy/Paste/Select All menu. Paste first
// offers the clipboard to the host through `paste_requested`.
Item {
    id: root

    property alias text: input.text
    property string placeholder_text
    property int font_size: Theme.fontNav
    property color text_color: Theme.textPrimary
    property color placeholder_color: Theme.textMuted
    property color selection_foreground_color: Theme.onFill
    property color selection_background_color: Theme.accent
    // Host callbacks: key_pressed(event) -> true to consume the key;
    // paste_requested() -> true when the host handled the paste.
    property var key_pressed: null
    property var paste_requested: null

    signal edited(string text)

    readonly property alias input: input
    readonly property alias view: view
    readonly property alias menu: menu

    function open_menu(px, py) {
        if (menu.opened) menu.close()
        menu.popup(root, px, py)
    }

    function paste() {
        // The host's function, called as one (qmllint would have a method).
        if (root.paste_requested && root.paste_requested()) return // qmllint disable type
        input.paste()
    }

    // Keeps the cursor's line in view; 20 px stand for the line's height.
    function follow_cursor(cx, cy) {
        const W = view.width, H = view.height
        const VW = view.contentWidth, VH = view.contentHeight
        let vx = -view.contentX, vy = -view.contentY
        if (vx + cx < 0) vx = Math.min(0, Math.max(W - VW, -cx))
        else if (cx + vx > W) vx = Math.min(0, Math.max(W - VW, W - cx))
        if (vy + cy < 0) vy = Math.min(0, Math.max(H - VH, -cy))
        else if (cy + vy > H - 20) vy = Math.min(0, Math.max(H - VH, H - cy - 20))
        view.contentX = -vx
        view.contentY = -vy
    }

    Text {
        objectName: "placeholder"
        x: 10
        y: 8
        width: root.width - 20
        font.pixelSize: root.font_size
        color: root.placeholder_color
        textFormat: Text.PlainText
        elide: Text.ElideRight
        text: input.text === "" && input.preeditText === "" ? root.placeholder_text : ""
    }

    Flickable {
        id: view
        objectName: "scrollView"
        x: 10
        y: 8
        width: root.width - 20
        height: root.height - 16
        contentWidth: width
        contentHeight: Math.max(height, input.implicitHeight)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        TextEdit {
            id: input
            objectName: "textInput"
            width: view.width
            height: view.contentHeight
            font.pixelSize: root.font_size
            color: root.text_color
            selectedTextColor: root.selection_foreground_color
            selectionColor: root.selection_background_color
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            selectByMouse: true
            persistentSelection: true
            // A text input without a name of its own; the placeholder says
            // what goes in, the value is the text.
            Accessible.role: Accessible.EditableText
            Accessible.name: ""
            Accessible.description: root.placeholder_text
            Accessible.multiLine: true
            onCursorRectangleChanged: root.follow_cursor(cursorRectangle.x, cursorRectangle.y)
            // Page Up/Down move by the visible height.
            Keys.onPressed: (event) => {
                if (root.key_pressed) event.accepted = !!root.key_pressed(event)
                if (event.accepted) return
                if (event.key === Qt.Key_PageDown || event.key === Qt.Key_PageUp) {
                    const down = event.key === Qt.Key_PageDown
                    const r = input.cursorRectangle
                    const y = r.y + (down ? view.height : -view.height)
                    input.cursorPosition = input.positionAt(r.x, Math.max(0, y))
                    event.accepted = true
                }
            }
            onTextChanged: if (d.userEdit) root.edited(text)
        }
    }

    // Edits that come from the user (keys, menu), not from the host's text.
    QtObject {
        id: d
        property bool userEdit: input.activeFocus || menu.opened
    }

    MouseArea {
        objectName: "menuArea"
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        cursorShape: Qt.IBeamCursor
        onPressed: (mouse) => root.open_menu(mouse.x, mouse.y)
    }

    Menu {
        id: menu
        objectName: "contextMenu"
        MenuItem {
            objectName: "menuCut"
            text: qsTr("剪切")
            onTriggered: input.cut()
        }
        MenuItem {
            objectName: "menuCopy"
            text: qsTr("复制")
            enabled: root.text !== ""
            onTriggered: input.copy()
        }
        MenuItem {
            objectName: "menuPaste"
            text: qsTr("粘贴")
            onTriggered: root.paste()
        }
        MenuItem {
            objectName: "menuSelectAll"
            text: qsTr("全选")
            enabled: root.text !== ""
            onTriggered: input.selectAll()
        }
    }
}
