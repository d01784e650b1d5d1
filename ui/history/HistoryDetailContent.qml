import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// One detail row: the content block for the row of kind "content", the note
// of how many items are not listed for the row of kind "more", a file row
// for any other kind. Its view exists only while it is `near` the visible
// part of the list.
Item {
    id: root

    property var row
    property MainWindowFacade facade
    property bool near: true
    readonly property bool is_content: !!row && row.kind === "content"
    readonly property bool is_more: !!row && row.kind === "more"

    Loader {
        objectName: "view"
        anchors.fill: parent
        active: root.near && !!root.row
        sourceComponent: root.is_content ? contentView : root.is_more ? moreNote : fileRow
    }

    Component {
        id: moreNote
        Text {
            objectName: "moreNote"
            // In line with the file rows' names.
            leftPadding: 54
            verticalAlignment: Text.AlignVCenter
            text: root.row ? root.row.name : "" // qmllint disable unqualified
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            elide: Text.ElideRight
            color: Theme.textMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Component {
        id: contentView
        TransferContentView {
            objectName: "contentView"
            row: root.row // qmllint disable unqualified
            facade: root.facade // qmllint disable unqualified
        }
    }

    Component {
        id: fileRow
        HistoryFileItem {
            objectName: "fileItem"
            row: root.row // qmllint disable unqualified
            facade: root.facade // qmllint disable unqualified
        }
    }
}
