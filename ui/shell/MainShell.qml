import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Everything inside the main window: theme and shell values written back to
// the facade, the animation clocks, the rail, the page column and the dialog
// layer.
Item {
    id: root

    required property MainWindowFacade facade
    // True when the platform palette is dark (theme "system").
    property bool system_dark: false
    // Screens by key; each screen issue adds its URL here.
    property var screen_urls: ({
        "send": Qt.resolvedUrl("../send/SendPage.qml"),
        "send_bar": Qt.resolvedUrl("../send/SendActionBar.qml"),
        "receive": "qrc:/KorvaLine/Ui/pages/ReceivePage.qml",
        "history": Qt.resolvedUrl("../history/HistoryPage.qml"),
        "help": Qt.resolvedUrl("../help/HelpPage.qml"),
        "settings": Qt.resolvedUrl("../settings/SettingsPage.qml")
    })
    property var dialog_urls: ({
        "confirmFavorite": Qt.resolvedUrl("../dialogs/ConfirmFavoriteDialog.qml"),
        "confirmHistoryDelete": Qt.resolvedUrl("../dialogs/ConfirmHistoryDeleteDialog.qml"),
        "identityCleared": Qt.resolvedUrl("../dialogs/IdentityClearedDialog.qml"),
        "sendPairingCode": Qt.resolvedUrl("../dialogs/SendPairingCodeDialog.qml"),
        "receivePairingCode": Qt.resolvedUrl("../dialogs/ReceivePairingCodeDialog.qml"),
        "addRemoteDevice": Qt.resolvedUrl("../dialogs/AddRemoteDeviceDialog.qml"),
        "renameDevice": Qt.resolvedUrl("../dialogs/RenameDeviceDialog.qml"),
        "warningPanel": Qt.resolvedUrl("../dialogs/StatusToast.qml"),
        "notice": Qt.resolvedUrl("../dialogs/NoticeDialog.qml"),
        "imagePreview": Qt.resolvedUrl("../dialogs/ImagePreviewDialog.qml"),
        "about": Qt.resolvedUrl("../dialogs/AboutDialog.qml"),
        "update": Qt.resolvedUrl("../dialogs/UpdateDialog.qml")
    })
    // Clock intervals; tests shorten them.
    property int spinner_interval: Theme.spinnerInterval
    property int dots_interval: Theme.dotsInterval
    property int blink_interval: Theme.blinkInterval

    readonly property bool dark_mode: Theme.darkFor(facade.theme, system_dark)
    readonly property alias rail: rail
    readonly property alias page_host: pageHost
    readonly property alias dialog_layer: dialogLayer

    // The palette all windows draw with.
    Binding { target: Theme; property: "dark"; value: root.dark_mode }
    Binding { target: Theme; property: "accentKey"; value: root.facade.accent_theme }

    // Values the window computes for the desktop and the screens.
    Binding { target: root.facade; property: "dark_mode"; value: root.dark_mode }
    Binding { target: root.facade; property: "accent"; value: Theme.accentOf(root.facade.accent_theme) }
    Binding { target: root.facade; property: "accent_strong"; value: Theme.accentStrongOf(root.facade.accent_theme) }
    Binding { target: root.facade; property: "accent_light"; value: Theme.accentLightOf(root.facade.accent_theme, root.dark_mode) }
    Binding { target: root.facade; property: "accent_soft"; value: Theme.accentSoftOf(root.facade.accent_theme, root.dark_mode) }
    Binding { target: root.facade; property: "surface"; value: Theme.rolesFor(root.dark_mode).surface }
    Binding {
        target: root.facade
        property: "task_count_label"
        value: root.facade.task_count < 1 ? qsTr("无任务")
               : qsTr("{} 个任务").replace("{}", () => String(root.facade.task_count))
    }
    Binding { target: root.facade; property: "task_button_tooltip"; value: qsTr("打开传输任务窗口。") }
    Binding { target: root.facade; property: "about_title"; value: qsTr("关于 KorvaLine") }
    Binding { target: root.facade; property: "page_column_width"; value: pageHost.width }
    Binding { target: root.facade; property: "send_page_weight"; value: root.facade.current_page === "send" ? 1.0 : 0.0 }
    Binding { target: root.facade; property: "task_button_position"; value: pageHost.status_bar.button_position }
    Binding { target: root.facade; property: "tasks_window_anchor_x"; value: pageHost.status_bar.button_position.x + 54 }
    Binding { target: root.facade; property: "tasks_window_anchor_y"; value: pageHost.status_bar.button_position.y + 16 }

    // Image preview sizing: never enlarged, fitted into 80 % of the window
    // less 32 px across and 56 px down.
    Image {
        id: previewProbe
        visible: false
        source: root.facade.preview_image
    }
    readonly property real preview_fit_scale: {
        const w = previewProbe.implicitWidth, h = previewProbe.implicitHeight
        if (w === 0 || h === 0) return 1
        let scale = 1
        for (const q of [Math.fround((root.width * 0.8 - 32) / w),
                         Math.fround((root.height * 0.8 - 56) / h)]) {
            if (!isNaN(q) && q < scale) scale = q
        }
        return scale
    }
    Binding { target: root.facade; property: "preview_fit_scale"; value: root.preview_fit_scale }
    Binding { target: root.facade; property: "preview_shown_width"; value: Math.fround(previewProbe.implicitWidth * root.preview_fit_scale) }
    Binding { target: root.facade; property: "preview_shown_height"; value: Math.fround(previewProbe.implicitHeight * root.preview_fit_scale) }
    Binding { target: root.facade; property: "preview_panel_width"; value: Math.max(160, root.facade.preview_shown_width + 32) }

    // Reactions the window runs by itself after a change.
    Connections {
        target: root.facade
        function onBusyChanged() {
            if (!root.facade.busy) return
            root.facade.spinner_angle = 0
            root.facade.dots_phase = 1
            root.facade.blink_on = true
        }
        function onBlink_requestedChanged() {
            if (root.facade.blink_requested) root.facade.blink_on = true
        }
        function onSend_textChanged() { root.facade.send_text_changed(root.facade.send_text) }
    }

    // The three animation clocks.
    Timer {
        objectName: "spinnerClock"
        interval: root.spinner_interval
        repeat: true
        running: root.facade.busy
        onTriggered: root.facade.spinner_angle = root.facade.spinner_angle >= 330 ? 0 : root.facade.spinner_angle + 30
    }
    Timer {
        objectName: "dotsClock"
        interval: root.dots_interval
        repeat: true
        running: root.facade.busy
        onTriggered: root.facade.dots_phase = root.facade.dots_phase > 2 ? 0 : root.facade.dots_phase + 1
    }
    Timer {
        objectName: "blinkClock"
        interval: root.blink_interval
        repeat: true
        running: root.facade.busy || root.facade.blink_requested
        onTriggered: root.facade.blink_on = !root.facade.blink_on
    }

    NavRail {
        id: rail
        objectName: "navRail"
        height: root.height
        facade: root.facade
    }

    PageHost {
        id: pageHost
        objectName: "pageHost"
        x: 172
        width: root.width - 172
        height: root.height
        facade: root.facade
        screen_urls: root.screen_urls
    }

    DialogLayer {
        id: dialogLayer
        objectName: "dialogLayer"
        anchors.fill: parent
        facade: root.facade
        screen_urls: root.dialog_urls
    }
}
