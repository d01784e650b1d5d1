pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import KorvaLine.Ui
import KorvaLine.Facades

// The settings page: a header and five cards (device, receive, notifications
// and appearance, advanced, about). It keeps no settings of its own: fields
// and switches edit the main window's properties, and every change leaves
// through a main-window callback.
ScrollView {
    id: root

    required property MainWindowFacade facade
    // Title clicks that reveal the transfer-log option.
    readonly property int unlock_count: 5
    readonly property real card_width: Math.max(34, width - 16)
    readonly property bool can_confirm_device_name:
        facade.device_name_input !== facade.local_device_name && facade.device_name_valid
    readonly property string accent_display_name: accent_name(facade.accent_theme)
    // The accent palette this page opened last, or null.
    property var accent_palette: null
    readonly property alias content_column: column

    objectName: "settingsPage"
    contentWidth: card_width
    contentHeight: column.implicitHeight
    clip: true
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    // The status line of the settings page.
    function say(text) { facade.device_name_hint = text }

    FocusReveal {
        id: focusReveal
        view: root.contentItem as Flickable
        content: column
    }
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { focusReveal.reveal(root.Window.window.activeFocusItem) }
    }

    function accent_name(key) {
        switch (key) {
        case "blue": return qsTr("雾蓝")
        case "purple": return qsTr("雾紫")
        case "orange": return qsTr("陶土橙")
        case "rose": return qsTr("雾玫")
        case "pine": return qsTr("松绿")
        case "mustard": return qsTr("芥末黄")
        case "coffee": return qsTr("咖啡棕")
        case "slate": return qsTr("石板灰")
        case "bean": return qsTr("豆沙粉")
        default: return qsTr("青色")
        }
    }

    function title_clicked() {
        if (facade.diagnostics_unlocked) return
        facade.settings_view_state = Math.min(facade.settings_view_state + 1, unlock_count)
        if (facade.settings_view_state >= unlock_count) facade.diagnostics_unlocked = true
    }

    // Return in the field and the button pass the same check, so an invalid
    // or unchanged name is never sent.
    function confirm_device_name() {
        if (can_confirm_device_name) {
            facade.set_device_name(facade.device_name_input)
        } else if (!facade.device_name_valid && facade.device_name_input !== facade.local_device_name) {
            say(qsTr("设备名称需为 1 到 64 个字符，且不能包含控制字符。"))
        }
    }

    function device_name_edited(text) {
        facade.device_name_input = text
        facade.device_name_valid = facade.is_valid_device_name(text)
    }

    function choose_theme(key) {
        const said = { "light": qsTr("使用浅色界面主题。"), "dark": qsTr("使用暗色界面主题。"),
                       "system": qsTr("界面主题跟随系统外观。") }
        say(said[key])
        facade.theme = key
        facade.apply_settings()
    }

    function select_accent(key) {
        facade.accent_theme = key
        say(qsTr("强调色已更新。"))
        facade.apply_settings()
    }

    function open_accent_palette() {
        const fresh = paletteComponent.createObject(accentSelector) as AccentPalette
        close_accent_palette()
        accent_palette = fresh
        fresh.open()
        fresh.key_scope.forceActiveFocus()
    }

    function close_accent_palette() {
        const open = accent_palette
        accent_palette = null
        if (open) open.close()
    }

    Component {
        id: paletteComponent
        AccentPalette {
            current: root.facade.accent_theme
            onPicked: (key) => root.select_accent(key)
            onClose_requested: root.close_accent_palette()
        }
    }

    // The switches store every real change once, whoever made it; the check
    // runs after the change, so a value that flips back raises nothing.
    QtObject {
        id: seen
        property bool lan
        property bool enhanced
        property bool auto_accept
        property bool notifications
        property bool logs
    }
    Component.onCompleted: {
        seen.lan = facade.allow_lan_discovery
        seen.enhanced = facade.enhanced_device_discovery
        seen.auto_accept = facade.auto_accept_requests
        seen.notifications = facade.notifications_enabled
        seen.logs = facade.transfer_logs_enabled
    }
    function check_switches() {
        const f = facade
        const changes = [
            ["lan", f.allow_lan_discovery, qsTr("局域网设备发现已开启。"), qsTr("局域网设备发现已关闭。")],
            ["enhanced", f.enhanced_device_discovery, qsTr("增强型设备发现已开启。"), qsTr("增强型设备发现已关闭。")],
            ["auto_accept", f.auto_accept_requests, qsTr("自动接受已开启。"), qsTr("自动接受已关闭。")],
            ["notifications", f.notifications_enabled, qsTr("传输完成通知已开启。"), qsTr("传输完成通知已关闭。")],
            ["logs", f.transfer_logs_enabled, "", ""],
        ]
        for (const [name, value, on_text, off_text] of changes) {
            if (seen[name] === value) continue
            seen[name] = value
            if (on_text !== "") say(value ? on_text : off_text)
            f.apply_settings()
        }
    }
    // Qt 6.4's linter takes Qt.callLater for a property, not the method it is.
    // qmllint disable type
    Connections {
        target: root.facade
        function onAllow_lan_discoveryChanged() { Qt.callLater(root.check_switches) }
        function onEnhanced_device_discoveryChanged() { Qt.callLater(root.check_switches) }
        function onAuto_accept_requestsChanged() { Qt.callLater(root.check_switches) }
        function onNotifications_enabledChanged() { Qt.callLater(root.check_switches) }
        function onTransfer_logs_enabledChanged() { Qt.callLater(root.check_switches) }
    }
    // qmllint enable type

    Column {
        id: column
        objectName: "contentColumn"
        width: root.card_width
        spacing: 16

        // Header: the title (a hidden gesture) and the subtitle.
        Item {
            objectName: "header"
            width: root.card_width
            height: 34 + 4 + subtitle.implicitHeight
            Item {
                objectName: "titleBox"
                width: Math.max(pageTitle.implicitWidth + 8, 82)
                height: 34
                // Where every other page has its title, so switching pages
                // does not shift it; the box around it is only for clicks.
                Text {
                    id: pageTitle
                    objectName: "pageTitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    text: qsTr("设置")
                    font.pixelSize: Theme.fontPageTitle
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                }
                MouseArea {
                    objectName: "titleTouch"
                    anchors.fill: parent
                    onClicked: root.title_clicked()
                }
            }
            Text {
                id: subtitle
                objectName: "subtitle"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                y: 38
                width: root.card_width
                text: qsTr("管理设备信息、接收偏好与界面外观")
                font.pixelSize: Theme.fontBody
                color: Theme.textMuted
                wrapMode: Text.WordWrap
            }
        }

        SettingsCard {
            objectName: "deviceCard"
            width: root.card_width
            title: qsTr("设备")

            SettingsRow {
                objectName: "deviceNameRow"
                title: qsTr("设备名称")
                description: qsTr("其他设备看到的名称")
                text_width: 150
                controls_height: 40

                TextField {
                    id: nameField
                    objectName: "deviceNameField"
                    width: Math.max(160, parent.width - 16 - 40)
                    height: 40
                    font.pixelSize: Theme.fontInput
                    leftPadding: 12
                    rightPadding: 12 + 16
                    text: root.facade.device_name_input
                    // Named by its row's title, so a screen reader says what it edits.
                    Accessible.name: qsTr("设备名称")
                    onTextEdited: root.device_name_edited(text)
                    onAccepted: root.confirm_device_name()
                    onActiveFocusChanged: {
                        if (activeFocus) root.say(qsTr("设备名称用于让其他设备识别这台设备。"))
                    }

                    Text {
                        objectName: "clearName"
                        visible: nameField.text !== "" && nameField.enabled && !nameField.readOnly
                                 && nameField.activeFocus
                        x: nameField.width - 12 - 16
                        width: 16
                        height: nameField.height
                        text: "×"
                        font.pixelSize: Theme.fontSection
                        color: Theme.textMuted
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                nameField.clear()
                                root.device_name_edited("")
                            }
                        }
                    }
                    TooltipArea {
                        text: qsTr("设置其他设备看到的本机名称。")
                    }
                }
                SettingsIconButton {
                    objectName: "confirmName"
                    x: nameField.width + 16
                    width: 40
                    height: 40
                    icon_name: "confirm"
                    active: root.can_confirm_device_name
                    label: qsTr("确认设备名称")
                    onClicked: root.confirm_device_name()
                }
            }
            SettingsDivider {}
            SettingsRow {
                objectName: "identityRow"
                title: qsTr("我的身份码")
                description: qsTr("分享此身份码，对方验证后会直接加入常用设备。")
                spacing: 12
                controls_width: Math.max(32, copyButton.implicitWidth)
                controls_height: 34

                DialogPushButton {
                    id: copyButton
                    objectName: "copyIdentity"
                    implicitWidth: Math.max(100, label_width)
                    width: parent.width
                    height: 34
                    text: root.facade.identity_online ? qsTr("复制身份码") : qsTr("启动中")
                    enabled: root.facade.identity_online
                    tooltip: qsTr("复制此身份码，让对方直接添加本机。")
                    onClicked: root.facade.copy_text(root.facade.identity_code)
                }
            }
            SettingsDivider {}
            SettingsRow {
                objectName: "lanRow"
                title: qsTr("允许周围的人发现我")
                description: qsTr("允许同一局域网内的 KorvaLine 设备发现本机")
                SettingsSwitch {
                    objectName: "lanSwitch"
                    on: root.facade.allow_lan_discovery
                    tooltip: qsTr("开启后，本机会出现在同一局域网的附近设备列表中。关闭后仍可发现其他设备。")
                    onToggled: root.facade.allow_lan_discovery = !root.facade.allow_lan_discovery
                }
            }
            SettingsDivider {}
            // Until the desktop offers it the row keeps its place, unseen.
            SettingsRow {
                objectName: "enhancedRow"
                opacity: root.facade.enhanced_discovery_switch_enabled ? 1 : 0
                enabled: root.facade.enhanced_discovery_switch_enabled
                title: qsTr("使用增强型设备发现")
                // Admin rights matter only where a firewall filters the port.
                description: root.facade.enhanced_discovery_fixed
                             ? qsTr("没有防火墙拦截局域网发现，无需管理员权限。")
                             : qsTr("开启后可以提高局域网设备的成功率(需要管理员权限)")
                SettingsSwitch {
                    objectName: "enhancedSwitch"
                    on: root.facade.enhanced_device_discovery
                    // Where nothing filters the port it stays on: there is nothing to turn.
                    locked: root.facade.firewall_request_pending
                    disabled: root.facade.enhanced_discovery_fixed
                    tooltip: root.facade.enhanced_discovery_fixed
                             ? qsTr("此系统上没有任何防火墙阻止设备发现。")
                             : qsTr("开启增强型设备发现时检查防火墙规则；需要时请求管理员授权。")
                    onToggled: root.facade.enhanced_device_discovery = !root.facade.enhanced_device_discovery
                }
            }
        }

        SettingsCard {
            objectName: "receiveCard"
            width: root.card_width
            spacing: 14
            title: qsTr("接收")

            SettingsRow {
                objectName: "folderRow"
                title: qsTr("接收目录")
                description: qsTr("收到的文件保存在这里")
                text_width: 150
                spacing: 12
                controls_height: 40

                Item {
                    objectName: "folderBox"
                    width: Math.max(160, parent.width - 12 - 72)
                    height: 40
                    TextField {
                        objectName: "folderField"
                        anchors.fill: parent
                        font.pixelSize: Theme.fontInput
                        readOnly: true
                        text: root.facade.receive_folder
                        Accessible.name: qsTr("接收目录")
                        rightPadding: 40
                        // The start of a long path stays in view; its end goes under the button.
                        onTextChanged: cursorPosition = 0
                        Component.onCompleted: cursorPosition = 0
                    }
                    Rectangle {
                        x: parent.width - 38
                        y: 2
                        width: 36
                        height: 36
                        color: Theme.surface
                    }
                    SettingsIconButton {
                        objectName: "browseFolder"
                        x: parent.width - 38
                        y: 2
                        width: 36
                        height: 36
                        icon_name: "folder"
                        label: qsTr("选择接收文件保存目录。")
                        onClicked: {
                            root.say(qsTr("选择接收文件的保存目录。"))
                            root.facade.choose_receive_folder()
                        }
                    }
                }
                DialogPushButton {
                    objectName: "openFolder"
                    x: parent.width - 72
                    width: 72
                    height: 40
                    text: qsTr("打开")
                    tooltip: qsTr("打开当前接收目录。")
                    onClicked: {
                        root.say(qsTr("在文件管理器中打开当前接收目录。"))
                        root.facade.open_receive_folder()
                    }
                }
            }
            SettingsDivider {}
            SettingsRow {
                objectName: "autoAcceptRow"
                title: qsTr("自动接收")
                description: qsTr("收到传输请求时直接接受，无需手动确认")
                SettingsSwitch {
                    objectName: "autoAcceptSwitch"
                    on: root.facade.auto_accept_requests
                    tooltip: qsTr("开启后，新收到的传输请求会自动接受。")
                    onToggled: root.facade.auto_accept_requests = !root.facade.auto_accept_requests
                }
            }
        }

        SettingsCard {
            objectName: "appearanceCard"
            width: root.card_width
            title: qsTr("通知与外观")

            SettingsRow {
                objectName: "notificationsRow"
                title: qsTr("完成通知")
                description: qsTr("传输完成时显示系统通知")
                SettingsSwitch {
                    objectName: "notificationsSwitch"
                    on: root.facade.notifications_enabled
                    tooltip: qsTr("控制传输完成后是否显示系统通知。")
                    onToggled: root.facade.notifications_enabled = !root.facade.notifications_enabled
                }
            }
            SettingsDivider {}
            SettingsRow {
                objectName: "themeRow"
                title: qsTr("界面主题")
                description: qsTr("选择浅色、深色或跟随系统")
                controls_width: 230
                controls_height: 36
                ThemeSelector {
                    objectName: "themeSelector"
                    current: root.facade.theme
                    onChosen: (key) => root.choose_theme(key)
                }
            }
            SettingsDivider {}
            SettingsRow {
                objectName: "accentRow"
                title: qsTr("强调色")
                description: qsTr("选择应用界面的主色调")
                controls_width: 230
                controls_height: 36
                AccentSelector {
                    id: accentSelector
                    objectName: "accentSelector"
                    caption: root.accent_display_name
                    label: qsTr("强调色")
                    accessible_expanded: root.accent_palette !== null && root.accent_palette.opened
                    onOpen_requested: root.open_accent_palette()
                }
            }
            SettingsDivider {}
            SettingsRow {
                objectName: "languageRow"
                title: qsTr("界面语言")
                description: qsTr("选择应用显示语言")
                controls_width: 230
                controls_height: 36
                LanguageSelector {
                    setting: root.facade.language_setting
                    effective: root.facade.ui_language
                    onLanguage_chosen: (code) => root.facade.set_language(code)
                }
            }
        }

        SettingsCard {
            objectName: "advancedCard"
            width: root.card_width
            title: qsTr("高级设置")

            CloseActionSetting {
                visible: root.facade.tray_supported
                facade: root.facade
            }
            SettingsDivider {
                objectName: "closeActionDivider"
                visible: root.facade.tray_supported
            }
            SettingsRow {
                objectName: "relayHeading"
                title: qsTr("自定义中继服务器")
                description: qsTr("自定义服务器会追加到默认中继，并同时用于发送和接收。")
                controls_width: 0
                controls_height: 0
                spacing: 0
            }
            Repeater {
                objectName: "relayRows"
                model: root.facade.custom_relays
                RelayServerRow {
                    required property var model
                    width: parent ? parent.width : 0
                    facade: root.facade
                    url: model.url
                }
            }
            Item {
                objectName: "relayAddRow"
                width: parent.width
                height: 38
                TextField {
                    id: relayField
                    objectName: "relayField"
                    width: Math.max(160, parent.width - 8 - addButton.width)
                    height: 38
                    font.pixelSize: Theme.fontInput
                    placeholderText: qsTr("输入中继服务器 URL")
                    // Its placeholder says what goes in; it has no name of its own.
                    Accessible.role: Accessible.EditableText
                    Accessible.description: placeholderText
                    text: root.facade.relay_input
                    onTextEdited: root.facade.relay_input = text
                }
                ButtonBase {
                    id: addButton
                    objectName: "addRelay"
                    x: parent.width - width
                    // 94 px, wider where the language's label needs it.
                    width: Math.max(94, Math.ceil(addRow.implicitWidth) + 24)
                    height: 38
                    radius: Theme.radiusSmall
                    fill: Theme.accent
                    hover_fill: Theme.accentStrong
                    fade_time: Theme.cardFade
                    touch_name: "addTouch"
                    text: qsTr("添加")
                    onClicked: root.facade.add_relay(root.facade.relay_input)

                    // Its parts are named by id, so it is built at once, not deferred.
                    contentItem: Item { // qmllint disable deferred-property-id
                        Row {
                            id: addRow
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 10
                            height: 18
                            spacing: 7
                            Image {
                                width: 18
                                height: 18
                                sourceSize.width: 36; sourceSize.height: 36
                                source: Theme.tinted("confirm", Theme.accentText)
                                Accessible.role: Accessible.Graphic
                                Accessible.name: ""
                            }
                            Text {
                                objectName: "addLabel"
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                height: 18
                                text: addButton.text
                                font.pixelSize: Theme.fontInput
                                font.weight: Font.Medium
                                color: Theme.accentText
                                verticalAlignment: Text.AlignVCenter
                            }
                        }
                    }
                }
            }
            // Shown once the title clicks unlocked it, or while logging was
            // on at start-up.
            SettingsDivider {
                objectName: "logsDivider"
                visible: logsSetting.visible
            }
            TransferLogsSetting {
                id: logsSetting
                visible: root.facade.diagnostics_unlocked || root.facade.transfer_logs_baseline
                facade: root.facade
            }
        }

        AboutCard {
            width: root.card_width
            facade: root.facade
        }
    }
}
