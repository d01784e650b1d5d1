import QtQuick
import QtQuick.Layouts
import KorvaLine.Ui

// One item of an expanded job: kind icon, name, detail, state and a thin
// progress bar.
Item {
    id: root

    // The TaskItemRow (the repeater's model object).
    required property var item
    // The list it sits in (colours and state texts).
    required property var list

    readonly property bool dark: list.dark
    readonly property var roles: Theme.rolesFor(dark)
    readonly property color muted_color: roles.textMuted

    height: 34
    implicitHeight: 34

    RowLayout {
        width: root.width
        height: 22
        spacing: 8

        ContentKindLabel {
            objectName: "kindLabel"
            Layout.preferredWidth: 24
            Layout.minimumWidth: 24
            Layout.maximumWidth: 24
            Layout.preferredHeight: 22
            kind: root.item.kind
            file_name: root.item.name
            has_shell_icon: root.item.has_icon
            shell_icon: root.item.icon
            accent_color: Theme.inkFor(root.list.facade.accent_color, root.dark)
        }
        Text {
            objectName: "itemName"
            Layout.fillWidth: true
            Layout.preferredHeight: 22
            text: root.item.name
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            font.weight: Font.Medium
            color: root.roles.text
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "itemDetail"
            Layout.preferredWidth: implicitWidth
            Layout.preferredHeight: 22
            text: root.item.detail_text
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontSmall
            color: root.muted_color
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "itemState"
            Layout.preferredWidth: implicitWidth
            Layout.minimumWidth: implicitWidth
            Layout.preferredHeight: 22
            text: root.list.state_text(root.item.task_state)
            font.pixelSize: Theme.fontSmall
            color: root.item.task_state === "failed" ? root.roles.dangerText : root.muted_color
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Rectangle {
        id: track
        objectName: "itemTrack"
        y: 25
        width: root.width
        height: 4
        radius: Theme.radiusBar
        color: root.roles.dividerStrong
        Rectangle {
            objectName: "itemFill"
            width: track.width * Math.max(0, Math.min(1, root.item.progress))
            height: 4
            radius: Theme.radiusBar
            visible: width > 0
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: root.list.facade.accent_color }
                GradientStop { position: 1; color: root.list.facade.accent_strong_color }
            }
        }
    }
}
