import QtQuick
import KorvaLine.Ui

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The icon cell of an item row: the shell's icon when there is one, else the
// kind tile; its hint names the content kind and the file name.
Rectangle {
    id: root

    property string kind
    property string file_name
    property bool has_shell_icon: false
    property url shell_icon
    property color accent_color: "transparent"
    readonly property string kind_text: {
        switch (kind) {
        case "folder": return qsTr("文件夹")
        case "image": return qsTr("图片")
        case "clipboard-image": return qsTr("图片")
        case "text": return qsTr("文本内容")
        case "batch": return qsTr("多个文件")
        default: return qsTr("文件")
        }
    }
    readonly property string hint: kind_text + "：" + file_name

    width: 24
    height: 48
    color: "transparent"

    Loader {
        objectName: "shellIcon"
        active: root.has_shell_icon
        x: 2
        y: (root.height - 20) / 2
        sourceComponent: Image {
            width: 20
            height: 20
            fillMode: Image.PreserveAspectFit
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
            source: root.shell_icon // qmllint disable unqualified
        }
    }

    Loader {
        objectName: "kindTile"
        active: !root.has_shell_icon
        x: 0
        y: (root.height - 24) / 2
        sourceComponent: FileKindIcon {
            kind: root.kind // qmllint disable unqualified
            file_name: root.file_name // qmllint disable unqualified
            accent_color: root.accent_color // qmllint disable unqualified
        }
    }

    TooltipArea {
        objectName: "hint"
        text: root.hint
    }
}
