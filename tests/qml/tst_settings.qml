import QtQuick
import QtTest
import KorvaLine.Ui

// The settings page and its accent palette against a facade the test fills;
// the whole-window cases run inside the shell.
Item {
    id: board
    width: 1160
    height: 790

    Component {
        id: pageComponent
        SettingsPage {
            width: 900
            height: board.height
        }
    }
    Component {
        id: shellComponent
        MainShell {
            width: board.width
            height: board.height
        }
    }

    SignalSpy { id: applySpy; signalName: "apply_settings" }
    SignalSpy { id: renameSpy; signalName: "set_device_name" }
    SignalSpy { id: languageSpy; signalName: "set_language" }
    SignalSpy { id: addRelaySpy; signalName: "add_relay" }
    SignalSpy { id: removeRelaySpy; signalName: "remove_relay" }
    SignalSpy { id: updateSpy; signalName: "request_update_check" }
    SignalSpy { id: closeActionSpy; signalName: "close_action_changed" }
    SignalSpy { id: chooseFolderSpy; signalName: "choose_receive_folder" }
    SignalSpy { id: openFolderSpy; signalName: "open_receive_folder" }
    SignalSpy { id: copySpy; signalName: "copy_text" }

    TestCase {
        id: test
        name: "SettingsPage"
        when: windowShown

        property var facade
        property var page
        readonly property var spies: [applySpy, renameSpy, languageSpy, addRelaySpy, removeRelaySpy,
                                      updateSpy, closeActionSpy, chooseFolderSpy, openFolderSpy, copySpy]

        function init() {
            Fixtures.set_language("zh-CN")
            Theme.dark = false
            facade = Fixtures.main_window()
            Fixtures.use_desktop_checks(facade)
            Theme.accentKey = Qt.binding(() => test.facade ? test.facade.accent_theme : "teal")
            for (const spy of spies) {
                spy.target = facade
                spy.clear()
            }
            mouseMove(board, 1150, 780)
        }

        function cleanup() {
            Theme.accentKey = "teal"
            Theme.dark = false
        }

        function open_page() {
            page = createTemporaryObject(pageComponent, board, { facade: facade })
            verify(page)
            return page
        }
        function child(name) { return findChild(page, name) }
        // Scrolls the item into the page's view, near its top.
        function scroll_to(item) {
            verify(item)
            const flick = page.contentItem
            const p = item.mapToItem(page.content_column, 0, 0)
            flick.contentY = Math.max(0, Math.min(p.y - 80, flick.contentHeight - page.height))
        }
        // Scrolls the item into the page's view, then clicks it.
        function click(item) {
            scroll_to(item)
            mouseClick(item)
        }
        function set(member, value) { verify(Fixtures.set(facade, member, value), member) }
        // The visible texts of an item tree, in tree order.
        function texts(item, out) {
            out = out || []
            if (!item || !item.visible || item.opacity === 0) return out
            if (item.text !== undefined && typeof item.text === "string" && item.text !== ""
                    && item.font !== undefined)
                out.push(item.text)
            for (let i = 0; i < item.children.length; ++i) texts(item.children[i], out)
            return out
        }

        // Switches -----------------------------------------------------------

        function test_switch_stores_each_change_once_data() {
            return [
                { tag: "visibility", name: "lanSwitch", member: "allow_lan_discovery", start: true,
                  said: "局域网设备发现已关闭。" },
                { tag: "enhanced", name: "enhancedSwitch", member: "enhanced_device_discovery", start: false,
                  said: "增强型设备发现已开启。" },
                { tag: "auto accept", name: "autoAcceptSwitch", member: "auto_accept_requests", start: false,
                  said: "自动接受已开启。" },
                { tag: "notifications", name: "notificationsSwitch", member: "notifications_enabled", start: false,
                  said: "传输完成通知已开启。" },
                { tag: "logs", name: "logsSwitch", member: "transfer_logs_enabled", start: false, said: "HINT" },
            ]
        }
        function test_switch_stores_each_change_once(data) {
            set("enhanced_discovery_switch_enabled", true)
            set("transfer_logs_baseline", true)
            set("device_name_hint", "HINT")
            open_page()
            compare(facade[data.member], data.start)
            const sw = child(data.name)
            verify(sw.visible)
            click(sw)
            compare(facade[data.member], !data.start)
            tryCompare(applySpy, "count", 1)
            compare(facade.device_name_hint, data.said)
            wait(50)
            compare(applySpy.count, 1)
            // A second click stores again; the knob glides to its side.
            click(sw)
            tryCompare(applySpy, "count", 2)
            compare(facade[data.member], data.start)
            tryCompare(findChild(sw, "knob"), "x", data.start ? 23 : 3)
        }

        function test_switch_changes_from_the_desktop() {
            open_page()
            // The values the page starts with are not reported.
            wait(30)
            compare(applySpy.count, 0)
            set("allow_lan_discovery", false)
            tryCompare(applySpy, "count", 1)
            compare(facade.device_name_hint, "局域网设备发现已关闭。")
            compare(child("lanSwitch").on, false)
            // Changed and changed back before the check: nothing to store.
            set("auto_accept_requests", true)
            set("auto_accept_requests", false)
            wait(50)
            compare(applySpy.count, 1)
        }

        // A running request locks the switch; so does a system where nothing
        // filters the discovery port, and then the hint and the row's own
        // line say so and the switch is drawn faded, so it does not look like
        // one the user can turn.
        function test_enhanced_switch_locks_data() {
            return [
                { tag: "request running", member: "firewall_request_pending",
                  hint: "开启增强型设备发现时检查防火墙规则；需要时请求管理员授权。",
                  line: "开启后可以提高局域网设备的成功率(需要管理员权限)", on: false, faded: false },
                { tag: "nothing filters the port", member: "enhanced_discovery_fixed",
                  hint: "此系统上没有任何防火墙阻止设备发现。",
                  line: "没有防火墙拦截局域网发现，无需管理员权限。", on: true, faded: true },
            ]
        }
        function test_enhanced_switch_locks(data) {
            set("enhanced_discovery_switch_enabled", true)
            set(data.member, true)
            set("enhanced_device_discovery", data.on)
            open_page()
            const sw = child("enhancedSwitch")
            verify(sw.locked || sw.disabled)
            compare(sw.tooltip, data.hint)
            compare(child("enhancedRow").description, data.line)
            const track = findChild(sw, "track")
            compare(track.color.a < 1, data.faded)
            click(sw)
            wait(30)
            compare(facade.enhanced_device_discovery, data.on)
            compare(applySpy.count, 0)
            compare(track.color.a < 1, data.faded)
        }

        function test_enhanced_row_waits_for_the_desktop() {
            open_page()
            const row = child("enhancedRow")
            compare(row.opacity, 0)
            verify(row.height > 0)
            click(child("enhancedSwitch"))
            compare(facade.enhanced_device_discovery, false)
            set("enhanced_discovery_switch_enabled", true)
            compare(row.opacity, 1)
        }

        // Device name --------------------------------------------------------

        function test_device_name_confirm_data() {
            return [
                { tag: "new name", typed: "Study PC", sent: "Study PC" },
                { tag: "spaces around", typed: "  Desk  ", sent: "  Desk  " },
                { tag: "other case", typed: "desk", sent: "desk" },
                { tag: "markup is a name", typed: "<b>Desk</b>", sent: "<b>Desk</b>" },
                { tag: "unchanged", typed: "Desk", sent: null },
                { tag: "only spaces", typed: "   ", sent: null, refused: true },
                { tag: "65 characters", typed: "x".repeat(65), sent: null, refused: true },
                { tag: "200 characters", typed: "名".repeat(200), sent: null, refused: true },
                { tag: "tab inside", typed: "De\tsk", sent: null, refused: true },
                { tag: "control character", typed: "Desk\u0007", sent: null, refused: true },
            ]
        }
        function test_device_name_confirm(data) {
            for (const how of ["return", "button", "accessibility"]) {
                set("local_device_name", "Desk")
                set("device_name_input", "Desk")
                set("device_name_valid", true)
                set("device_name_hint", "HINT")
                open_page()
                renameSpy.clear()
                const field = child("deviceNameField")
                field.forceActiveFocus()
                field.selectAll()
                // Typed as the user types: every edit is checked.
                keyClick(Qt.Key_Delete)
                if (/^[ -~]*$/.test(data.typed)) {
                    for (const c of data.typed) keyClick(c)
                } else {
                    field.insert(field.cursorPosition, data.typed)
                    field.textEdited()
                }
                compare(facade.device_name_input, data.typed, how)
                const button = child("confirmName")
                compare(button.active, data.sent !== null, how)
                if (how === "return") keyClick(Qt.Key_Return)
                else if (how === "button") click(button)
                else button.Accessible.pressAction()
                compare(renameSpy.count, data.sent === null ? 0 : 1, how)
                if (data.sent !== null) compare(renameSpy.signalArguments[0][0], data.sent, how)
                if (data.refused && how === "return")
                    compare(facade.device_name_hint, "设备名称需为 1 到 64 个字符，且不能包含控制字符。")
                page.destroy()
                page = null
                wait(0)
            }
        }

        function test_device_name_field_focus_and_clear() {
            set("local_device_name", "Desk")
            set("device_name_input", "Desk 2")
            set("device_name_valid", true)
            set("device_name_hint", "HINT")
            open_page()
            const clear = child("clearName")
            verify(!clear.visible)
            child("deviceNameField").forceActiveFocus()
            compare(facade.device_name_hint, "设备名称用于让其他设备识别这台设备。")
            verify(clear.visible)
            click(clear)
            compare(facade.device_name_input, "")
            compare(facade.device_name_valid, false)
            verify(!child("confirmName").active)
        }

        function test_half_typed_texts_survive_leaving_the_page() {
            set("local_device_name", "Desk")
            open_page()
            child("deviceNameField").forceActiveFocus()
            keyClick("X")
            child("relayField").forceActiveFocus()
            keyClick("h")
            page.destroy()
            wait(0)
            open_page()
            compare(child("deviceNameField").text, facade.device_name_input)
            verify(facade.device_name_input.endsWith("X"))
            compare(child("relayField").text, "h")
        }

        // Identity code and receive folder -----------------------------------

        function test_identity_button_follows_the_service() {
            set("identity_code", "K7Q2M4X9PA")
            open_page()
            const button = child("copyIdentity")
            compare(button.text, "启动中")
            verify(!button.enabled)
            click(button)
            compare(copySpy.count, 0)
            set("identity_online", true)
            compare(button.text, "复制身份码")
            click(button)
            compare(copySpy.count, 1)
            compare(copySpy.signalArguments[0][0], "K7Q2M4X9PA")
        }

        function test_folder_buttons_say_first_then_call() {
            set("receive_folder", "/home/someone/" + "很长的目录名/".repeat(30))
            open_page()
            verify(child("folderField").readOnly)
            click(child("browseFolder"))
            compare(chooseFolderSpy.count, 1)
            compare(facade.device_name_hint, "选择接收文件的保存目录。")
            click(child("openFolder"))
            compare(openFolderSpy.count, 1)
            compare(facade.device_name_hint, "在文件管理器中打开当前接收目录。")
        }

        // Theme, accent and language ----------------------------------------

        function test_theme_segments_data() {
            return [
                { tag: "light", key: "light", said: "使用浅色界面主题。" },
                { tag: "dark", key: "dark", said: "使用暗色界面主题。" },
                { tag: "system", key: "system", said: "界面主题跟随系统外观。" },
            ]
        }
        function test_theme_segments(data) {
            set("theme", "Light")
            open_page()
            for (const key of ["light", "dark", "system"]) verify(!child("segment_" + key).selected)
            // Choosing twice stores twice.
            for (let i = 1; i <= 2; ++i) {
                click(child("segment_" + data.key))
                compare(facade.theme, data.key)
                compare(facade.device_name_hint, data.said)
                compare(applySpy.count, i)
            }
            verify(child("segment_" + data.key).selected)
        }

        // Every accent, mustard included, is dark enough to carry white.
        function test_mustard_segment_label_is_white() {
            set("accent_theme", "mustard")
            set("theme", "dark")
            open_page()
            compare(String(findChild(child("segment_dark"), "label").color), "#ffffff")
            set("accent_theme", "blue")
            compare(String(findChild(child("segment_dark"), "label").color), "#ffffff")
        }

        function test_accent_names_data() {
            return [
                { tag: "teal", key: "teal", zh: "青色", en: "Teal" },
                { tag: "empty", key: "", zh: "青色", en: "Teal" },
                { tag: "capital", key: "Blue", zh: "青色", en: "Teal" },
                { tag: "blue", key: "blue", zh: "雾蓝", en: "Misty Blue" },
                { tag: "bean", key: "bean", zh: "豆沙粉", en: "Dusty Pink" },
            ]
        }
        function test_accent_names(data) {
            set("accent_theme", data.key)
            open_page()
            const caption = findChild(child("accentSelector"), "caption")
            compare(caption.text, data.zh)
            Fixtures.set_language("en")
            compare(caption.text, data.en)
        }

        function palette() { return page.accent_palette }

        function test_palette_keys_data() {
            return [
                { tag: "down from teal", start: "teal", keys: [Qt.Key_Down], end: "blue", stores: 1 },
                { tag: "five downs", start: "teal", keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Down, Qt.Key_Down,
                                                          Qt.Key_Down], end: "pine", stores: 5 },
                { tag: "down from bean wraps", start: "bean", keys: [Qt.Key_Down], end: "teal", stores: 1 },
                { tag: "up from teal wraps", start: "teal", keys: [Qt.Key_Up], end: "bean", stores: 1 },
                { tag: "unknown key stays", start: "Teal", keys: [Qt.Key_Down, Qt.Key_Up], end: "Teal", stores: 0 },
                { tag: "other keys ignored", start: "slate",
                  keys: [Qt.Key_Left, Qt.Key_Right, Qt.Key_Space, Qt.Key_Home, Qt.Key_End, Qt.Key_PageDown],
                  end: "slate", stores: 0 },
            ]
        }
        function test_palette_keys(data) {
            set("accent_theme", data.start)
            open_page()
            const selector = child("accentSelector")
            selector.forceActiveFocus()
            keyClick(Qt.Key_Down)
            verify(palette())
            tryCompare(palette(), "opened", true)
            verify(palette().key_scope.activeFocus)
            for (const key of data.keys) keyClick(key)
            compare(facade.accent_theme, data.end)
            compare(applySpy.count, data.stores)
            if (data.stores > 0) compare(facade.device_name_hint, "强调色已更新。")
            // The marks follow the accent; the list did not scroll.
            const current = findChild(palette().key_scope, "entry_" + data.end)
            if (current) {
                compare(current.background.border.width, 1)
                compare(findChild(current, "name").font.weight, Font.DemiBold)
            }
            compare(palette().list_view.contentItem.contentY, 0)
            // Escape only closes.
            keyClick(Qt.Key_Escape)
            compare(page.accent_palette, null)
            compare(facade.accent_theme, data.end)
        }

        function test_palette_return_closes_without_a_change() {
            set("accent_theme", "rose")
            open_page()
            const selector = child("accentSelector")
            selector.forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(palette())
            keyClick(Qt.Key_Return)
            compare(page.accent_palette, null)
            compare(applySpy.count, 0)
            // Up and Space do not open it.
            selector.forceActiveFocus()
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Space)
            compare(page.accent_palette, null)
        }

        function test_palette_click_picks_and_closes() {
            open_page()
            click(child("accentSelector"))
            const first = palette()
            verify(first)
            tryCompare(first, "opened", true)
            // Opening again leaves one palette.
            page.open_accent_palette()
            const second = palette()
            verify(second !== first)
            compare(first.opened, false)
            tryCompare(second, "opened", true)
            const entry = findChild(second.key_scope, "entry_rose")
            mouseClick(entry)
            compare(facade.accent_theme, "rose")
            compare(applySpy.count, 1)
            compare(page.accent_palette, null)
            // Picking the current accent again still stores it. Only the first
            // five entries show without scrolling.
            click(child("accentSelector"))
            mouseClick(findChild(palette().key_scope, "entry_rose"))
            compare(applySpy.count, 2)
        }

        function test_language_list_data() {
            return [
                { tag: "system", setting: "system", effective: "ja", lang: "zh-CN", shown: "跟随系统语言" },
                { tag: "zh", setting: "zh-CN", effective: "zh-CN", lang: "zh-CN", shown: "简体中文" },
                { tag: "german", setting: "de", effective: "de", lang: "de", shown: "Deutsch" },
                { tag: "english", setting: "en", effective: "en", lang: "en", shown: "English" },
                { tag: "korean english", setting: "en", effective: "en", lang: "ko", shown: "영어" },
                { tag: "unknown code", setting: "xx", effective: "", lang: "zh-CN", shown: "English" },
            ]
        }
        function test_language_list(data) {
            set("language_setting", data.setting)
            set("ui_language", data.effective)
            Fixtures.set_language(data.lang)
            open_page()
            const list = findChild(page, "languageSelector")
            compare(list.displayText, data.shown)
            // Picking an entry passes its code, whatever the entry reads.
            list.activated(7)
            compare(languageSpy.count, 1)
            compare(languageSpy.signalArguments[0][0], "de")
            list.activated(2)
            compare(languageSpy.signalArguments[1][0], "en")
        }

        // Each language is named in its own words, whatever the page's
        // language; the teal accent has its own name in German.
        function test_names_in_each_language_data() {
            return [
                { tag: "en", lang: "en", teal: "Teal" },
                { tag: "de", lang: "de", teal: "Blaugrün" },
                { tag: "ja", lang: "ja", teal: "ティール" },
                { tag: "zh-CN", lang: "zh-CN", teal: "青色" },
            ]
        }
        function test_names_in_each_language(data) {
            Fixtures.set_language(data.lang)
            open_page()
            const list = findChild(page, "languageSelector")
            compare(list.model.slice(3), ["Français", "Italiano", "日本語", "Español", "Deutsch", "한국어"])
            compare(list.model[1], "简体中文")
            click(child("accentSelector"))
            tryVerify(() => palette() !== null)
            compare(findChild(palette().key_scope, "entry_teal").accent_name, data.teal)
        }

        // Advanced card ------------------------------------------------------

        function test_relay_list_add_and_remove() {
            Fixtures.set_rows(facade, "custom_relays", [
                { url: "https://relay-one.example.org/" },
                { url: "https://" + "very-long-relay-host.".repeat(20) + "example.org/" },
                { url: "http://relay-three.example.org:8080/" },
            ])
            open_page()
            const longUrl = findChild(child("relayRow_1"), "relayUrl")
            compare(longUrl.elide, Text.ElideRight)
            verify(longUrl.truncated)
            click(findChild(child("relayRow_1"), "removeRelay"))
            compare(removeRelaySpy.count, 1)
            compare(removeRelaySpy.signalArguments[0][0], 1)
            Fixtures.set_rows(facade, "custom_relays", [
                { url: "https://relay-one.example.org/" },
                { url: "http://relay-three.example.org:8080/" },
            ])
            verify(!child("relayRow_2"))
            compare(findChild(child("relayRow_1"), "relayUrl").text, "http://relay-three.example.org:8080/")
            findChild(child("relayRow_0"), "removeRelay").Accessible.pressAction()
            compare(removeRelaySpy.signalArguments[1][0], 0)
            // Add passes the typed text unchanged, an empty one too.
            click(child("addRelay"))
            compare(addRelaySpy.signalArguments[0][0], "")
            child("relayField").forceActiveFocus()
            for (const c of " https://r.example") keyClick(c)
            click(child("addRelay"))
            compare(addRelaySpy.signalArguments[1][0], " https://r.example")
            Fixtures.set_rows(facade, "custom_relays", [])
            verify(!child("relayRow_0"))
        }

        function test_advanced_rows_follow_their_flags() {
            open_page()
            verify(!child("closeActionSetting").visible)
            verify(!child("closeActionDivider").visible)
            verify(!child("transferLogsSetting").visible)
            set("tray_supported", true)
            verify(child("closeActionSetting").visible)
            verify(child("closeActionDivider").visible)
            // Five title clicks reveal the log switch; further clicks change nothing.
            for (let i = 0; i < 4; ++i) mouseClick(child("titleBox"))
            compare(facade.settings_view_state, 4)
            verify(!child("transferLogsSetting").visible)
            mouseClick(child("titleBox"))
            verify(facade.diagnostics_unlocked)
            verify(child("transferLogsSetting").visible)
            verify(child("logsDivider").visible)
            mouseClick(child("titleBox"))
            compare(facade.settings_view_state, 5)
            // The log switch has no hint: resting on it opens no empty box.
            const hint = findChild(child("logsSwitch"), "hint")
            hint.delay = 0
            mouseMove(child("logsSwitch"), 20, 10)
            wait(50)
            compare(hint.popup, null)
        }

        // Every entry of the drop-downs is readable, the current one too,
        // in both themes.
        function test_drop_down_entries_are_readable_data() {
            return [ { tag: "language, light", name: "languageSelector", dark: false },
                     { tag: "language, dark", name: "languageSelector", dark: true },
                     { tag: "close action, light", name: "closeActionChoice", dark: false } ]
        }
        function test_drop_down_entries_are_readable(data) {
            Theme.dark = data.dark
            set("tray_supported", true)
            open_page()
            const box = child(data.name)
            box.popup.open()
            tryVerify(() => box.popup.opened)
            const list = box.popup.contentItem
            tryVerify(() => list.itemAtIndex(box.currentIndex) !== null)
            for (let i = 0; i < list.count; ++i) {
                const entry = list.itemAtIndex(i)
                if (entry === null) continue
                verify(Qt.colorEqual(entry.contentItem.color, Theme.textPrimary), i)
            }
            box.popup.close()
        }

        // The language and close-action drop-downs are drawn as the accent
        // selector beside them, box and list, in both themes: fill, border,
        // corners, a single down chevron in the selector's tint, and the
        // list in the palette's frame and entries.
        function test_drop_downs_look_like_the_accent_selector_data() {
            const out = []
            for (const dark of [false, true]) {
                for (const name of ["languageSelector", "closeActionChoice"])
                    out.push({ tag: name + (dark ? ", dark" : ", light"), name: name, dark: dark })
            }
            return out
        }
        function test_drop_downs_look_like_the_accent_selector(data) {
            Theme.dark = data.dark
            set("tray_supported", true)
            open_page()
            const accent = child("accentSelector")
            const accentBox = findChild(accent, "box")
            const box = child(data.name)
            verify(box.background.border, "a bordered box")
            compare(String(box.background.color), String(accentBox.color))
            compare(String(box.background.border.color), String(accentBox.border.color))
            compare(box.background.border.width, accentBox.border.width)
            compare(box.background.radius, accentBox.radius)
            compare([box.width, box.height], [accent.width, accent.height])
            const chevron = findChild(accent, "chevron")
            compare(String(box.indicator.source), String(chevron.source))
            compare([box.indicator.x, box.indicator.y, box.indicator.width],
                    [chevron.x, chevron.y, chevron.width])
            compare(box.contentItem.x, findChild(accent, "caption").x)

            // The lists: the palette's frame, 2 px over the box's foot, and
            // its entries' height, corners and current-entry tint.
            click(accent)
            tryVerify(() => page.accent_palette !== null && page.accent_palette.opened)
            const palette = page.accent_palette
            const paletteAt = palette.contentItem.mapToItem(accent, 0, 0)
            const current = findChild(palette.contentItem, "entry_" + facade.accent_theme)
            const paletteEntry = [current.height, current.radius, String(current.fill)]
            page.close_accent_palette()
            scroll_to(box)
            box.popup.open()
            tryVerify(() => box.popup.opened)
            const listAt = box.popup.background.mapToItem(box, 0, 0)
            compare([listAt.x, listAt.y, box.popup.width], [paletteAt.x, paletteAt.y, palette.width])
            const frame = box.popup.background.children[1]
            compare(String(frame.color), String(Theme.surface))
            compare(String(frame.border.color), String(Theme.rule))
            compare(frame.radius, Theme.radiusControl)
            const list = box.popup.contentItem
            tryVerify(() => list.itemAtIndex(box.currentIndex) !== null)
            const entry = list.itemAtIndex(box.currentIndex)
            compare([entry.height, entry.background.radius, String(entry.background.color)], paletteEntry)
            box.popup.close()
        }

        // The About card's texts start where every other card's title does,
        // and its update row ends where the other cards' controls end.
        function test_about_card_lines_up_with_the_other_cards() {
            set("settings_row_enabled", true)
            set("tray_supported", true)
            open_page()
            const column = page.content_column
            const left = it => it.mapToItem(column, 0, 0).x
            const right = it => it.mapToItem(column, 0, 0).x + it.width
            const titles = ["deviceCard", "receiveCard"].map(name => left(findChild(child(name), "cardTitle")))
            compare(left(child("aboutTitle")), titles[0])
            compare(left(child("aboutTitle")), titles[1])
            compare(right(child("updateCheckRow")), right(child("closeActionChoice")))
        }

        function test_close_action_choice() {
            set("tray_supported", true)
            set("close_action", "Tray")
            open_page()
            const choice = child("closeActionChoice")
            compare(choice.currentIndex, 0)
            choice.activated(1)
            compare(facade.close_action, "tray")
            compare(closeActionSpy.signalArguments[0][0], "tray")
            compare(choice.currentIndex, 1)
            choice.activated(0)
            compare(facade.close_action, "exit")
            compare(closeActionSpy.count, 2)
            set("close_action", "tray")
            compare(choice.currentIndex, 1)
        }

        // The fixed-width controls say their words whole in every language:
        // both close-action choices, in the box and in its list, and the
        // update button in each of its states.
        function test_fixed_width_controls_show_whole_words_data() {
            return ["zh-CN", "en", "de", "es", "fr", "it", "ja", "ko"].map((l) => ({ tag: l, lang: l }))
        }
        function test_fixed_width_controls_show_whole_words(data) {
            Fixtures.set_language(data.lang)
            set("tray_supported", true)
            set("settings_row_enabled", true)
            open_page()
            const update = findChild(child("updateCheckRow"), "label")
            for (const state of [[false, false], [true, false], [false, true]]) {
                set("update_checking", state[0])
                set("update_available", state[1])
                verify(!update.truncated, update.text)
            }
            const choice = child("closeActionChoice")
            for (const value of ["exit", "tray"]) {
                set("close_action", value)
                const caption = choice.contentItem
                verify(!caption.truncated, caption.text)
                verify(caption.contentWidth <= caption.width, caption.text)
            }
            choice.popup.open()
            tryVerify(() => choice.popup.opened)
            const list = choice.popup.contentItem
            tryVerify(() => list.itemAtIndex(1) !== null)
            for (let i = 0; i < 2; ++i) {
                const label = list.itemAtIndex(i).contentItem
                verify(!label.truncated, label.text)
            }
            choice.popup.close()
        }

        // About card and update row -----------------------------------------

        function test_update_row_states_data() {
            return [
                { tag: "idle", checking: false, available: false, downloading: false,
                  label: "检查更新", opacity: 1, clickable: true, hint: "检查是否有可用更新。" },
                { tag: "checking", checking: true, available: false, downloading: false,
                  label: "正在检查更新…", opacity: 0.72, clickable: false, hint: "检查是否有可用更新。" },
                { tag: "found", checking: false, available: true, downloading: false,
                  label: "立即更新", opacity: 1, clickable: true, hint: "查看并安装可用更新。" },
                { tag: "checking with found", checking: true, available: true, downloading: false,
                  label: "正在检查更新…", opacity: 0.72, clickable: false, hint: "查看并安装可用更新。" },
                { tag: "downloading", checking: false, available: true, downloading: true,
                  label: "立即更新", opacity: 1, clickable: false, hint: "查看并安装可用更新。" },
            ]
        }
        function test_update_row_states(data) {
            set("settings_row_enabled", true)
            set("update_checking", data.checking)
            set("update_available", data.available)
            set("update_downloading", data.downloading)
            open_page()
            const row = child("updateCheckRow")
            verify(row.visible)
            compare(findChild(row, "label").text, data.label)
            compare(row.opacity, data.opacity)
            compare(findChild(row, "touch").enabled, data.clickable)
            compare(findChild(row, "body").border.color, data.available ? Theme.accent : Theme.rule)
            click(row)
            compare(updateSpy.count, data.clickable && !data.available ? 1 : 0)
            compare(facade.update_dialog_visible, data.clickable && data.available)
            compare(facade.about_dialog_visible, false)
            // The accessibility action runs the click steps in every state.
            set("update_dialog_visible", false)
            updateSpy.clear()
            row.Accessible.pressAction()
            compare(updateSpy.count, data.available ? 0 : 1)
            compare(facade.update_dialog_visible, data.available)
        }

        function test_about_card() {
            set("app_version", "1.0.4")
            open_page()
            const card = child("aboutCard")
            const touch = child("aboutTouch")
            compare(card.height, 92)
            compare(touch.width, card.width)
            verify(!child("updateCheckRow").visible)
            verify(!child("updateStatus").visible)
            compare(child("versionLine").text, "版本 1.0.4 · Korva Labs")
            set("settings_row_enabled", true)
            compare(touch.width, card.width - 160)
            set("update_status_text", " ")
            verify(child("updateStatus").visible)
            set("update_status_text", "")
            verify(!child("updateStatus").visible)
            click(touch)
            verify(facade.about_dialog_visible)
            Fixtures.set_language("ja")
            compare(child("versionLine").text, "バージョン 1.0.4 · Korva Labs")
            compare(child("aboutTitle").text, "KorvaLine について")
        }

        // Keyboard focus ----------------------------------------------------

        // Tab walks the page's controls; each one it reaches is scrolled
        // into the page's view, above the fold or below it, with its ring.
        function test_tab_brings_the_focused_control_into_view() {
            set("tray_supported", true)
            open_page()
            const view = page.contentItem
            verify(view.contentHeight > page.height)
            const wanted = ["accentSelector", "languageSelector", "closeActionChoice", "relayField",
                            "addRelay", "aboutTouch"]
            const owner = (focused) => {
                for (let p = focused; p; p = p.parent)
                    for (const n of wanted) if (child(n) === p) return n
                return ""
            }
            const reached = []
            child("deviceNameField").forceActiveFocus()
            for (let i = 0; i < 40 && reached.length < wanted.length; ++i) {
                keyClick(Qt.Key_Tab)
                const name = owner(board.Window.window.activeFocusItem)
                if (name === "" || reached.indexOf(name) >= 0) continue
                reached.push(name)
                const c = child(name)
                const r = c.mapToItem(page, 0, 0, c.width, c.height)
                verify(r.y >= 0 && r.y + r.height <= page.height,
                       name + " at " + r.y + ".." + (r.y + r.height) + " of " + page.height)
                // Its focus ring shows whole: the page clips what lies outside its view.
                const ring = findChild(c, "focusRing")
                if (!ring || !ring.visible) continue
                const g = ring.mapToItem(page, 0, 0, ring.width, ring.height)
                verify(g.x >= 0 && g.x + g.width <= view.width && g.y >= 0 && g.y + g.height <= page.height,
                       name + " ring at " + g.x + "," + g.y + " " + g.width + "x" + g.height)
            }
            compare(reached, wanted)
        }

        // The focus ring of a filled button stands apart from its fill.
        function test_focus_ring_clears_a_filled_button() {
            open_page()
            const add = child("addRelay")
            child("relayField").forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(add.visualFocus)
            const ring = findChild(add, "focusRing")
            verify(ring.visible)
            // A 2 px gap between the accent fill and the ring in the accent.
            compare(ring.x, -4)
            compare(ring.width, add.width + 8)
            compare(String(ring.border.color), String(Theme.accent))
        }

        // The whole window ---------------------------------------------------

        function test_language_theme_and_accent_change_the_whole_window() {
            set("current_page", "settings")
            set("theme", "light")
            const shell = createTemporaryObject(shellComponent, board, { facade: facade })
            verify(shell)
            page = findChild(shell, "settingsPage")
            verify(page)
            const before = texts(shell)
            Fixtures.set_language("en")
            const after = texts(shell)
            compare(after.length, before.length)
            verify(after.indexOf("Settings") >= 0)
            verify(after.indexOf("Advanced settings") >= 0)
            verify(after.indexOf("Let nearby people find me") >= 0)
            // Navigation and page changed in the same step.
            verify(before.indexOf("设置") >= 0 && after.indexOf("设置") < 0)

            click(child("segment_dark"))
            verify(Theme.dark)
            verify(facade.dark_mode)
            compare(String(findChild(child("deviceCard"), "cardTitle").color), "#e5edf0")
            compare(String(findChild(shell, "pageHost").color), String(Theme.settingsBackground))

            click(child("accentSelector"))
            mouseClick(findChild(page.accent_palette.key_scope, "entry_blue"))
            compare(String(facade.accent), "#486ba0")
            // The add button glides to the new accent.
            tryVerify(() => String(child("addRelay").color) === "#486ba0")
            compare(String(findChild(child("segment_dark"), "label").color), "#ffffff")
            compare(applySpy.count, 2)
        }
    }
}
