import QtQuick
import KorvaLine.Ui

// Every shared component in its typical and edge states, on one page.
Window {
    id: root

    required property QtObject facade

    color: Theme.windowBackground

    Binding { target: Theme; property: "dark"; value: root.facade.theme === "dark" }
    Binding { target: Theme; property: "accentKey"; value: root.facade.accent_theme }

    component Caption: Text {
        font.pixelSize: Theme.fontSmall
        color: Theme.textMuted
    }

    Column {
        x: 20
        y: 16
        spacing: 14

        Caption { text: "FileKindIcon / ContentKindLabel" }
        Row {
            spacing: 10
            Repeater {
                model: [["text", ""], ["batch", ""], ["image", "a.png"], ["folder", "docs"],
                        ["file", "notes.txt"], ["file", "deck.PPTX"], ["file", "clip.mp4"],
                        ["file", "setup.exe"], ["file", "logo.ico"], ["file", "x.bin"],
                        ["clipboard-image", "clip"], ["image", "a.txt"], ["folder", "old.exe"]]
                FileKindIcon {
                    required property var modelData
                    kind: modelData[0]
                    file_name: modelData[1]
                    accent_color: Theme.accent
                }
            }
            ContentKindLabel { kind: "folder"; file_name: "Photos"; height: 34; accent_color: Theme.accent }
            ContentKindLabel { kind: "text"; height: 34; accent_color: Theme.accent }
        }

        Caption { text: "TransferStateIcon / TransferDirectionIcon / TransferMethodBadge" }
        Row {
            spacing: 12
            Repeater {
                model: ["success", "failed", "transferring", "waiting"]
                TransferStateIcon { required property string modelData; state_key: modelData }
            }
            TransferDirectionIcon { direction: "sent"; icon_color: Theme.accent }
            TransferDirectionIcon { direction: "received"; icon_color: Theme.accent }
            TransferMethodBadge { method: "P2P" }
            TransferMethodBadge { method: "relay" }
            TransferMethodBadge { method: "" }
        }

        Caption { text: "DashedOutline / SelectableCard / DiagramNode" }
        Row {
            spacing: 16
            Rectangle {
                width: 120
                height: 110
                color: Theme.surface
                radius: 8
                DashedOutline { anchors.fill: parent; dash_color: Theme.pick("#3B4A53", "#E7E9ED") }
            }
            Rectangle {
                width: 120
                height: 110
                color: Theme.surface
                radius: 8
                border.color: Theme.rule
                SelectableCard {
                    anchors.fill: parent
                    selected: true
                    accent_color: Theme.accent
                    accent_background: Theme.accentSoft
                    icon: Theme.icon("history")
                    icon_rotation: 30
                    title: qsTr("发送")
                    title_color: Theme.textPrimary
                    subtitle: qsTr("选择要发送的文本、文件或文件夹。")
                    subtitle_color: Theme.textMuted
                }
            }
            Rectangle {
                width: 120
                height: 110
                color: Theme.surface
                radius: 8
                border.color: Theme.rule
                SelectableCard {
                    anchors.fill: parent
                    icon: Theme.icon("method-relay")
                    title: "A very long device title that does not fit"
                    title_color: Theme.textPrimary
                    subtitle: "short"
                    subtitle_color: Theme.textMuted
                }
            }
            DiagramNode {
                width: 54
                height: 58
                icon: Theme.icon("send")
                icon_color: Theme.accent
                caption: qsTr("发送设备")
                caption_color: Theme.textMuted
            }
            DiagramNode {
                width: 54
                height: 58
                icon: Theme.icon("receive")
                icon_color: Theme.accent
                caption: qsTr("接收设备")
                caption_color: Theme.textMuted
            }
        }

        Caption { text: "MenuTextArea / TooltipPopup" }
        Row {
            spacing: 16
            Rectangle {
                width: 300
                height: 70
                color: Theme.surface
                border.color: Theme.rule
                radius: 6
                MenuTextArea {
                    anchors.fill: parent
                    font_size: 13
                    placeholder_text: qsTr("请输入要发送的文本…")
                    text_color: Theme.textPrimary
                    placeholder_color: Theme.textMuted
                }
            }
            Rectangle {
                width: 300
                height: 70
                color: Theme.surface
                border.color: Theme.rule
                radius: 6
                MenuTextArea {
                    anchors.fill: parent
                    font_size: 13
                    text: "Hello 你好 こんにちは\n<b>not bold</b> &amp;"
                    text_color: Theme.textPrimary
                }
            }
            Column {
                spacing: 6
                TooltipPopup {
                    width: implicitWidth
                    height: implicitHeight
                    text: qsTr("查看并处理接收请求，跟踪传输进度。")
                }
                TooltipPopup {
                    width: implicitWidth
                    height: implicitHeight
                    text: ""
                }
            }
        }
    }
}
