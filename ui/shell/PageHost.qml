pragma ComponentBehavior: Bound
import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The page column: the page of `current_page` (on the send page also the
// send-now bar) above the status bar. Insets 16 px at the top and 18 px at
// the sides, 8 px between cells.
Rectangle {
    id: root

    required property MainWindowFacade facade
    // Page key -> screen URL ("" until the screen exists).
    property var screen_urls: ({})
    readonly property string page: facade.current_page
    readonly property bool on_send: page === "send"
    readonly property real inner_width: width - 36
    readonly property real page_height: Math.max(50, height - 16 - 42 - 8 - (on_send ? 64 : 0))
    readonly property alias status_bar: statusBar

    color: page === "settings" ? Theme.settingsBackground : Theme.windowBackground

    Repeater {
        model: ["send", "receive", "history", "help", "settings"]
        HostedSlot {
            required property string modelData
            objectName: "page_" + modelData
            x: 18
            y: 16
            width: root.inner_width
            height: root.page_height
            facade: root.facade
            shown: root.page === modelData
            screen_url: root.screen_urls[modelData] || ""
        }
    }

    HostedSlot {
        objectName: "page_send_bar"
        x: 18
        y: 16 + root.page_height + 8
        width: root.inner_width
        height: 56
        facade: root.facade
        shown: root.on_send
        screen_url: root.screen_urls["send_bar"] || ""
    }

    StatusBar {
        id: statusBar
        objectName: "statusBar"
        x: 18
        y: root.height - 42
        width: root.inner_width
        facade: root.facade
    }
}
