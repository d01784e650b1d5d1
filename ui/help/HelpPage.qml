import QtQuick
import QtQuick.Controls
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The help page: scenario cards, how a transfer travels and why it stays
// private, and the client downloads, in one scrolling column. Every width
// follows the main window's width W (the column's children are W - 236
// wide); from W = 968 the scenario cards and the diagram take their wide
// forms. A card click asks the desktop to open its download page.
ScrollView {
    id: root

    required property MainWindowFacade facade
    // W: the page column right of the 172 px rail is W - 172 wide.
    property real window_width: facade ? facade.page_column_width + 172 : 0
    readonly property bool is_wide: window_width - 208 >= 760
    readonly property real content_width: window_width - 236
    readonly property real card_width: (window_width - 298) / 5
    // The product site's download page (a context property of the engine,
    // which qmllint does not see); each card adds its platform.
    property string download_page: download_page_address // qmllint disable unqualified

    function open_download(platform) {
        if (root.facade) root.facade.open_link(root.download_page + "#" + platform)
    }

    objectName: "helpPage"
    contentWidth: window_width - 224
    contentHeight: column.height
    clip: true

    FocusReveal {
        id: focusReveal
        view: root.contentItem as Flickable
        content: column
    }
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { focusReveal.reveal(root.Window.window.activeFocusItem) }
    }

    Column {
        id: column
        objectName: "pageColumn"
        width: root.window_width - 224
        spacing: 14

        Text {
            objectName: "pageTitle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: root.content_width
            text: qsTr("帮助")
            clip: true
            font.pixelSize: Theme.fontPageTitle
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }

        Text {
            objectName: "pageSubtitle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: root.content_width
            text: qsTr("根据你和对方的网络关系，选择适合的连接方式。")
            clip: true
            font.pixelSize: Theme.fontBody
            color: Theme.textMuted
        }

        Loader {
            objectName: "scenarioCardsNarrow"
            active: !root.is_wide
            visible: active
            sourceComponent: HelpScenarioCards {
                wide: false
                window_width: root.window_width // qmllint disable unqualified
            }
        }

        Loader {
            objectName: "scenarioCardsWide"
            active: root.is_wide
            visible: active
            sourceComponent: HelpScenarioCards {
                wide: true
                window_width: root.window_width // qmllint disable unqualified
            }
        }

        Column {
            objectName: "connectionHeading"
            width: root.content_width
            spacing: 4
            Text {
                objectName: "connectionTitle"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: root.content_width
                text: qsTr("为什么传得快，也更安全")
                clip: true
                font.pixelSize: Theme.fontHeading
                font.weight: Font.DemiBold
                color: Theme.textPrimary
            }
            Text {
                objectName: "connectionSubtitle"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: root.content_width
                text: qsTr("自动选择传输路径，并对文件内容加密。")
                clip: true
                font.pixelSize: Theme.fontBody
                color: Theme.textMuted
            }
        }

        Loader {
            objectName: "diagramNarrow"
            active: !root.is_wide
            visible: active
            sourceComponent: ConnectionDiagram {
                wide: false
                window_width: root.window_width // qmllint disable unqualified
            }
        }

        Loader {
            objectName: "diagramWide"
            active: root.is_wide
            visible: active
            sourceComponent: ConnectionDiagram {
                wide: true
                window_width: root.window_width // qmllint disable unqualified
            }
        }

        // The transfer flow in one line; a longer translation runs past the
        // bar's right edge rather than wrapping.
        Rectangle {
            objectName: "flowBar"
            width: root.content_width
            height: 42
            radius: Theme.radiusPanel
            border.width: 1
            border.color: Theme.rule
            color: Theme.surface
            Text {
                objectName: "flowText"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                x: 14
                width: root.content_width - 28
                height: 42
                text: qsTr("传输流程：准备内容 → 对方确认 → 开始传输")
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: Theme.fontBody
                color: Theme.textPrimary
            }
        }

        // A build without a download site offers no dead links.
        Column {
            objectName: "downloadSection"
            visible: root.download_page !== ""
            width: root.content_width
            spacing: 10

            Column {
                objectName: "downloadHeading"
                width: root.content_width
                spacing: 3
                Text {
                    objectName: "downloadTitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: root.content_width
                    text: qsTr("客户端下载")
                    clip: true
                    font.pixelSize: Theme.fontHeading
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                }
                Text {
                    objectName: "downloadSubtitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: root.content_width
                    text: qsTr("选择你的设备平台，前往对应下载页面。")
                    clip: true
                    font.pixelSize: Theme.fontBody
                    color: Theme.textMuted
                }
            }

            Row {
                objectName: "downloadRow"
                spacing: 8
                HelpDownloadCard {
                    objectName: "download_windows"
                    width: root.card_width
                    label: qsTr("PC 版")
                    platforms: ["windows"]
                    onClicked: root.open_download("windows")
                }
                HelpDownloadCard {
                    objectName: "download_linux"
                    width: root.card_width
                    label: qsTr("Linux 版")
                    platforms: ["linux"]
                    onClicked: root.open_download("linux")
                }
                HelpDownloadCard {
                    objectName: "download_macos"
                    width: root.card_width
                    label: qsTr("macOS 版")
                    platforms: ["macos"]
                    onClicked: root.open_download("macos")
                }
                HelpDownloadCard {
                    objectName: "download_android"
                    width: root.card_width
                    label: qsTr("Android 版")
                    platforms: ["android"]
                    onClicked: root.open_download("android")
                }
                HelpDownloadCard {
                    objectName: "download_ios"
                    width: root.card_width
                    label: qsTr("iPad / iPhone 版")
                    platforms: ["ipad", "iphone"]
                    onClicked: root.open_download("ios")
                }
            }
        }
    }
}
