import QtQuick
import KorvaLine.Ui

// The diagram card on the transfer path: a direct peer-to-peer link first,
// a low-latency relay when that is limited, custom relays in the settings.
// Rows keep their natural heights from the top; a taller card leaves the
// rest empty.
HelpCardFrame {
    id: root

    readonly property real inner_width: width - 32
    readonly property real natural_height: 16 + rows.height + 16

    Column {
        id: rows
        x: 16
        y: 16
        width: root.inner_width
        spacing: 12

        DiagramHeader {
            objectName: "pathHeader"
            width: rows.width
            icon_name: "help-devices"
            title: qsTr("P2P 优先，传输路径更短")
            subtitle: qsTr("双方设备尽量直接连接，减少中转延迟。")
        }

        Rectangle {
            objectName: "pathDivider"
            width: rows.width
            height: 1
            color: Theme.rule
        }

        Item {
            id: route
            objectName: "pathRoute"
            width: rows.width
            height: Math.max(58, link.group_height)

            DiagramNode {
                objectName: "senderNode"
                width: 54
                height: 58
                icon: Theme.icon("help-devices")
                icon_color: Theme.accentInk
                caption: qsTr("发送设备")
                caption_color: Theme.textMuted
            }

            Item {
                id: link
                objectName: "directLink"
                readonly property real group_height: 24 + 5 + 3 + 5 + arrow.implicitHeight
                readonly property real group_top: (height - group_height) / 2
                x: 62
                width: route.width - 124
                height: route.height

                Rectangle {
                    objectName: "directBadge"
                    y: link.group_top
                    width: 112
                    height: 24
                    radius: height / 2
                    color: Theme.accentSoft
                    Text {
                        objectName: "directBadgeLabel"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        x: (112 - implicitWidth) / 2
                        y: (24 - implicitHeight) / 2
                        text: qsTr("P2P 直连优先")
                        font.pixelSize: Theme.fontCaption
                        font.weight: Font.DemiBold
                        color: Theme.accentInk
                    }
                }
                Rectangle {
                    objectName: "directLine"
                    y: link.group_top + 29
                    width: link.width
                    height: 3
                    radius: Theme.radiusBar
                    color: Theme.accent
                }
                Text {
                    id: arrow
                    objectName: "directArrow"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    y: link.group_top + 37
                    width: link.width
                    text: "→"
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Theme.fontDialogTitle
                    color: Theme.accentInk
                }
            }

            DiagramNode {
                objectName: "receiverNode"
                x: route.width - 54
                width: 54
                height: 58
                icon: Theme.icon("help-cloud")
                icon_color: Theme.accentInk
                caption: qsTr("接收设备")
                caption_color: Theme.textMuted
            }
        }

        Item {
            objectName: "relayRow"
            width: rows.width
            height: Math.max(32, relayText.implicitHeight)
            Rectangle {
                width: 32
                height: 32
                radius: Theme.radiusBox
                color: Theme.helpMutedTile
                Image {
                    x: 6
                    y: 6
                    width: 20
                    height: 20
                    sourceSize.width: 20; sourceSize.height: 20
                    source: Theme.tinted("help-server", Theme.textMuted)
                    Accessible.role: Accessible.Graphic
                }
            }
            Text {
                id: relayText
                objectName: "relayText"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                x: 41
                width: rows.width - 41
                text: qsTr("直连受限时，自动使用延迟较低的可用中继继续传输。")
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.fontSmall
                color: Theme.textPrimary
            }
        }

        Item {
            objectName: "hintRow"
            width: rows.width
            height: Math.max(17, hintText.implicitHeight)
            Image {
                width: 17
                height: 17
                sourceSize.width: 17; sourceSize.height: 17
                source: Theme.tinted("help-gear", Theme.accentInk)
                Accessible.role: Accessible.Graphic
            }
            Text {
                id: hintText
                objectName: "hintText"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                x: 25
                width: rows.width - 25
                text: qsTr("可在设置中添加自定义中继，改善特定网络下的中转表现。")
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.fontCaption
                color: Theme.textMuted
            }
        }
    }
}
