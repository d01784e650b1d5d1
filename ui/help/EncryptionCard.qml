import QtQuick
import KorvaLine.Ui

// The diagram card on end-to-end encryption: sender, a lock between two
// lines along the top of the row, receiver, a sentence and a tinted note.
HelpCardFrame {
    id: root

    readonly property real inner_width: width - 32
    readonly property real natural_height: 16 + rows.height + 16
    readonly property real line_width: Math.max(0, (inner_width - 182) / 2)

    Column {
        id: rows
        x: 16
        y: 16
        width: root.inner_width
        spacing: 12

        DiagramHeader {
            objectName: "encryptionHeader"
            width: rows.width
            icon_name: "help-shield"
            title: qsTr("文件内容端到端加密")
            subtitle: qsTr("文件、文本和图片都通过端到端加密连接传输。")
        }

        Rectangle {
            objectName: "encryptionDivider"
            width: rows.width
            height: 1
            color: Theme.rule
        }

        Item {
            objectName: "encryptionRoute"
            width: rows.width
            height: 58

            DiagramNode {
                objectName: "senderNode"
                width: 54
                height: 58
                icon: Theme.icon("help-devices")
                icon_color: Theme.accentInk
                caption: qsTr("发送设备")
                caption_color: Theme.textMuted
            }
            Rectangle {
                objectName: "lineLeft"
                x: 62
                width: root.line_width
                height: 2
                color: Theme.accent
            }
            Rectangle {
                objectName: "lockTile"
                x: 62 + root.line_width + 8
                width: 42
                height: 42
                radius: Theme.radiusFrame
                color: Theme.accentSoft
                Image {
                    x: 8
                    y: 8
                    width: 26
                    height: 26
                    sourceSize.width: 26; sourceSize.height: 26
                    source: Theme.tinted("help-shield", Theme.accentInk)
                    Accessible.role: Accessible.Graphic
                }
            }
            Rectangle {
                objectName: "lineRight"
                x: 62 + root.line_width + 8 + 42 + 8
                width: root.line_width
                height: 2
                color: Theme.accent
            }
            DiagramNode {
                objectName: "receiverNode"
                x: rows.width - 54
                width: 54
                height: 58
                icon: Theme.icon("help-cloud")
                icon_color: Theme.accentInk
                caption: qsTr("接收设备")
                caption_color: Theme.textMuted
            }
        }

        Text {
            objectName: "encryptionNote"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: rows.width
            text: qsTr("内容在发送设备加密，只能由接收设备解密。")
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.fontSmall
            color: Theme.textPrimary
        }

        Rectangle {
            objectName: "encryptionBadge"
            width: rows.width
            height: badgeLabel.implicitHeight + 18
            radius: Theme.radiusCard
            color: Theme.accentSoft
            Text {
                id: badgeLabel
                objectName: "encryptionBadgeLabel"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                x: 9
                y: 9
                width: rows.width - 18
                text: qsTr("中继只转发加密数据，无法读取文件内容。")
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.fontSmall
                font.weight: Font.Medium
                color: Theme.accentInk
            }
        }
    }
}
