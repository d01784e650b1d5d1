import QtQuick
import QtTest
import KorvaLine.Ui

// The main window's confirmation and entry dialogs against a facade the
// test fills, with the desktop's own input filters.
Item {
    id: board
    width: 1160
    height: 790

    Component { id: favoriteComponent; ConfirmFavoriteDialog { width: board.width; height: board.height } }
    Component { id: historyComponent; ConfirmHistoryDeleteDialog { width: board.width; height: board.height } }
    Component { id: identityComponent; IdentityClearedDialog { width: board.width; height: board.height } }
    Component { id: sendComponent; SendPairingCodeDialog { width: board.width; height: board.height } }
    Component { id: receiveComponent; ReceivePairingCodeDialog { width: board.width; height: board.height } }
    Component { id: remoteComponent; AddRemoteDeviceDialog { width: board.width; height: board.height } }
    Component { id: renameComponent; RenameDeviceDialog { width: board.width; height: board.height } }
    Component {
        id: shellComponent
        MainShell { width: board.width; height: board.height }
    }

    // Puts text on the clipboard, as another program would.
    TextEdit { id: clipboardSource; visible: false }

    SignalSpy { id: spy }
    SignalSpy { id: spy2 }

    TestCase {
        id: test
        name: "Dialogs"
        when: windowShown

        property var facade
        property var dialog

        function init() {
            Fixtures.set_language("zh-CN")
            facade = Fixtures.main_window()
            Fixtures.wire_input_filters(facade)
            spy.clear()
            spy2.clear()
            mouseMove(board, 5, 5)
        }
        function set(member, value) { verify(Fixtures.set(facade, member, value), member) }
        function open(component) {
            dialog = createTemporaryObject(component, board, { facade: facade })
            verify(dialog)
            return dialog
        }
        function part(name) {
            const item = findChild(dialog, name)
            verify(item, name)
            return item
        }
        function watch(signalName, other) {
            spy.target = facade
            spy.signalName = signalName
            if (other) {
                spy2.target = facade
                spy2.signalName = other
            }
        }
        function paste(text) {
            clipboardSource.text = text
            clipboardSource.selectAll()
            clipboardSource.copy()
            const field = part("field")
            field.forceActiveFocus()
            field.paste()
        }
        function typeText(text) {
            const field = part("field")
            field.forceActiveFocus()
            for (const ch of text) keyClick(ch)
        }
        function clickButton(name) { mouseClick(part(name)) }

        // Confirmation dialogs.

        function test_confirmations_call_their_handlers_data() {
            return [
                { tag: "favourite cancel", component: favoriteComponent, button: "cancelButton",
                  signal: "cancel_remove_favorite" },
                { tag: "favourite delete", component: favoriteComponent, button: "confirmButton",
                  signal: "confirm_remove_favorite" },
                { tag: "history cancel", component: historyComponent, button: "cancelButton",
                  signal: "cancel_history_delete" },
                { tag: "history delete", component: historyComponent, button: "confirmButton",
                  signal: "confirm_history_delete" },
            ]
        }
        function test_confirmations_call_their_handlers(data) {
            open(data.component)
            watch(data.signal)
            clickButton(data.button)
            compare(spy.count, 1)
            // The dialog never closes itself: the desktop's refresh does.
            verify(dialog.panel.visible)
        }

        function test_confirmations_take_no_keys_data() {
            return [
                { tag: "favourite", component: favoriteComponent },
                { tag: "history", component: historyComponent },
                { tag: "identity", component: identityComponent },
            ]
        }
        function test_confirmations_take_no_keys(data) {
            set("identity_cleared_dialog_visible", true)
            open(data.component)
            const calls = ["cancel_remove_favorite", "confirm_remove_favorite", "cancel_history_delete",
                           "confirm_history_delete", "request_identity_renewal"]
            const spies = calls.map(name => {
                const s = createTemporaryQmlObject("import QtTest; SignalSpy {}", board)
                s.target = facade
                s.signalName = name
                return s
            })
            dialog.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            keyClick(Qt.Key_Return)
            for (const s of spies) compare(s.count, 0, s.signalName)
            verify(facade.identity_cleared_dialog_visible)
        }

        // The two confirmations draw their Cancel alike, in both themes.
        function test_confirmations_draw_cancel_alike() {
            for (const dark of [false, true]) {
                Theme.dark = dark
                const looks = [favoriteComponent, historyComponent].map(component => {
                    open(component)
                    const b = part("cancelButton")
                    const label = findChild(b, "label")
                    const look = [b.width, b.height, b.radius, b.outline_width, String(b.outline),
                                  String(b.fill), String(label.color), label.font.weight].join(" ")
                    return look
                })
                compare(looks[0], looks[1], dark ? "dark" : "light")
            }
            Theme.dark = false
        }

        function test_favourite_message_is_the_desktops_plain_text() {
            set("confirm_favorite_text", "确定要从常用设备中移除“<b>Office</b> PC”吗？")
            open(favoriteComponent)
            compare(part("title").text, "确认取消固定")
            compare(part("message").text, "确定要从常用设备中移除“<b>Office</b> PC”吗？")
            compare(part("message").textFormat, Text.PlainText)
        }

        function test_history_texts_follow_mode_and_count_data() {
            return [
                { tag: "one selected", all: false, count: 1, lang: "en",
                  title: "Delete selected history entries?", confirm: "Delete",
                  message: "History entries to delete: 1. Transferred files stay on this device." },
                { tag: "all", all: true, count: 12, lang: "zh-CN", title: "清空全部历史记录？",
                  confirm: "清空全部", message: "即将从本机历史中删除 12 条记录。已传输的文件不会被删除。" },
                { tag: "german", all: true, count: 3, lang: "de",
                  title: "Gesamten Verlauf löschen?", confirm: "Alle löschen",
                  message: "Zu löschende Verlaufseinträge: 3. Übertragene Dateien bleiben erhalten." },
                { tag: "japanese", all: false, count: 2147483647, lang: "ja",
                  title: "選択した履歴エントリを削除しますか?", confirm: "削除",
                  message: "履歴2147483647件を削除します。転送済みファイルは残ります。" },
            ]
        }
        function test_history_texts_follow_mode_and_count(data) {
            Fixtures.set_language(data.lang)
            set("history_delete_all", data.all)
            set("history_delete_count", data.count)
            open(historyComponent)
            compare(part("title").text, data.title)
            compare(part("message").text, data.message)
            compare(findChild(part("confirmButton"), "label").text, data.confirm)
        }

        function test_history_mode_switches_while_open() {
            open(historyComponent)
            compare(part("title").text, "删除所选历史记录？")
            set("history_delete_all", true)
            set("history_delete_count", 5)
            compare(part("title").text, "清空全部历史记录？")
            compare(findChild(part("confirmButton"), "label").text, "清空全部")
            verify(part("message").text.indexOf("5") > 0)
        }

        function test_identity_buttons_close_first() {
            set("identity_cleared_dialog_visible", true)
            open(identityComponent)
            watch("request_identity_renewal")
            clickButton("cancelButton")
            verify(!facade.identity_cleared_dialog_visible)
            compare(spy.count, 0)

            set("identity_cleared_dialog_visible", true)
            let openWhenAsked = null
            const probe = () => openWhenAsked = facade.identity_cleared_dialog_visible
            facade.request_identity_renewal.connect(probe)
            clickButton("confirmButton")
            facade.request_identity_renewal.disconnect(probe)
            compare(spy.count, 1)
            compare(openWhenAsked, false)
        }

        function test_identity_buttons_whole_data() {
            return ["de", "ja", "en", "fr", "es"].map(l => ({ tag: l, language: l }))
        }
        function test_identity_buttons_whole(data) {
            Fixtures.set_language(data.language)
            open(identityComponent)
            for (const name of ["cancelButton", "confirmButton"]) {
                const text = findChild(part(name), "label")
                verify(!text.truncated, text.text)
            }
            Fixtures.set_language("zh-CN")
        }

        function test_identity_texts_in_english() {
            Fixtures.set_language("en")
            open(identityComponent)
            compare(part("title").text, "Remote receive identity cleared")
            compare(findChild(part("cancelButton"), "label").text, "Later")
            compare(findChild(part("confirmButton"), "label").text, "Register a new code")
        }

        // Every accent carries white, mustard included.
        function test_primary_label_on_the_accent_data() {
            return [
                { tag: "mustard", accent: "mustard", label: "#ffffff" },
                { tag: "teal", accent: "teal", label: "#ffffff" },
                { tag: "rose", accent: "rose", label: "#ffffff" },
            ]
        }
        function test_primary_label_on_the_accent(data) {
            const old = Theme.accentKey
            Theme.accentKey = data.accent
            open(identityComponent)
            compare(String(findChild(part("confirmButton"), "label").color), data.label)
            compare(String(part("confirmButton").color), String(Theme.accentOf(data.accent)).toLowerCase())
            Theme.accentKey = old
        }

        function test_confirm_panels_open_centred_and_drag_within_the_window() {
            open(historyComponent)
            compare(dialog.panel.x, (board.width - 480) / 2)
            compare(dialog.panel.y, (board.height - 190) / 2)
            const drag = part("dragArea")
            mouseDrag(drag, 100, 10, -2000, -2000)
            compare(dialog.panel.x, 0)
            compare(dialog.panel.y, 0)
            mouseDrag(drag, 100, 10, 5000, 5000)
            compare(dialog.panel.x, board.width - 480)
            compare(dialog.panel.y, board.height - 190)
        }

        // Entry dialogs: focus, keys and buttons.

        function test_entry_dialogs_focus_the_field_on_open_data() {
            return [
                { tag: "send", component: sendComponent },
                { tag: "receive", component: receiveComponent },
                { tag: "remote", component: remoteComponent },
                { tag: "rename", component: renameComponent },
            ]
        }
        function test_entry_dialogs_focus_the_field_on_open(data) {
            open(data.component)
            verify(part("field").activeFocus)
        }

        function test_pairing_code_filter_data() {
            return [
                { tag: "lower case", typed: "abc123", shown: "ABC123", valid: true },
                { tag: "too short", typed: "abc12", shown: "ABC12", valid: false },
                { tag: "eight", typed: "abcd1234", shown: "ABCD1234", valid: true },
                { tag: "ninth at the end", typed: "abcd12345", shown: "ABCD1234", valid: true },
                { tag: "separators typed", typed: "ab-c 1_2.3", shown: "ABC123", valid: true },
                { tag: "punctuation typed", typed: "!?#", shown: "", valid: false },
                { tag: "outside the alphabet", pasted: "é中ß", shown: "", valid: false },
                { tag: "pasted with spaces", pasted: " ab-cd 12-34 ", shown: "ABCD1234", valid: true },
                { tag: "pasted with line breaks", pasted: "ab\ncd\r\n12\t34", shown: "ABCD1234", valid: true },
                { tag: "pasted too long", pasted: "abcdefgh1234", shown: "ABCDEFGH", valid: true },
                { tag: "pasted accented", pasted: "ÄBC-12", shown: "BC12", valid: false },
                { tag: "pasted full width", pasted: "ＡＢＣ１２３", shown: "", valid: false },
            ]
        }
        function test_pairing_code_filter(data) {
            for (const component of [sendComponent, receiveComponent]) {
                init()
                open(component)
                if (data.typed !== undefined) typeText(data.typed)
                else paste(data.pasted)
                const send = component === sendComponent
                compare(part("field").text, data.shown)
                compare(send ? facade.send_code_text : facade.receive_pairing_code, data.shown)
                compare(send ? facade.send_pairing_code_valid : facade.receive_pairing_code_valid, data.valid)
                compare(part("confirmButton").active, data.valid)
            }
        }

        function test_inserting_into_a_full_code_drops_its_last_character() {
            open(sendComponent)
            typeText("abcd1234")
            part("field").cursorPosition = 0
            keyClick("x")
            compare(facade.send_code_text, "XABCD123")
        }

        function test_send_dialog_modes_data() {
            return [
                { tag: "create", retry: false, code: "", title: "创建临时配对码",
                  description: "设置 6–8 位配对码，仅支持 A–Z 和 0–9。", valid: false },
                { tag: "retry", retry: true, code: "K7Q42M", title: "重试发送",
                  description: "确认或修改用于重试的配对码。", valid: true },
            ]
        }
        function test_send_dialog_modes(data) {
            set("send_code_retry", data.retry)
            set("send_code_text", data.code)
            // A stale flag from an earlier opening: create mode judges again.
            set("send_pairing_code_valid", true)
            set("send_code_dialog_visible", true)
            open(sendComponent)
            compare(part("title").text, data.title)
            compare(part("description").text, data.description)
            compare(part("field").text, data.code)
            compare(part("confirmButton").active, data.valid)
        }

        function test_send_dialog_return_and_escape() {
            set("send_code_retry", true)
            set("send_code_text", "K7Q42M")
            set("send_pairing_code_valid", true)
            set("send_code_dialog_visible", true)
            open(sendComponent)
            watch("request_send_pairing")
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "K7Q42M")
            verify(!facade.send_code_dialog_visible)
            // Confirming leaves the code and the mode to the desktop.
            compare(facade.send_code_text, "K7Q42M")
            verify(facade.send_code_retry)

            set("send_code_dialog_visible", true)
            open(sendComponent)
            keyClick(Qt.Key_Escape)
            verify(!facade.send_code_dialog_visible)
            verify(!facade.send_code_retry)
            compare(facade.send_code_text, "")
            verify(!facade.send_pairing_code_valid)
            compare(spy.count, 1)
        }

        function test_invalid_code_leaves_return_to_the_focused_element_data() {
            return [
                { tag: "field, invalid", code: "AB12", on_cancel: false, confirmed: 0, open: true },
                { tag: "cancel, invalid", code: "AB12", on_cancel: true, confirmed: 0, open: false },
                { tag: "cancel, valid", code: "AB12CD", on_cancel: true, confirmed: 1, open: false },
            ]
        }
        function test_invalid_code_leaves_return_to_the_focused_element(data) {
            set("receive_code_dialog_visible", true)
            open(receiveComponent)
            watch("start_code_receive")
            typeText(data.code)
            if (data.on_cancel) part("cancelButton").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(spy.count, data.confirmed)
            compare(facade.receive_code_dialog_visible, data.open)
        }

        function test_confirm_button_click_only_while_valid() {
            set("receive_code_dialog_visible", true)
            open(receiveComponent)
            watch("start_code_receive")
            typeText("ab12c")
            clickButton("confirmButton")
            compare(spy.count, 0)
            verify(facade.receive_code_dialog_visible)
            typeText("d")
            clickButton("confirmButton")
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "AB12CD")
            verify(!facade.receive_code_dialog_visible)
        }

        function test_receive_dialog_opens_empty_and_closes_the_send_dialog() {
            set("send_code_dialog_visible", true)
            set("receive_pairing_code", "OLD123")
            set("receive_pairing_code_valid", true)
            open(receiveComponent)
            verify(!facade.send_code_dialog_visible)
            compare(part("field").text, "")
            verify(!part("confirmButton").active)
        }

        // Add a remote device: identity-code rule and verification states.

        function test_identity_code_filter_data() {
            return [
                { tag: "lower case", typed: "ab12cd34ef", shown: "AB12CD34EF", valid: true },
                { tag: "too short", typed: "ab12cd34e", shown: "AB12CD34E", valid: false },
                { tag: "eleventh ignored", typed: "ab12cd34efg", shown: "AB12CD34EF", valid: true },
                { tag: "separators", typed: "ab12-cd34 ef", shown: "AB12CD34EF", valid: true },
                { tag: "outside the alphabet", pasted: "ab12cd34eé", shown: "AB12CD34E", valid: false },
                { tag: "pasted with spaces", pasted: " ab12-cd34 ef ", shown: "AB12CD34EF", valid: true },
                { tag: "pasted with line breaks", pasted: "AB12\nCD34\r\nEF", shown: "AB12CD34EF", valid: true },
                { tag: "pasted too long", pasted: "AB12CD34EF99", shown: "AB12CD34EF", valid: true },
                { tag: "pasted full width", pasted: "ＡＢ１２", shown: "", valid: false },
            ]
        }
        function test_identity_code_filter(data) {
            set("add_remote_device_dialog_visible", true)
            open(remoteComponent)
            if (data.typed !== undefined) typeText(data.typed)
            else paste(data.pasted)
            compare(part("field").text, data.shown)
            compare(facade.remote_code_input, data.shown)
            compare(facade.remote_code_valid, data.valid)
            compare(part("confirmButton").active, data.valid)
            compare(findChild(part("confirmButton"), "label").text, "验证并继续")
        }

        function test_own_identity_code_goes_to_the_desktop_and_its_refusal_shows_in_red() {
            set("identity_code", "AB12CD34EF")
            set("add_remote_device_dialog_visible", true)
            open(remoteComponent)
            watch("verify_remote_device")
            typeText("ab12cd34ef")
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "AB12CD34EF")
            // What the desktop's check answers.
            set("remote_device_message", "不能添加本机身份码。")
            const message = part("message")
            compare(message.text, "不能添加本机身份码。")
            compare(String(message.color), "#b42318")
            // The first edit clears it.
            keyClick(Qt.Key_Backspace)
            compare(facade.remote_device_message, "")
            verify(!findChild(dialog, "message"))
        }

        function test_verification_states_data() {
            return [
                { tag: "editing", checking: false, message: "", open: true, enabled: true,
                  label: "验证并继续", color: "" },
                { tag: "checking", checking: true, message: "正在验证身份码…", open: true, enabled: false,
                  label: "正在添加…", color: "accent" },
                { tag: "not found", checking: false, open: true, enabled: true, label: "验证并继续",
                  message: "添加远程设备失败：请确认对方身份码已注册，再核对身份码和网络后重试。", color: "#b42318" },
                { tag: "already a favourite", checking: false, open: true, enabled: true, label: "验证并继续",
                  message: "此设备已在常用设备中。", color: "#b42318" },
                { tag: "error", checking: false, open: true, enabled: true, label: "验证并继续",
                  message: "添加远程设备失败：身份服务返回的设备身份无效，请查看日志后重试。", color: "#b42318" },
            ]
        }
        function test_verification_states(data) {
            set("add_remote_device_dialog_visible", true)
            open(remoteComponent)
            typeText("ab12cd34ef")
            set("remote_code_checking", data.checking)
            set("remote_device_message", data.message)
            compare(part("field").enabled, data.enabled)
            compare(part("cancelButton").enabled, data.enabled)
            compare(part("confirmButton").active, data.enabled)
            compare(findChild(part("confirmButton"), "label").text, data.label)
            const message = findChild(dialog, "message")
            if (data.message === "") {
                verify(!message)
            } else {
                compare(message.text, data.message)
                compare(String(message.color), data.color === "accent" ? String(Theme.accent).toLowerCase() : data.color)
            }
            // Escape is inert while checking.
            keyClick(Qt.Key_Escape)
            compare(facade.add_remote_device_dialog_visible, !data.enabled)
        }

        function test_found_online_and_offline_continue_in_the_naming_step_data() {
            return [
                { tag: "online", status: "身份码已验证，请设置名称。" },
                { tag: "offline", status: "身份码已验证，设备离线；请设置名称。" },
            ]
        }
        function test_found_online_and_offline_continue_in_the_naming_step(data) {
            const shell = createTemporaryObject(shellComponent, board, { facade: facade })
            set("add_remote_device_dialog_visible", true)
            verify(findChild(shell, "addRemoteDeviceDialog"))
            set("remote_code_checking", true)
            set("remote_device_message", "正在验证身份码…")
            // The desktop's answer: the add dialog closes, the naming opens.
            set("remote_code_checking", false)
            set("remote_device_message", "")
            set("add_remote_device_dialog_visible", false)
            set("rename_device_title", "添加常用设备")
            set("rename_text", "Office PC")
            set("rename_device_name_valid", true)
            set("rename_dialog_visible", true)
            set("warning_text", data.status)
            tryVerify(() => !findChild(shell, "addRemoteDeviceDialog"))
            const rename = findChild(shell, "renameDeviceDialog")
            verify(rename)
            compare(findChild(rename, "title").text, "添加常用设备")
            compare(findChild(rename, "field").text, "Office PC")
            verify(findChild(rename, "confirmButton").active)
            compare(findChild(shell, "toastLabel").text, data.status)
        }

        // Device name.

        function test_favourite_name_rule_data() {
            return [
                { tag: "plain", typed: "Office PC", shown: "Office PC", valid: true },
                { tag: "spaces only", typed: "   ", shown: "   ", valid: false },
                { tag: "spaces kept around", typed: "  Desk  ", shown: "  Desk  ", valid: true },
                { tag: "too long", pasted: "abcdefghijklmnopqrstuvwxyz", shown: "abcdefghijklmnopqrst", valid: true },
                { tag: "tab inside", pasted: "Office\tPC", shown: "Office\tPC", valid: false },
                { tag: "tab at the end", pasted: "Office PC\t", shown: "Office PC\t", valid: true },
                { tag: "flag counts once", pasted: "🇯🇵".repeat(21), shown: "🇯🇵".repeat(20), valid: true },
                { tag: "family counts once", pasted: "👨‍👩‍👧", shown: "👨‍👩‍👧", valid: true },
            ]
        }
        function test_favourite_name_rule(data) {
            set("rename_dialog_visible", true)
            open(renameComponent)
            if (data.typed !== undefined) typeText(data.typed)
            else paste(data.pasted)
            compare(facade.rename_text, data.shown)
            compare(facade.rename_device_name_valid, data.valid)
            compare(part("confirmButton").active, data.valid)
        }

        function test_rename_return_saves_and_escape_cancels_through_the_desktop() {
            set("rename_device_title", "修改设备名称")
            set("rename_text", "Home")
            set("rename_device_name_valid", true)
            set("rename_dialog_visible", true)
            open(renameComponent)
            compare(part("title").text, "修改设备名称")
            watch("save_rename", "cancel_rename")
            keyClick(Qt.Key_End)
            keyClick(" ")
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            // Untrimmed: the desktop trims.
            compare(spy.signalArguments[0][0], "Home ")
            keyClick(Qt.Key_Escape)
            compare(spy2.count, 1)
            // The desktop closes it.
            verify(facade.rename_dialog_visible)
        }

        // The shell shows each dialog under its flag, above the blocker.

        function test_shell_hosts_each_dialog_under_its_flag_data() {
            return [
                { tag: "favourite", flag: "confirm_favorite_dialog_visible", name: "confirmFavoriteDialog", modal: true },
                { tag: "history", flag: "history_delete_dialog_visible", name: "confirmHistoryDeleteDialog", modal: true },
                { tag: "identity", flag: "identity_cleared_dialog_visible", name: "identityClearedDialog", modal: true },
                { tag: "send", flag: "send_code_dialog_visible", name: "sendPairingCodeDialog", modal: true },
                { tag: "receive", flag: "receive_code_dialog_visible", name: "receivePairingCodeDialog", modal: true },
                { tag: "remote", flag: "add_remote_device_dialog_visible", name: "addRemoteDeviceDialog", modal: true },
                { tag: "rename", flag: "rename_dialog_visible", name: "renameDeviceDialog", modal: true },
            ]
        }
        function test_shell_hosts_each_dialog_under_its_flag(data) {
            const shell = createTemporaryObject(shellComponent, board, { facade: facade })
            verify(!findChild(shell, data.name))
            set(data.flag, true)
            verify(findChild(shell, data.name))
            compare(shell.dialog_layer.modal_open, data.modal)
            set(data.flag, false)
            tryVerify(() => !findChild(shell, data.name))
        }
    }
}
