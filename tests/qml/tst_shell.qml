import QtQuick
import QtTest
import KorvaLine.Ui

// The main window shell against a facade the test fills.
Item {
    id: board
    width: 1160
    height: 790

    TextInput {
        id: editor
        width: 10
        height: 10
    }

    Component {
        id: shellComponent
        MainShell {
            width: board.width
            height: board.height
        }
    }

    SignalSpy { id: navigateSpy; signalName: "navigate" }
    SignalSpy { id: tasksSpy; signalName: "open_transfer_tasks" }
    SignalSpy { id: textSpy; signalName: "send_text_changed" }

    TestCase {
        id: test
        name: "Shell"
        when: windowShown

        property var facade
        property var shell
        readonly property var keys: ["send", "receive", "history", "help", "settings"]

        function init() {
            Fixtures.set_language("zh-CN")
            facade = Fixtures.main_window()
            shell = createTemporaryObject(shellComponent, board, { facade: facade })
            verify(shell)
            for (const spy of [navigateSpy, tasksSpy, textSpy]) {
                spy.target = facade
                spy.clear()
            }
            mouseMove(board, 1100, 20)
        }

        function entry(key) { return findChild(shell, "nav_" + key) }
        function set(member, value) { verify(Fixtures.set(facade, member, value), member) }
        function selectedKeys() { return keys.filter(k => entry(k).selected) }

        function test_selection_follows_current_page_data() {
            return [
                { tag: "default", page: null, selected: ["send"] },
                { tag: "settings", page: "settings", selected: ["settings"] },
                { tag: "help", page: "help", selected: ["help"] },
                { tag: "capital", page: "Send", selected: [] },
                { tag: "empty", page: "", selected: [] },
            ]
        }
        function test_selection_follows_current_page(data) {
            if (data.page !== null) set("current_page", data.page)
            compare(selectedKeys(), data.selected)
        }

        function test_click_asks_and_waits_for_the_desktop() {
            const history = entry("history")
            mouseClick(history)
            compare(navigateSpy.count, 1)
            compare(navigateSpy.signalArguments[0][0], "history")
            // The desktop has not answered: the send entry stays selected.
            compare(selectedKeys(), ["send"])
            verify(history.hovered)
            compare(findChild(history, "background").color, Theme.navHover)
            mouseClick(entry("send"))
            compare(navigateSpy.signalArguments[1][0], "send")
            set("current_page", "history")
            compare(selectedKeys(), ["history"])
        }

        function test_settings_click_restores_the_hint_first() {
            facade.device_name_hint = "设备名称已更新。"
            let hintAtNavigate = ""
            const seen = () => { hintAtNavigate = facade.device_name_hint }
            facade.navigate.connect(seen)
            mouseClick(entry("settings"))
            facade.navigate.disconnect(seen)
            compare(hintAtNavigate, "设备名称用于让其他设备识别这台设备。")
            compare(navigateSpy.signalArguments[0][0], "settings")
        }

        function test_entries_take_no_keyboard_focus() {
            editor.forceActiveFocus()
            for (const k of keys) {
                mouseClick(entry(k))
                verify(editor.activeFocus, k)
                verify(!entry(k).activeFocus, k)
            }
            keyClick(Qt.Key_Tab)
            for (const k of keys) verify(!entry(k).activeFocus, k)
            compare(navigateSpy.count, 5)
        }

        // The version line's focus ring goes round its words, clear of them,
        // and stays inside the rail.
        function test_version_focus_ring_inside_the_rail_data() {
            return ["zh-CN", "en", "de", "ja"].map((l) => ({ tag: l, lang: l }))
        }
        function test_version_focus_ring_inside_the_rail(data) {
            Fixtures.set_language(data.lang)
            set("app_version", "1.0.4")
            const version = findChild(shell, "versionLine")
            const rail = version.parent
            version.forceActiveFocus(Qt.TabFocusReason)
            verify(version.visualFocus)
            const ring = findChild(version, "focusRing")
            verify(ring.visible)
            const r = ring.mapToItem(rail, 0, 0, ring.width, ring.height)
            const words = version.contentItem.mapToItem(rail, 0, 0, version.contentItem.implicitWidth,
                                                        version.contentItem.height)
            verify(r.x >= 0 && r.x + r.width <= rail.width - 1, data.tag + ": " + r.x + "+" + r.width)
            verify(r.x + ring.border.width < words.x && r.x + r.width - ring.border.width > words.x + words.width,
                   data.tag + ": ring across the text sideways")
            verify(r.y + ring.border.width < words.y && r.y + r.height - ring.border.width > words.y + words.height,
                   data.tag + ": ring across the text")
            Fixtures.set_language("zh-CN")
        }

        // Every word of the rail shows whole in every language: captions,
        // selected ones too, clear of the badge cell; the slogan inside the
        // rail and below the entries, whatever its length.
        function test_rail_words_show_whole_data() {
            const out = []
            for (const l of ["zh-CN", "en", "de", "es", "fr", "it", "ja", "ko"]) {
                out.push({ tag: l, lang: l, height: 790 })
                out.push({ tag: l + ", lowest window", lang: l, height: 440 })
            }
            return out
        }
        function test_rail_words_show_whole(data) {
            Fixtures.set_language(data.lang)
            board.height = data.height
            set("send_badge_count", 12)
            set("receive_badge_count", 3)
            const rail = findChild(shell, "navRail")
            for (const k of keys) {
                set("current_page", k)  // the bolder weight
                const caption = findChild(entry(k), "caption")
                const cell = findChild(entry(k), "badgeCell")
                const end = entry(k).has_badge_cell ? cell.x - 4 : entry(k).width
                verify(caption.x + caption.implicitWidth <= end, k + ": " + caption.text)
            }
            const slogan = findChild(rail, "slogan")
            verify(!slogan.truncated, slogan.text)
            verify(slogan.contentWidth <= slogan.width, slogan.text)
            verify(slogan.x + slogan.width <= rail.width, slogan.text)
            const last = entry("settings")
            verify(slogan.y >= last.y + last.height, slogan.text)
            const version = findChild(rail, "versionLine")
            verify(slogan.y + slogan.height <= version.y, slogan.text)
            board.height = 790
        }

        function test_badges_data() {
            return [
                { tag: "zero", count: 0, shown: false },
                { tag: "negative", count: -3, shown: false },
                { tag: "one", count: 1, shown: true, text: "1" },
                { tag: "99", count: 99, shown: true, text: "99" },
                { tag: "more", count: 2147483647, shown: true, text: "2147483647" },
            ]
        }
        function test_badges(data) {
            set("send_badge_count", data.count)
            const cell = findChild(entry("send"), "badgeCell")
            compare(cell.item !== null, data.shown)
            compare(findChild(entry("receive"), "badgeCell").item, null)
            if (!data.shown) return
            const text = findChild(cell.item, "badgeText")
            compare(text.text, data.text)
            // Centred on the 20 px disc, spilling out evenly when wider.
            fuzzyCompare(text.x + text.width / 2, 10, 0.01)
            compare(cell.x, 136)
        }

        function test_badge_lives_with_its_count() {
            set("receive_badge_count", 3)
            const cell = findChild(entry("receive"), "badgeCell")
            const first = cell.item
            verify(first)
            set("receive_badge_count", 4)
            verify(cell.item === first)
            compare(findChild(first, "badgeText").text, "4")
            set("receive_badge_count", 0)
            compare(cell.item, null)
            compare(findChild(entry("send"), "badgeCell").item, null)
            // Entries without a badge cell ignore counts.
            compare(findChild(entry("history"), "badgeCell").item, null)
        }

        function test_status_bar_texts_data() {
            return [
                { tag: "send", page: "send", summary: "SEND", target: "Desk" },
                { tag: "send without target", page: "send", summary: "SEND", target: "请选择设备", noTarget: true },
                { tag: "receive", page: "receive", summary: "RECV", target: "" },
                { tag: "history", page: "history", summary: "HIST", target: "" },
                { tag: "help", page: "help", summary: "远程常用设备可免去重复输入临时配对码。", target: "" },
                { tag: "settings", page: "settings", summary: "HINT", target: "" },
                { tag: "unknown", page: "Send", summary: "HINT", target: "" },
            ]
        }
        function test_status_bar_texts(data) {
            set("send_summary", "SEND")
            set("receive_summary", "RECV")
            set("history_summary", "HIST")
            set("device_name_hint", "HINT")
            if (!data.noTarget) set("selected_target_name", "Desk")
            set("current_page", data.page)
            const bar = findChild(shell, "statusBar")
            compare(findChild(bar, "summaryText").text, data.summary)
            compare(findChild(bar, "targetText").text, data.target)
            compare(facade.send_page_weight, data.page === "send" ? 1.0 : 0.0)
            compare(bar.color, data.page === "settings" ? Qt.rgba(0, 0, 0, 0) : Theme.windowBackground)
        }

        function test_status_message_follows_the_desktop() {
            const status = findChild(shell, "statusText")
            compare(status.text, "就绪")
            set("status_line_text", "正在刷新附近设备…")
            compare(status.text, "正在刷新附近设备…")
            set("status_line_text", "就绪")
            compare(status.text, "就绪")
        }

        function test_long_texts_are_elided_not_stretching_data() {
            const longText = "名".repeat(250) + "<b>x</b>&amp;".repeat(25)
            return [
                { tag: "wide", width: 1160, text: longText },
                { tag: "narrowest", width: 720, text: longText },
                { tag: "rtl", width: 720, text: "جهاز المكتب ".repeat(40) },
            ]
        }
        function test_long_texts_are_elided_not_stretching(data) {
            board.width = data.width
            set("selected_target_name", data.text)
            set("status_line_text", data.text)
            set("send_summary", data.text)
            const bar = findChild(shell, "statusBar")
            const summary = findChild(bar, "summaryText")
            const target = findChild(bar, "targetText")
            const status = findChild(bar, "statusText")
            const box = findChild(bar, "taskButtonBox")
            compare(bar.width, data.width - 172 - 36)
            compare(box.width, 108)
            verify(status.width >= 96)
            verify(status.truncated)
            verify(summary.width >= 0 && target.width >= 0)
            // Everything stays inside the bar, in order.
            verify(status.x + status.width <= bar.width + 0.5, status.x + status.width)
            verify(box.x >= target.x + target.width)
            compare(status.textFormat, Text.PlainText)
            compare(findChild(shell, "navRail").width, 172)
            board.width = 1160
        }

        function test_task_button() {
            const caption = findChild(shell, "taskCaption")
            compare(caption.text, "无任务")
            compare(facade.task_count_label, "无任务")
            set("task_count", -1)
            compare(caption.text, "无任务")
            set("task_count", 1)
            compare(caption.text, "1 个任务")
            set("task_count", 12)
            compare(facade.task_count_label, "12 个任务")
            mouseClick(findChild(shell, "taskPointer"))
            compare(tasksSpy.count, 1)
            const button = findChild(shell, "taskButton")
            const p = button.mapToItem(null, 0, 0)
            compare(facade.task_button_position, Qt.point(p.x, p.y))
            compare(facade.tasks_window_anchor_x, p.x + 54)
            compare(facade.tasks_window_anchor_y, p.y + 16)
            board.width = 800
            const q = button.mapToItem(null, 0, 0)
            compare(facade.tasks_window_anchor_x, q.x + 54)
            compare(facade.page_column_width, 800 - 172)
            board.width = 1160
        }

        function test_page_host_shows_current_page() {
            const probe = Qt.resolvedUrl("ProbePage.qml")
            shell.screen_urls = { "send": probe, "send_bar": probe, "receive": probe,
                                  "history": probe, "help": probe, "settings": probe }
            const slot = k => findChild(shell, "page_" + k)
            const present = () => ["send", "send_bar", "receive", "history", "help", "settings"]
                                  .filter(k => slot(k).item !== null)
            compare(present(), ["send", "send_bar"])
            compare(slot("send").item.facade, facade)
            compare(slot("send").y, 16)
            compare(slot("send_bar").y, 16 + slot("send").height + 8)
            compare(slot("send_bar").height, 56)
            set("current_page", "receive")
            compare(present(), ["receive"])
            compare(slot("receive").height, board.height - 16 - 42 - 8)
            const first = slot("receive").item
            set("current_page", "Send")
            compare(present(), [])
            // The status bar stays at the foot either way.
            compare(findChild(shell, "statusBar").y, board.height - 42)
            set("current_page", "receive")
            verify(slot("receive").item !== first)
        }

        // Every page's title starts at the same place and sits on the same
        // line, so switching pages does not shift it.
        function test_page_titles_line_up() {
            const places = {}
            for (const key of ["receive", "history", "help", "settings"]) {
                set("current_page", key)
                const slot = findChild(shell, "page_" + key)
                tryVerify(() => slot.item !== null)
                const title = findChild(slot.item, "pageTitle")
                verify(title, key)
                const at = title.mapToItem(shell, 0, title.baselineOffset)
                places[key] = [Math.round(at.x), Math.round(at.y)]
            }
            for (const key of ["history", "help", "settings"]) compare(places[key], places.receive, key)
        }

        // A favourite's menu that a language makes wider than its card opens
        // leftwards only as far as the pages' edge, never over the
        // navigation; where it fits it ends at the card's right edge.
        function test_device_menu_stays_off_the_navigation_data() {
            return ["zh-CN", "en", "de", "ja", "fr", "es", "it", "ko"].map(l => ({ tag: l, lang: l }))
        }
        function test_device_menu_stays_off_the_navigation(data) {
            Fixtures.set_language(data.lang)
            const row = { "target_key": "f1", "display_name": "Desk", "platform": "linux",
                          "state_text": "", "subtitle": "", "favorite": true, "online": true,
                          "available": true, "selected": false, "has_pairing_job": false,
                          "pairing_pending": false, "identity_changed": false, "remote": false }
            verify(Fixtures.set_rows(facade, "favorite_devices", [row]))
            set("current_page", "send")
            const slot = findChild(shell, "page_send")
            tryVerify(() => slot.item !== null && findChild(slot.item, "device_card_0") !== null)
            const card = findChild(slot.item, "device_card_0")
            const menu = card.actions_menu
            menu.open_menu()
            verify(menu.opened)
            const left = menu.contentItem.mapToItem(shell, 0, 0).x
            const pages = findChild(shell, "pageHost").mapToItem(shell, 0, 0).x
            verify(left >= pages, left + " < " + pages)
            const right = menu.contentItem.mapToItem(card, 0, 0).x + menu.width
            if (left > pages) compare(right, card.width)
            menu.close()
            Fixtures.set_language("zh-CN")
        }

        function test_dialog_layer_blocks_the_window() {
            const backdrop = findChild(shell, "modalBackdrop")
            const flags = ["confirm_favorite_dialog_visible", "history_delete_dialog_visible",
                           "identity_cleared_dialog_visible", "send_code_dialog_visible",
                           "receive_code_dialog_visible", "add_remote_device_dialog_visible",
                           "rename_dialog_visible"]
            compare(backdrop.item, null)
            set("rename_dialog_visible", true)
            verify(backdrop.item)
            mouseClick(entry("history"))
            mouseClick(findChild(shell, "taskPointer"))
            compare(navigateSpy.count, 0)
            compare(tasksSpy.count, 0)
            set("image_preview_visible", true)
            verify(backdrop.item)
            set("rename_dialog_visible", false)
            // The image preview alone does not block.
            compare(backdrop.item, null)
            for (const f of flags) {
                set(f, true)
                verify(backdrop.item, f)
            }
            for (const f of flags) {
                verify(backdrop.item, f)
                set(f, false)
            }
            compare(backdrop.item, null)
            // The preview takes presses beside its panel (and closes).
            set("image_preview_visible", false)
            mouseClick(entry("history"))
            compare(navigateSpy.count, 1)
        }

        function test_dialogs_open_by_their_flags_and_texts() {
            const probe = Qt.resolvedUrl("ProbePage.qml")
            shell.dialog_urls = { "notice": probe, "about": probe }
            const notice = findChild(shell, "notice")
            compare(notice.item, null)
            set("notice_text", " ")
            verify(notice.item)
            set("notice_text", "")
            compare(notice.item, null)
            mouseClick(findChild(shell, "versionPointer"))
            verify(facade.about_dialog_visible)
            verify(findChild(shell, "about").item)
        }

        function test_theme_and_accents_data() {
            return [
                { tag: "light teal", theme: "light", accent: "teal", dark: false,
                  colours: ["#0f766e", "#0b5e55", "#7fc4bb", "#f0faf8"] },
                { tag: "dark teal", theme: "dark", accent: "teal", dark: true,
                  colours: ["#0f766e", "#0b5e55", "#4e9a91", "#193a37"] },
                { tag: "Dark is not dark", theme: "Dark", accent: "blue", dark: false,
                  colours: ["#486ba0", "#3b5b8a", "#9fb3d0", "#eef3f8"] },
                { tag: "unknown accent", theme: "light", accent: "red", dark: false,
                  colours: ["#0f766e", "#0b5e55", "#7fc4bb", "#f0faf8"] },
                { tag: "empty accent dark", theme: "dark", accent: "", dark: true,
                  colours: ["#0f766e", "#0b5e55", "#4e9a91", "#193a37"] },
                { tag: "mustard dark", theme: "dark", accent: "mustard", dark: true,
                  colours: ["#806622", "#6e581d", "#c6aa53", "#3c341f"] },
                { tag: "orange", theme: "light", accent: "orange", dark: false,
                  colours: ["#ac4d1e", "#9c431b", "#d99271", "#f8efea"] },
                { tag: "purple dark", theme: "dark", accent: "purple", dark: true,
                  colours: ["#6b5b95", "#584b7d", "#9f8bcb", "#332a45"] },
            ]
        }
        function test_theme_and_accents(data) {
            set("theme", data.theme)
            facade.accent_theme = data.accent
            compare(facade.dark_mode, data.dark)
            compare([String(facade.accent), String(facade.accent_strong),
                     String(facade.accent_light), String(facade.accent_soft)], data.colours)
            compare(String(facade.surface), data.dark ? "#202d35" : "#ffffff")
            compare(String(Theme.windowBackground), data.dark ? "#182229" : "#ffffff")
            compare(String(Theme.accentText), "#ffffff")
            // The brand's second word is grey with the teal key (light on the
            // dark rail), else the accent as text (its legible shade when dark).
            const second = findChild(shell, "brandSecond")
            const teal = data.dark ? "#e5edf0" : "#343a47"
            compare(String(second.color), data.accent === "teal" ? teal
                    : String(Theme.accentInkOf(data.accent, data.dark)).toLowerCase())
            // The selected entry's icon takes the accent (its legible shade
            // when dark), the others the grey.
            compare(String(entry("send").icon_color), String(Theme.accentInkOf(data.accent, data.dark)).toLowerCase())
            compare(String(entry("help").icon_color), data.dark ? "#a0b0b7" : "#6b7280")
        }

        function test_every_accent_key() {
            const expected = { orange: "#ac4d1e", rose: "#9e4a68", teal: "#0f766e", pine: "#457453",
                               mustard: "#806622", coffee: "#80635a", slate: "#5d6b81", bean: "#995470",
                               purple: "#6b5b95", blue: "#486ba0" }
            compare(Theme.accentKeys.length, 10)
            for (const k of Theme.accentKeys) {
                facade.accent_theme = k
                compare(String(facade.accent), expected[k], k)
            }
        }

        function test_clocks_data() {
            return [
                { tag: "idle", busy: false, blink: false },
                { tag: "busy", busy: true, blink: false },
                { tag: "blink only", busy: false, blink: true },
            ]
        }
        function test_clocks(data) {
            shell.spinner_interval = 8
            shell.dots_interval = 18
            shell.blink_interval = 70
            // Every value each clock writes, in order.
            const angles = [], dots = [], blinks = []
            const onAngle = () => angles.push(facade.spinner_angle)
            const onDots = () => dots.push(facade.dots_phase)
            const onBlink = () => blinks.push(facade.blink_on)
            facade.spinner_angleChanged.connect(onAngle)
            facade.dots_phaseChanged.connect(onDots)
            facade.blink_onChanged.connect(onBlink)
            set("blink_requested", data.blink)
            set("busy", data.busy)
            // Wait for the ticks each case needs, not for a time: a busy
            // machine fires fewer of them in any given span.
            if (data.busy)
                tryVerify(() => angles.length >= 13 && dots.length >= 4 && blinks.length >= 2, 20000)
            else if (data.blink)
                tryVerify(() => blinks.length >= 3, 20000)
            else
                wait(400)
            facade.spinner_angleChanged.disconnect(onAngle)
            facade.dots_phaseChanged.disconnect(onDots)
            facade.blink_onChanged.disconnect(onBlink)
            if (!data.busy && !data.blink) {
                compare([angles.length, dots.length, blinks.length], [0, 0, 0])
                return
            }
            if (!data.busy) {
                // Only the blink clock runs; it starts on.
                compare([angles.length, dots.length], [0, 0])
                compare(blinks.slice(0, 3), [true, false, true])
                return
            }
            // Twelve spinner ticks make a turn; 360 is never stored.
            verify(angles.length >= 13, angles.length)
            compare(angles.slice(0, 13), [30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 0, 30])
            compare(dots.slice(0, 4), [2, 3, 0, 1])
            compare(blinks.slice(0, 2), [true, false])
            // Going idle keeps the values; busy again resets them.
            set("busy", false)
            const kept = facade.spinner_angle
            wait(50)
            compare(facade.spinner_angle, kept)
            set("busy", true)
            compare(facade.spinner_angle, 0)
            compare(facade.dots_phase, 1)
            verify(facade.blink_on)
        }

        function test_send_text_reaction() {
            facade.send_text = "你好"
            compare(textSpy.count, 1)
            compare(textSpy.signalArguments[0][0], "你好")
            facade.send_text = "你好"
            compare(textSpy.count, 1)
        }

        function test_preview_sizing_data() {
            return [
                { tag: "large", w: 4000, h: 3000, width: 1160, height: 800, scale: 0.19467, panel: 810.7 },
                { tag: "small", w: 100, h: 50, width: 1160, height: 800, scale: 1, panel: 160 },
                { tag: "none", w: 0, h: 0, width: 1160, height: 800, scale: 1, panel: 160 },
            ]
        }
        function test_preview_sizing(data) {
            board.width = data.width
            board.height = data.height
            Fixtures.set_preview_image(facade, data.w, data.h)
            tryVerify(() => Math.abs(facade.preview_fit_scale - data.scale) < 0.0001, 1000)
            fuzzyCompare(facade.preview_shown_width, data.w * data.scale, 0.5)
            fuzzyCompare(facade.preview_panel_width, data.panel, 0.5)
            board.width = 1160
            board.height = 790
        }

        function test_hint_opens_after_rest_inside_the_window() {
            const send = entry("send")
            const hint = findChild(send, "hint")
            const start = Date.now()
            mouseMove(send, 30, 12)
            compare(hint.popup, null)
            tryVerify(() => hint.popup !== null, 3000)
            // QML timers follow the animation clock, which may run a few
            // frames ahead of the wall clock on a busy machine.
            verify(Date.now() - start >= 400, Date.now() - start)
            const popup = hint.popup
            compare(popup.x, 30)
            compare(popup.y, 12 + 8)
            compare(findChild(popup.contentItem, "tooltipText").text, send.description)
            // A click leaves it open and still reaches the entry.
            mouseClick(send, 30, 12)
            verify(hint.popup !== null)
            compare(navigateSpy.count, 1)
            // The language switch reaches the open hint.
            Fixtures.set_language("en")
            compare(findChild(hint.popup.contentItem, "tooltipText").text,
                    "Choose text, files, or folders to send.")
            Fixtures.set_language("zh-CN")
            mouseMove(board, 1100, 20)
            tryVerify(() => hint.popup === null, 1000)
        }

        function test_hint_near_the_edge_stays_inside() {
            const button = findChild(shell, "taskButton")
            mouseMove(button, 100, 30)
            tryVerify(() => findChild(shell, "taskHint").item.popup !== null, 3000)
            const popup = findChild(shell, "taskHint").item.popup
            const body = popup.contentItem
            const p = body.mapToItem(null, 0, 0)
            verify(p.y + body.height <= board.height, p.y + body.height)
            // Above the pointer, clear of it.
            const pointer = button.mapToItem(null, 100, 30)
            verify(p.y + body.height <= pointer.y - 8 + 0.5, p.y + body.height)
            verify(p.x + body.width <= board.width, p.x + body.width)
        }

        function test_language_switch_retranslates_the_shell() {
            Fixtures.set_language("en")
            compare(findChild(entry("send"), "caption").text, "Send")
            compare(facade.task_count_label, "No tasks")
            compare(facade.about_title, "About KorvaLine")
            Fixtures.set_language("ja")
            compare(findChild(entry("settings"), "caption").text, "設定")
            Fixtures.set_language("zh-CN")
            compare(findChild(entry("send"), "caption").text, "发送")
        }
    }
}
