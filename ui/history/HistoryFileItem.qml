import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// A file, folder or picture the transfer carried: kind icon, name, second
// line and, while it is still on disk, the reveal button. A double click
// opens it. Names come from outside and are shown as plain text.
Item {
    id: root

    property var row
    property MainWindowFacade facade
    readonly property real line_width: Math.max(0, width - 24)
    readonly property real line_height: height
    readonly property bool can_reveal: !!row && row.path_exists
    readonly property string item_path: row ? row.path : ""

    Rectangle {
        id: line
        objectName: "line"
        x: 12
        width: root.line_width
        height: root.line_height
        color: touch.containsMouse ? Theme.historyRowHover : "transparent"

        Rectangle {
            objectName: "divider"
            visible: !!root.row && root.row.has_next
            x: 8
            y: line.height - 1
            width: Math.max(0, line.width - 16)
            height: 1
            color: Theme.historyDivider
        }

        ContentKindLabel {
            objectName: "kindIcon"
            x: 8
            width: 24
            height: line.height
            kind: root.row ? root.row.kind : ""
            file_name: root.row ? root.row.name : ""
            has_shell_icon: !!root.row && root.row.has_icon
            shell_icon: root.row && root.row.has_icon ? root.row.icon : ""
            accent_color: Theme.accentInk
        }

        Column {
            objectName: "texts"
            x: 42
            width: Math.max(0, line.width - (root.can_reveal ? 96 : 50))
            y: Math.round((line.height - height) / 2)
            spacing: 3
            Text {
                objectName: "name"
                width: parent.width
                text: root.row ? root.row.name : ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontInput
                font.weight: Font.Medium
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textPrimary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "detail"
                width: parent.width
                text: root.row ? root.row.detail : ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontBody
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textMuted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Loader {
            objectName: "revealHolder"
            x: line.width - 44
            width: 36
            height: line.height
            active: root.can_reveal
            sourceComponent: HistoryRevealButton {
                objectName: "revealButton"
                height: line.height // qmllint disable unqualified
                onClicked: root.facade.show_in_folder(root.item_path) // qmllint disable unqualified
            }
        }

        // Double click opens the item; the reveal button's 52 px stay out.
        MouseArea {
            id: touch
            objectName: "touch"
            width: Math.max(0, line.width - 52)
            height: line.height
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onDoubleClicked: if (root.item_path !== "") root.facade.open_path(root.item_path)

            TooltipArea {
                objectName: "hint"
                text: qsTr("双击打开此文件或文件夹。")
            }
        }
    }
}
