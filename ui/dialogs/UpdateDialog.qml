import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// Offers a found update and walks through downloading and restarting to
// install it. Its state comes from the facade: ready, downloading, failed
// (a detail text without a download) or available. It closes itself; the
// desktop downloads and installs.
Item {
    id: root

    required property MainWindowFacade facade
    readonly property alias panel: panel

    readonly property bool ready: facade.update_ready
    readonly property bool downloading: facade.update_downloading
    // The second status line: download progress while downloading, else
    // what went wrong.
    readonly property string detail: facade.update_detail_text
    readonly property string state_key: ready ? "ready" : downloading ? "downloading"
                                        : detail !== "" ? "failed" : "available"
    readonly property string primary_label: ready ? qsTr("立即重启安装")
                                           : downloading ? qsTr("正在下载…")
                                           : detail !== "" ? qsTr("重新下载") : qsTr("立即更新")
    readonly property string primary_tooltip: ready ? qsTr("关闭 KorvaLine 并重启以完成更新。")
                                             : qsTr("下载并校验适用于本平台的最新版本。")

    function close() { facade.update_dialog_visible = false }
    function primary() {
        if (facade.update_ready) facade.request_update_install()
        else if (!facade.update_downloading) facade.request_update_download()
    }

    // Clicks beside the panel reach nothing.
    ModalBackdrop {}

    Rectangle {
        id: panel
        objectName: "panel"
        x: dragArea.panel_x
        y: dragArea.panel_y
        width: 500
        height: 492
        radius: Theme.radiusFrame
        border.width: 1
        border.color: Theme.dialogBorder
        color: Theme.surface
        clip: true

        DialogDragArea {
            id: dragArea
            objectName: "dragArea"
            width: 500
            height: 42
            container_width: root.width
            container_height: root.height
            panel_width: 500
            panel_height: 492
            panel_x: (root.width - 500) / 2
            panel_y: (root.height - 492) / 2
        }

        Column {
            x: 20
            y: 20
            width: 460
            spacing: 11

            Item {
                width: 460
                height: 42
                Rectangle {
                    width: 38
                    height: 38
                    radius: Theme.radiusPanel
                    color: Theme.accentSoft
                    Image {
                        x: 9
                        y: 9
                        width: 20
                        height: 20
                        sourceSize.width: 40; sourceSize.height: 40
                        source: Theme.tinted("update", Theme.accentInk)
                        Accessible.role: Accessible.Graphic
                    }
                }
                Column {
                    x: 49
                    width: 370
                    spacing: 1
                    Text {
                        objectName: "title"
                        width: parent.width
                        text: root.ready ? qsTr("更新已准备就绪") : qsTr("发现新版本")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Theme.fontDialogTitle
                        font.weight: Font.DemiBold
                        color: Theme.textPrimary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        width: parent.width
                        text: qsTr("KorvaLine 有可用更新")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Theme.fontSmall
                        color: Theme.textMuted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                IconButton {
                    objectName: "closeButton"
                    touch_name: "closeTouch"
                    x: 430
                    width: 30
                    height: 30
                    radius: width / 2
                    hover_fill: Theme.dialogCircleHover
                    icon_name: "close-thin"
                    icon_size: 14
                    icon_source_size: 28
                    icon_color: hovered ? Theme.dialogDetailText : Theme.textMuted
                    Accessible.name: qsTr("关闭更新窗口")
                    onClicked: root.close()
                }
            }

            Text {
                width: 460
                text: qsTr("获取最新功能与修复。下载完成后，可选择立即重启安装。")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontBody
                color: Theme.textMuted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Rectangle {
                objectName: "versionCard"
                width: 460
                height: 70
                radius: Theme.radiusBox
                color: Theme.dialogCard
                border.width: 1
                border.color: Theme.dialogBorder
                Row {
                    x: 16
                    height: 70
                    spacing: 12
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            text: qsTr("当前版本")
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontCaption
                            color: Theme.textMuted
                        }
                        Text {
                            objectName: "currentVersion"
                            text: root.facade.app_version
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontNav
                            font.weight: Font.DemiBold
                            color: Theme.textPrimary
                        }
                    }
                    Text {
                        width: 38
                        height: 70
                        text: "→"
                        font.pixelSize: Theme.fontHeading
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.textMuted
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            text: qsTr("最新版本")
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontCaption
                            color: Theme.accentInk
                        }
                        Text {
                            objectName: "latestVersion"
                            text: root.facade.update_latest_version
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontNav
                            font.weight: Font.DemiBold
                            color: Theme.accentInk
                        }
                    }
                }
                Rectangle {
                    objectName: "badge"
                    x: 460 - 16 - width
                    width: Math.max(75, badgeRow.implicitWidth + 16)
                    height: 24
                    radius: height / 2
                    color: Theme.accentSoft
                    Row {
                        id: badgeRow
                        anchors.centerIn: parent
                        spacing: 5
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 6
                            height: 6
                            radius: width / 2
                            color: Theme.accent
                        }
                        Text {
                            text: qsTr("可更新")
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.fontCaption
                            font.weight: Font.DemiBold
                            color: Theme.accentInk
                        }
                    }
                }
            }

            Text {
                width: 460
                text: qsTr("更新文件信息")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.fontInput
                font.weight: Font.DemiBold
                color: Theme.textPrimary
            }
            Rectangle {
                objectName: "detailsCard"
                width: 460
                height: 100
                radius: Theme.radiusBox
                color: Theme.dialogDetailsCard
                border.width: 1
                border.color: Theme.dialogBorder
                Column {
                    x: 13
                    y: 10
                    width: 434
                    spacing: 7
                    Text {
                        objectName: "packageSize"
                        width: 434
                        text: qsTr("下载包大小：{}").replace("{}", () => root.facade.update_package_size)
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Theme.fontSmall
                        color: Theme.dialogDetailText
                    }
                    Text {
                        width: 434
                        text: qsTr("SHA-256 校验值")
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.fontCaption
                        color: Theme.textMuted
                    }
                    Text {
                        objectName: "checksum"
                        width: 434
                        text: root.facade.update_sha256
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Theme.fontTiny
                        color: Theme.dialogDetailText
                    }
                }
            }
            Text {
                width: 460
                text: qsTr("下载后将校验文件大小与 SHA-256；安装更新需要重新启动应用。")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontCaption
                color: Theme.textMuted
            }
            Loader {
                objectName: "detailRow"
                width: 460
                active: root.detail !== ""
                visible: active
                sourceComponent: Text {
                    objectName: "detail"
                    width: 460
                    text: root.detail // qmllint disable unqualified
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.fontSmall
                    color: root.downloading ? Theme.accentInk : Theme.dialogErrorText // qmllint disable unqualified
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Row {
            x: 20 + 460 - width
            y: 492 - 20 - 40
            height: 40
            spacing: 9
            TextButton {
                id: laterButton
                objectName: "laterButton"
                touch_name: "laterTouch"
                width: 96
                height: 38
                outline_width: 1
                outline: Theme.dialogOutline
                hover_fill: Theme.buttonHover
                text: qsTr("稍后")
                label_theme_family: false
                tooltip: qsTr("稍后再安装更新。")
                onClicked: root.close()
            }
            DialogActionButton {
                objectName: "primaryButton"
                // 142 px, wider where the language's label needs it.
                width: Math.max(142, label_width)
                height: 38
                style: "primary"
                active: !root.downloading
                text: root.primary_label
                tooltip: root.primary_tooltip
                onClicked: root.primary()
            }
        }
    }
}
