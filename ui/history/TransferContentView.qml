import QtQuick
import QtQuick.Controls
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The content block of an open entry: its pictures on top, then the text
// it carried, read-only, selectable, wrapped and scrolled, with a copy
// button in the corner while there is text.
Item {
    id: root

    property var row
    property MainWindowFacade facade
    readonly property string content_text: row ? row.text : ""
    readonly property bool has_images: !!facade && facade.history_entry_rows.count > 0
    readonly property real panel_width: Math.max(0, width - 24)
    readonly property real panel_height: height
    readonly property real text_top: has_images ? 72 : 0
    readonly property real text_height: Math.max(0, panel_height - text_top)
    readonly property alias text_edit: textEdit

    Item {
        id: panel
        objectName: "panel"
        x: 12
        width: root.panel_width
        height: root.panel_height

        Rectangle {
            objectName: "card"
            anchors.fill: parent
            radius: Theme.radiusCard
            color: Theme.surface
        }

        Loader {
            objectName: "imageStripHolder"
            width: panel.width
            height: 72
            active: root.has_images
            sourceComponent: HistoryImageRow {
                objectName: "imageStrip"
                width: panel.width // qmllint disable unqualified
                facade: root.facade // qmllint disable unqualified
            }
        }

        Item {
            id: field
            objectName: "textField"
            y: root.text_top
            width: panel.width
            height: root.text_height

            Flickable {
                id: view
                objectName: "textView"
                x: 12
                y: 12
                width: Math.max(0, parent.width - 24)
                height: Math.max(0, parent.height - 24)
                contentWidth: width
                contentHeight: textEdit.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { objectName: "textScrollBar" }

                TextEdit {
                    id: textEdit
                    objectName: "textEdit"
                    width: view.width
                    text: root.content_text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: Theme.fontNav
                    color: Theme.textPrimary
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.accentText
                    Accessible.role: Accessible.EditableText
                    Accessible.name: text
                    Accessible.readOnly: true
                }
            }

            MouseArea {
                objectName: "menuArea"
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                cursorShape: Qt.IBeamCursor
                onPressed: (mouse) => menu.popup(field, mouse.x, mouse.y)
            }

            TooltipArea {
                objectName: "hint"
                text: qsTr("本次传输的只读文本内容。")
            }
        }

        // Strips in the card's colour over the field's outer 2 px.
        Rectangle { x: 0; y: field.y; width: 2; height: field.height; color: Theme.surface }
        Rectangle { x: panel.width - 2; y: field.y; width: 2; height: field.height; color: Theme.surface }
        Rectangle { x: 0; y: field.y; width: panel.width; height: Math.min(2, field.height); color: Theme.surface }
        Rectangle {
            x: 0
            y: field.y + field.height - height
            width: panel.width
            height: Math.min(2, field.height)
            color: Theme.surface
        }

        Rectangle {
            objectName: "frame"
            anchors.fill: parent
            radius: Theme.radiusCard
            color: "transparent"
            border.width: 1
            border.color: Theme.rule
        }

        Loader {
            objectName: "copyHolder"
            x: panel.width - 42
            y: panel.height - 42
            width: 36
            height: 36
            active: root.content_text !== ""
            sourceComponent: HistoryCopyTextButton {
                objectName: "copyButton"
                // The whole text, as it is at the click.
                onClicked: root.facade.copy_text(root.content_text) // qmllint disable unqualified
            }
        }
    }

    // The text box's own menu, in English in every language.
    Menu {
        id: menu
        objectName: "contextMenu"
        MenuItem {
            objectName: "menuCut"
            text: "Cut"
            enabled: false
        }
        MenuItem {
            objectName: "menuCopy"
            text: "Copy"
            enabled: textEdit.selectedText !== ""
            onTriggered: textEdit.copy()
        }
        MenuItem {
            objectName: "menuPaste"
            text: "Paste"
            enabled: false
        }
        MenuItem {
            objectName: "menuSelectAll"
            text: "Select All"
            enabled: root.content_text !== ""
            onTriggered: textEdit.selectAll()
        }
    }
}
