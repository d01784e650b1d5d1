import QtQuick
import QtQuick.Layouts
import QtTest
import KorvaLine.Ui

// The send page, the send-now bar and the device panel against a facade the
// test fills.
Item {
    id: board
    width: 1000
    height: 900

    Component { id: pageComponent; SendPage { width: 900; height: 900 } }
    Component { id: barComponent; SendActionBar { width: 900; height: 56 } }
    // A host that lays the page out in less room than it asks for.
    Component {
        id: tinyHostComponent
        RowLayout {
            id: host
            property QtObject page_facade
            readonly property Item page: hosted
            width: 20
            height: 20
            SendPage { id: hosted; facade: host.page_facade }
        }
    }

    SignalSpy { id: sendSpy; signalName: "send_now" }
    SignalSpy { id: removeSpy; signalName: "remove_send_item" }
    SignalSpy { id: clearSpy; signalName: "clear_send_items" }
    SignalSpy { id: selectSpy; signalName: "select_target" }
    SignalSpy { id: dismissSpy; signalName: "dismiss_quick_guide" }
    SignalSpy { id: refreshSpy; signalName: "refresh_nearby" }
    SignalSpy { id: copySpy; signalName: "copy_pairing_code" }
    SignalSpy { id: closeSpy; signalName: "close_send_pairing" }
    SignalSpy { id: renameSpy; signalName: "open_rename_device" }
    SignalSpy { id: unpinSpy; signalName: "request_remove_favorite" }
    SignalSpy { id: filesSpy; signalName: "choose_files" }
    SignalSpy { id: folderSpy; signalName: "choose_folder" }
    SignalSpy { id: previewSpy; signalName: "preview_send_image" }
    SignalSpy { id: explainSpy; signalName: "explain_device_status" }

    TestCase {
        name: "SendPage"
        when: windowShown

        property QtObject facade

        function init() {
            Fixtures.set_language("zh-CN")
            Theme.dark = false
            facade = Fixtures.main_window()
            for (const spy of [sendSpy, removeSpy, clearSpy, selectSpy, dismissSpy, refreshSpy,
                               copySpy, closeSpy, renameSpy, unpinSpy, filesSpy, folderSpy, previewSpy,
                               explainSpy]) {
                spy.clear()
                spy.target = facade
            }
        }

        function set(member, value) { verify(Fixtures.set(facade, member, value), member) }
        function items(n) {
            const rows = []
            const kinds = ["file", "folder", "text"]
            for (let i = 0; i < n; ++i)
                rows.push({ "id": i, "name": "item " + i, "kind": kinds[i % 3], "detail": "1 KB",
                            "path": kinds[i % 3] === "text" ? "" : "/tmp/item" + i })
            verify(Fixtures.set_rows(facade, "send_items", rows))
        }
        function device(key, fields) {
            const row = { "target_key": key, "display_name": "Device " + key, "platform": "linux",
                          "state_text": "", "subtitle": "", "favorite": false, "online": true,
                          "available": true, "selected": false, "has_pairing_job": false,
                          "pairing_pending": false, "identity_changed": false, "remote": false }
            for (const k in fields) row[k] = fields[k]
            return row
        }
        function page() { return createTemporaryObject(pageComponent, board, { facade: facade }) }

        function test_send_button_follows_send_ready_data() {
            return [
                { tag: "nothing", ready: false, items: 0, text: "", summary: "请先添加要发送的内容。" },
                { tag: "text without device", ready: false, items: 0, text: " ", summary: "请选择设备" },
                { tag: "files without device", ready: false, items: 2, text: "", summary: "请选择设备" },
                { tag: "device, listed files gone", ready: false, items: 2, text: "", target: true,
                  summary: "请先添加要发送的内容。" },
                { tag: "ready", ready: true, items: 2, text: "hi",
                  summary: "将文本 2 B，图片 0 张，文件 2 个，文件夹 0 个，发送到 <b>PC</b>" }
            ]
        }
        function test_send_button_follows_send_ready(data) {
            set("send_ready", data.ready)
            set("target_job_flag", data.target === true)
            set("send_item_count", data.items)
            set("send_file_count", data.items)
            set("send_text", data.text)
            set("send_text_bytes", data.text.length)
            set("selected_target_name", "<b>PC</b>")
            const bar = createTemporaryObject(barComponent, board, { facade: facade })
            const summary = findChild(bar, "bar_summary")
            compare(summary.text, data.summary)
            compare(summary.textFormat, Text.PlainText)
            mouseClick(findChild(bar, "send_button"))
            compare(sendSpy.count, data.ready ? 1 : 0)
        }

        // The caption is the small heading, the summary the quieter line
        // below it; the button is 90 × 36.
        function test_send_bar_styles() {
            const bar = createTemporaryObject(barComponent, board, { facade: facade })
            const caption = findChild(bar, "bar_caption")
            const summary = findChild(bar, "bar_summary")
            compare([caption.font.pixelSize, caption.font.weight, caption.y, caption.height],
                    [12, Font.DemiBold, 10, 18])
            verify(Qt.colorEqual(caption.color, Theme.textPrimary))
            compare([summary.font.pixelSize, summary.font.weight, summary.y, summary.height],
                    [10, Font.Normal, 28, 18])
            verify(Qt.colorEqual(summary.color, Theme.textMuted))
            const button = findChild(bar, "send_button")
            compare([button.y, button.width, button.height, button.radius], [10, 90, 36, 7])
            // The card ends 28 px before the bar does, its button 12 px inside it.
            bar.width = 600
            compare(findChild(bar, "bar_card").width, 572)
            compare(button.x + button.width, 572 - 12)
        }

        // The page host gives the page and the bar one width: the page's
        // cards end where the bar's card does, 28 px short of both.
        function test_page_cards_end_with_the_bar() {
            const bar = createTemporaryObject(barComponent, board, { facade: facade })
            const p = page()
            compare(p.width, bar.width)
            const edge = findChild(bar, "bar_card").width
            compare(edge, bar.width - 28)
            for (const name of ["content_card", "device_card"]) {
                const card = findChild(p, name)
                compare(card.mapToItem(p, 0, 0).x + card.width, edge, name)
            }
        }

        function test_rows_per_kind_remove_and_clear() {
            items(3)
            set("send_item_count", 3)
            const p = page()
            const list = findChild(p, "send_list")
            verify(list.visible)
            verify(!findChild(p, "drop_hint").visible)
            compare(findChild(p, "send_list_area").height, 108)
            tryVerify(() => findChild(list, "send_row_2") !== null)
            const kinds = []
            for (let i = 0; i < 3; ++i) kinds.push(findChild(findChild(list, "send_row_" + i), "kind_icon").kind)
            compare(kinds, ["file", "folder", "text"])
            // Every row but the last has a divider.
            verify(findChild(findChild(list, "send_row_0"), "row_divider").visible)
            verify(!findChild(findChild(list, "send_row_2"), "row_divider").visible)
            mouseClick(findChild(findChild(list, "send_row_1"), "remove_touch"))
            compare(removeSpy.count, 1)
            compare(removeSpy.signalArguments[0][0], 1)
            mouseClick(findChild(p, "clear_touch"))
            compare(clearSpy.count, 1)
        }

        function test_list_area_height_data() {
            return [ { tag: "0", n: 0, h: 78 }, { tag: "1", n: 1, h: 78 }, { tag: "2", n: 2, h: 78 },
                     { tag: "3", n: 3, h: 108 }, { tag: "5", n: 5, h: 180 }, { tag: "10000", n: 10000, h: 180 } ]
        }
        function test_list_area_height(data) {
            items(data.n)
            const p = page()
            compare(findChild(p, "send_list_area").height, data.h)
            compare(findChild(p, "drop_hint").visible, data.n === 0)
        }

        // A list or page that scrolls shows its scroll bar; one that fits
        // shows none.
        function test_scroll_bars_data() {
            return [ { tag: "5 rows, tall page", n: 5, page: 900, list: false, whole: false },
                     { tag: "8 rows, tall page", n: 8, page: 900, list: true, whole: false },
                     { tag: "8 rows, short page", n: 8, page: 300, list: true, whole: true } ]
        }
        function test_scroll_bars(data) {
            items(data.n)
            const p = createTemporaryObject(pageComponent, board, { facade: facade, height: data.page })
            const list = findChild(p, "send_list")
            tryVerify(() => findChild(list, "send_row_0") !== null)
            const listBar = findChild(p, "list_scroll_bar")
            const pageBar = findChild(p, "page_scroll_bar")
            compare(listBar.visible, data.list)
            compare(pageBar.visible, data.whole)
            if (data.list) {
                verify(listBar.contentItem.opacity > 0)
                verify(listBar.x + listBar.width <= list.width)
            }
            if (data.whole) verify(pageBar.contentItem.opacity > 0)
        }

        // The text box's border is the accent while the field has the focus.
        function test_text_box_focus_border() {
            const p = page()
            const box = findChild(p, "text_box")
            verify(Qt.colorEqual(box.border.color, Theme.rule))
            mouseClick(findChild(p, "send_text_field"), 40, 20)
            tryVerify(() => Qt.colorEqual(box.border.color, Theme.accent), 1000)
            findChild(p, "send_text_field").input.focus = false
            tryVerify(() => Qt.colorEqual(box.border.color, Theme.rule), 1000)
        }

        // The list area's tint fades under the pointer; a change of scheme
        // recolours it at once, even after a fade.
        function test_list_area_scheme_change_is_immediate() {
            const p = page()
            const area = findChild(p, "send_list_area")
            set("file_drop_highlight", true)
            set("file_drop_highlight", false)
            tryVerify(() => Qt.colorEqual(area.color, Theme.roles.fieldSurface), 1000)
            Theme.dark = true
            verify(Qt.colorEqual(area.color, Theme.roles.fieldSurface), String(area.color))
        }

        function test_clear_inactive_without_items() {
            const p = page()
            verify(!findChild(p, "clear_touch").enabled)
            verify(Qt.colorEqual(findChild(p, "clear_label").color, Theme.pick("#8998A0", "#687180")))
        }

        function test_long_name_is_plain_and_elided() {
            let name = "<b>x</b>"
            while (name.length < 300) name += " 很长的名字"
            verify(Fixtures.set_rows(facade, "send_items", [{ "id": 0, "name": name, "kind": "file", "detail": "1 B", "path": "/x" }]))
            const p = page()
            const row = findChild(findChild(p, "send_list"), "send_row_0")
            tryVerify(() => row !== null)
            const text = findChild(row, "name_text")
            compare(text.textFormat, Text.PlainText)
            verify(text.truncated)
            verify(text.x + text.width <= findChild(row, "remove_button").x)
        }

        function test_drop_hint_colour() {
            const p = page()
            const hint = findChild(p, "drop_hint")
            compare(hint.color, Theme.textMuted)
            set("file_drop_highlight", true)
            compare(hint.color, Theme.accent)
        }

        function test_guide_visibility() {
            const p = page()
            const slot = findChild(p, "guide_slot")
            verify(slot.item !== null)
            mouseClick(findChild(slot.item, "got_it_touch"))
            compare(dismissSpy.count, 1)
            set("quick_guide_dismissed", true)
            compare(slot.item, null)
        }

        function test_clipboard_strip() {
            const p = page()
            compare(findChild(p, "text_box").height, 58)
            verify(!findChild(p, "image_strip").visible)
            verify(Fixtures.set_rows(facade, "clipboard_image_rows", [{ "preview": true, "position": 4 }]))
            set("send_image_count", 1)
            compare(findChild(p, "text_box").height, 138)
            verify(findChild(p, "image_strip").visible)
            compare(findChild(p, "text_counter").text, "文本 0 B，图片 1 个")
        }

        function test_add_buttons() {
            const p = page()
            mouseClick(findChild(p, "add_files_touch"))
            mouseClick(findChild(p, "add_folder_touch"))
            compare(filesSpy.count, 1)
            compare(folderSpy.count, 1)
        }

        function test_tabs_and_tiles() {
            verify(Fixtures.set_rows(facade, "nearby_devices", [device("n1", {})]))
            const p = page()
            verify(findChild(p, "remote_device_hint").visible)
            compare(findChild(p, "favorites_slot").item, null)
            // The add tile clears the dialog's fields before opening it.
            set("remote_code_input", "ABC")
            set("remote_device_message", "old")
            mouseClick(findChild(p, "add_favorite_touch"))
            compare(facade.remote_code_input, "")
            compare(facade.remote_device_message, "")
            verify(facade.add_remote_device_dialog_visible)
            // Clicking the selected tab does nothing; the other one clears the target.
            mouseClick(findChild(findChild(p, "tab_favorites"), "tab_touch"))
            compare(selectSpy.count, 0)
            mouseClick(findChild(findChild(p, "tab_nearby"), "tab_touch"))
            compare(facade.device_tab, "nearby")
            compare(selectSpy.count, 1)
            compare(selectSpy.signalArguments[0][0], "")
            compare(findChild(p, "tab_nearby").children[0].text, "附近设备 (1)")
            const strip = findChild(p, "nearby_slot").item
            verify(strip !== null)
            mouseClick(findChild(p, "refresh_touch"))
            tryVerify(() => findChild(strip, "search_touch") !== null)
            mouseClick(findChild(strip, "search_touch"))
            compare(refreshSpy.count, 2)
            set("send_code_text", "OLD")
            mouseClick(findChild(strip, "pairing_send_touch"))
            compare(facade.send_code_text, "")
            verify(facade.send_code_dialog_visible)
        }

        // The magnifier swings 45, 90, 45, 0 over the phases 1, 2, 3, 0 and
        // rests at 0; the caption never says "none found" beside a device.
        function test_search_tile_swing_and_caption_data() {
            return [
                { tag: "idle, no devices", busy: false, phase: 2, rows: 0, angle: 0, caption: "暂无附近设备" },
                { tag: "idle beside a device", busy: false, phase: 2, rows: 1, angle: 0, caption: "重新搜索" },
                { tag: "phase 1", busy: true, phase: 1, rows: 0, angle: 45, caption: "正在搜索附近设备" },
                { tag: "phase 2", busy: true, phase: 2, rows: 1, angle: 90, caption: "正在搜索附近设备" },
                { tag: "phase 3", busy: true, phase: 3, rows: 0, angle: 45, caption: "正在搜索附近设备" },
                { tag: "phase 0", busy: true, phase: 0, rows: 0, angle: 0, caption: "正在搜索附近设备" }
            ]
        }
        function test_search_tile_swing_and_caption(data) {
            const rows = []
            for (let i = 0; i < data.rows; ++i) rows.push(device("n" + i, {}))
            verify(Fixtures.set_rows(facade, "nearby_devices", rows))
            set("device_tab", "nearby")
            set("busy", data.busy)
            set("dots_phase", data.phase)
            const p = page()
            tryVerify(() => findChild(p, "search_tile") !== null)
            const card = findChild(p, "search_tile").children[0]
            compare(card.icon_rotation, data.angle)
            compare(card.subtitle, data.caption)
        }

        // The refresh icon turns with the spinner only while it is shown:
        // hidden beside the Favourites tab it stands still, so a search
        // draws no frames there; shown again, it takes up the spinner's angle.
        function test_refresh_icon_turns_only_while_shown_data() {
            return [
                { tag: "nearby tab, searching", tab: "nearby", busy: true, angle: 60, other: 0 },
                { tag: "favourites tab, searching", tab: "favorites", busy: true, angle: 0, other: 60 },
                { tag: "nearby tab, no search", tab: "nearby", busy: false, angle: 0, other: 0 }
            ]
        }
        function test_refresh_icon_turns_only_while_shown(data) {
            set("device_tab", data.tab)
            set("busy", data.busy)
            const p = page()
            const button = findChild(p, "refresh_nearby_button")
            verify(button !== null)
            for (const angle of [30, 60]) set("spinner_angle", angle)
            compare(button.visible, data.tab === "nearby")
            compare(button.icon_rotation, data.angle)
            set("device_tab", data.tab === "nearby" ? "favorites" : "nearby")
            compare(button.icon_rotation, data.other)
        }

        function cardOf(model, rows, index) {
            verify(Fixtures.set_rows(facade, model, rows))
            if (model === "nearby_devices") set("device_tab", "nearby")
            const p = page()
            const strip = findChild(p, model === "nearby_devices" ? "nearby_slot" : "favorites_slot").item
            tryVerify(() => findChild(strip, "device_card_" + index) !== null)
            return findChild(strip, "device_card_" + index)
        }

        function test_device_card_states_data() {
            return [
                { tag: "online favourite", model: "favorite_devices",
                  row: { favorite: true, online: true, available: true, state_text: "在线" },
                  dot: true, outline: false, more: true, close: false, clickable: true, border: 1 },
                { tag: "offline favourite", model: "favorite_devices",
                  row: { favorite: true, online: false, available: false, state_text: "离线" },
                  dot: true, outline: true, more: true, close: false, clickable: false, border: 0 },
                { tag: "nearby", model: "nearby_devices",
                  row: { online: true, available: true, subtitle: "10.0.0.2" },
                  dot: false, outline: false, more: false, close: false, clickable: true, border: 1 },
                { tag: "pairing entry", model: "nearby_devices",
                  row: { online: false, available: false, has_pairing_job: true, pairing_pending: true },
                  dot: false, outline: true, more: false, close: true, clickable: false, border: 0 },
                { tag: "selected", model: "favorite_devices",
                  row: { favorite: true, online: true, available: true, selected: true },
                  dot: true, outline: false, more: true, close: false, clickable: true, border: 1 }
            ]
        }
        function test_device_card_states(data) {
            const card = cardOf(data.model, [device("k", data.row)], 0)
            compare(findChild(card, "online_dot").visible, data.dot)
            compare(findChild(card, "offline_outline").visible, data.outline)
            compare(findChild(card, "more_button").visible, data.more)
            compare(findChild(card, "pairing_close_button").visible, data.close)
            compare(findChild(card, "card_touch").enabled, data.clickable)
            compare(findChild(card, "check_mark").visible, !!data.row.selected)
            compare(card.border.width, data.border)
            if (data.row.selected) compare(card.color, Theme.accentSoft)
            if (data.outline)
                compare(findChild(card, "offline_outline").dash_color,
                        data.row.pairing_pending ? Theme.accent : Theme.rule)
            mouseClick(card, 60, 40)
            compare(selectSpy.count, data.clickable ? 1 : 0)
        }

        function test_pairing_entry_copy_and_close() {
            const card = cardOf("nearby_devices", [device("code", { has_pairing_job: true, available: true })], 0)
            compare(findChild(card, "platform_icon").source.toString().indexOf("device-link") > 0, true)
            mouseClick(findChild(card, "code_copy_area"))
            compare(selectSpy.count, 1)
            compare(copySpy.count, 1)
            compare(copySpy.signalArguments[0][0], "code")
            mouseClick(findChild(card, "pairing_close_touch"))
            compare(closeSpy.count, 1)
        }

        function test_actions_menu() {
            const card = cardOf("favorite_devices", [device("f1", { favorite: true })], 0)
            mouseClick(findChild(card, "more_touch"))
            const menu = card.actions_menu
            verify(menu.opened)
            menu.pick("rename")
            verify(!menu.opened)
            compare(renameSpy.signalArguments[0][0], "f1")
            menu.open_menu()
            menu.pick("unpin")
            compare(unpinSpy.signalArguments[0][0], "f1")
        }

        // The two nearby tiles: white at rest (the search tile a field's
        // fill in the dark scheme), the accent's tint and border under the pointer.
        function test_nearby_tiles_look_data() {
            return [
                { tag: "search light", tile: "search_tile", dark: false, rest: "#ffffff", hover: "#f0faf8" },
                { tag: "search dark", tile: "search_tile", dark: true, rest: "#293840", hover: "#193a37" },
                { tag: "send light", tile: "pairing_send_tile", dark: false, rest: "#ffffff", hover: "#f0faf8" },
                { tag: "send dark", tile: "pairing_send_tile", dark: true, rest: "#202d35", hover: "#193a37" },
            ]
        }
        function test_nearby_tiles_look(data) {
            Theme.dark = data.dark
            set("device_tab", "nearby")
            const p = page()
            tryVerify(() => findChild(p, data.tile) !== null)
            const tile = findChild(p, data.tile)
            tryCompare(tile, "color", Qt.color(data.rest))
            mouseMove(tile, 60, 55)
            tryCompare(tile, "color", Qt.color(data.hover))
            compare(String(tile.border.color), String(Theme.accent).toLowerCase())
        }

        // The text box and the send-list area have a field's fill and radius 7;
        // the area takes the accent's tint under the pointer and while files
        // are dragged over the window.
        function test_text_box_and_list_area_look_data() {
            return [
                { tag: "light", dark: false, field: "#ffffff", tint: "#f0faf8" },
                { tag: "dark", dark: true, field: "#293840", tint: "#193a37" },
            ]
        }
        function test_text_box_and_list_area_look(data) {
            Theme.dark = data.dark
            const p = page()
            const box = findChild(p, "text_box")
            const area = findChild(p, "send_list_area")
            mouseMove(p, 1, 1)
            compare([box.radius, area.radius], [7, 7])
            compare(String(box.color), data.field)
            tryCompare(area, "color", Qt.color(data.field))
            set("file_drop_highlight", true)
            tryCompare(area, "color", Qt.color(data.tint))
            compare(String(area.border.color), String(Theme.accentLight).toLowerCase())
            set("file_drop_highlight", false)
            tryCompare(area, "color", Qt.color(data.field))
            mouseMove(area, 40, 40)
            tryCompare(area, "color", Qt.color(data.tint))
        }

        // Rename takes the accent tint under the pointer; unpin rests grey and
        // turns red on a red tint (a light red in the dark scheme).
        function test_actions_menu_rows_look_data() {
            return [
                { tag: "light", dark: false, rename: "#f0faf8", unpin_fill: "#fee4e2", rest: "#636976", red: "#b42318" },
                { tag: "dark", dark: true, rename: "#193a37", unpin_fill: "#522a2a", rest: "#a0b0b7", red: "#fca5a5" },
            ]
        }
        function test_actions_menu_rows_look(data) {
            Theme.dark = data.dark
            const card = cardOf("favorite_devices", [device("f1", { favorite: true })], 0)
            const menu = card.actions_menu
            menu.open_menu()
            verify(menu.opened)
            const rename = findChild(menu.contentItem, "menu_rename")
            const unpin = findChild(menu.contentItem, "menu_unpin")
            compare(String(text_child(unpin).color), data.rest)
            mouseMove(rename, 20, 15)
            tryCompare(rename, "color", Qt.color(data.rename))
            mouseMove(unpin, 20, 15)
            tryCompare(unpin, "color", Qt.color(data.unpin_fill))
            compare(String(text_child(unpin).color), data.red)
            compare(String(rename.color), "#00000000")
            menu.close()
        }

        // The menu lines up with the card's right edge just below the
        // button, and no hint is left over it.
        function test_actions_menu_place_and_hints() {
            const card = cardOf("favorite_devices", [device("f1", { favorite: true })], 0)
            const cardHint = findChild(card, "favorite_hint")
            const buttonHint = findChild(findChild(card, "more_button"), "hint")
            cardHint.delay = 0
            buttonHint.delay = 0
            mouseMove(findChild(card, "more_touch"), 11, 10)
            tryVerify(() => cardHint.popup !== null && buttonHint.popup !== null, 1000)
            mouseClick(findChild(card, "more_touch"), 11, 10)
            const menu = card.actions_menu
            verify(menu.opened)
            const at = menu.contentItem.mapToItem(card, 0, 0)
            compare([at.x, at.y], [-12, 22])
            compare(at.x + menu.width, card.width)
            tryCompare(cardHint, "popup", null, 1000)
            tryCompare(buttonHint, "popup", null, 1000)
            mouseMove(findChild(card, "more_touch"), 12, 11)
            wait(100)
            compare(cardHint.popup, null)
            compare(buttonHint.popup, null)
            menu.close()
        }

        // Escape closes the open menu, as its close policy says.
        function test_actions_menu_closes_on_escape() {
            const card = cardOf("favorite_devices", [device("f1", { favorite: true })], 0)
            mouseClick(findChild(card, "more_touch"), 11, 10)
            const menu = card.actions_menu
            verify(menu.opened)
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "opened", false)
        }

        // Every language's entries are whole, and the menu still ends at
        // the card's right edge; so are the add-favourite and send labels.
        function text_child(item) {
            for (let i = 0; i < item.children.length; ++i) {
                if (item.children[i].text !== undefined) return item.children[i]
            }
            return null
        }
        function test_actions_menu_labels_whole_data() {
            return ["de", "ja", "en", "fr", "es", "it", "ko"].map(l => ({ tag: l, language: l }))
        }
        function test_actions_menu_labels_whole(data) {
            Fixtures.set_language(data.language)
            const card = cardOf("favorite_devices", [device("f1", { favorite: true })], 0)
            const menu = card.actions_menu
            menu.open_menu()
            verify(menu.opened)
            for (const key of ["rename", "unpin"]) {
                const label = text_child(findChild(menu.contentItem, "menu_" + key))
                verify(!label.truncated, label.text)
            }
            compare(menu.contentItem.mapToItem(card, 0, 0).x + menu.width, card.width)
            menu.close()
            const add = findChild(page(), "add_favorite_button")
            const label = findChild(add, "label")
            verify(!label.truncated, label.text)
            const bar = createTemporaryObject(barComponent, board, { facade: facade })
            const send = findChild(findChild(bar, "send_button"), "label")
            verify(!send.truncated, send.text)
            Fixtures.set_language("zh-CN")
        }

        // A send pairing's tile says whole what it is, being made or ready,
        // in every language; its name is the code.
        function test_pairing_tile_status_whole_data() {
            const rows = []
            for (const language of ["zh-CN", "en", "de", "ja", "fr", "es", "it", "ko"]) {
                rows.push({ tag: language + " ready", language: language, status: "通过配对码发送" })
                rows.push({ tag: language + " making", language: language, status: "正在创建发送配对…" })
            }
            return rows
        }
        function test_pairing_tile_status_whole(data) {
            Fixtures.set_language(data.language)
            const card = cardOf("nearby_devices", [device("host:1", {
                display_name: "WWWWWWWW", has_pairing_job: true, platform: "windows_pc",
                state_text: qsTr(data.status) })], 0)
            const status = findChild(card, "status_text")
            waitForRendering(card)
            verify(!status.truncated, status.text)
            // Two lines at most, inside the card.
            verify(status.mapToItem(card, 0, status.height).y <= card.height - 6, status.text)
            const name = findChild(card, "name_text")
            verify(!name.truncated)
            verify(name.contentWidth <= name.width)
            Fixtures.set_language("zh-CN")
        }

        function test_device_name_markup_is_plain() {
            const longName = "<i>name</i>".repeat(30)
            const card = cardOf("favorite_devices", [device("m", { favorite: true, display_name: longName })], 0)
            const name = findChild(card, "name_text")
            compare(name.textFormat, Text.PlainText)
            compare(name.text, longName)
            verify(name.truncated)
        }

        function test_platform_icons_data() {
            return [
                { tag: "windows", platform: "windows_pc", favorite: false, icon: "device-windows" },
                { tag: "linux", platform: "linux", favorite: false, icon: "device-linux" },
                { tag: "android", platform: "android", favorite: false, icon: "device-android" },
                { tag: "macos", platform: "macos", favorite: false, icon: "device-macos" },
                { tag: "iphone", platform: "iphone", favorite: false, icon: "device-iphone" },
                { tag: "ipad", platform: "ipad", favorite: false, icon: "device-ipad" },
                { tag: "letter case", platform: "Linux", favorite: false, icon: "device-other" },
                { tag: "favourite other", platform: "other", favorite: true, icon: "device-windows" }
            ]
        }
        function test_platform_icons(data) {
            const card = cardOf(data.favorite ? "favorite_devices" : "nearby_devices",
                                [device("p", { platform: data.platform, favorite: data.favorite })], 0)
            compare(card.icon_name, data.icon)
        }

        function test_tab_labels_data() {
            return [
                { tag: "zh-CN", lang: "zh-CN", favorites: "常用设备 (12)", nearby: "附近设备 (1)" },
                { tag: "en", lang: "en", favorites: "Favorites (12)", nearby: "Nearby (1)" },
                { tag: "ja", lang: "ja", favorites: "お気に入り(12)", nearby: "近く(1)" },
                { tag: "de", lang: "de", favorites: "Favoriten (12)", nearby: "Nähe (1)" },
                { tag: "fr", lang: "fr", favorites: "Favoris (12)", nearby: "Proximité (1)" }
            ]
        }
        function test_tab_labels(data) {
            Fixtures.set_language(data.lang)
            set("ui_language", data.lang)
            const favourites = []
            for (let i = 0; i < 12; ++i) favourites.push(device("f" + i, { favorite: true }))
            verify(Fixtures.set_rows(facade, "favorite_devices", favourites))
            verify(Fixtures.set_rows(facade, "nearby_devices", [device("n", {})]))
            const p = page()
            const favorites = findChild(p, "tab_favorites"), nearby = findChild(p, "tab_nearby")
            compare(favorites.children[0].text, data.favorites)
            compare(nearby.children[0].text, data.nearby)
            verify(!favorites.children[0].truncated && !nearby.children[0].truncated)
            compare(findChild(favorites, "tab_touch").Accessible.name, data.favorites)
            Fixtures.set_language("zh-CN")
        }

        // The add-favourite link shows its whole label in every language.
        function test_add_favorite_label_whole_data() {
            return ["zh-CN", "en", "de", "ja", "fr"].map(function (l) { return { tag: l, lang: l } })
        }
        function test_add_favorite_label_whole(data) {
            Fixtures.set_language(data.lang)
            const button = findChild(page(), "add_favorite_button")
            const label = findChild(button, "label")
            waitForRendering(button)
            verify(!label.truncated, label.text)
            Fixtures.set_language("zh-CN")
        }

        // The guide: button 8 px from the right edge, the bulb and texts
        // centred in the 42 px strip; the label dark only on mustard.
        function test_guide_layout_data() {
            return [
                { tag: "teal", accent: "teal", label: "#ffffff" },
                { tag: "mustard", accent: "mustard", label: "#ffffff" },
                { tag: "blue", accent: "blue", label: "#ffffff" }
            ]
        }
        function test_guide_layout(data) {
            const before = Theme.accentKey
            Theme.accentKey = data.accent
            const p = page()
            const guide = findChild(p, "guide_slot").item
            compare(guide.height, 42)
            compare(guide.width, p.column_width)
            const button = findChild(guide, "got_it_button")
            compare([button.x, button.y, button.width, button.height], [guide.width - 8 - 58, 6, 58, 30])
            const label = findChild(guide, "got_it_label")
            compare([label.x, label.width, label.height], [8, 42, 30])
            compare(String(label.color), data.label)
            const icon = findChild(guide, "guide_icon")
            compare([icon.width, icon.height, icon.mapToItem(guide, 0, 0).x, icon.mapToItem(guide, 0, 0).y], [16, 16, 12, 13])
            compare(findChild(guide, "guide_title").font.pixelSize, 12)
            compare(findChild(guide, "guide_step_3").font.pixelSize, 11)
            Theme.accentKey = before
        }

        function images(positions) {
            const rows = positions.map(n => ({ "preview": true, "position": n }))
            verify(Fixtures.set_rows(facade, "clipboard_image_rows", rows))
            set("send_image_count", positions.length)
        }

        // Thumbnails 92 x 54 at x 8 + 99 i, y 6, in a 68 px strip.
        function test_image_strip_positions_data() {
            return [ { tag: "one", n: 1 }, { tag: "five", n: 5 } ]
        }
        function test_image_strip_positions(data) {
            images([3, 4, 5, 6, 7].slice(0, data.n))
            const p = page()
            const strip = findChild(p, "image_strip")
            compare(strip.height, 68)
            compare(strip.width, p.row_width)
            for (let i = 0; i < data.n; ++i) {
                const thumb = findChild(strip, "image_thumb_" + i)
                const at = thumb.mapToItem(strip, 0, 0)
                compare([at.x, at.y, thumb.width, thumb.height], [8 + 99 * i, 6, 92, 54])
            }
        }

        // The preview opens on a left press on the picture's middle, with
        // the entry's own position; the badge removes and never previews.
        function test_image_thumb_actions_data() {
            return [
                { tag: "left press", x: 40, y: 40, button: Qt.LeftButton, preview: 1, remove: 0 },
                { tag: "right press", x: 40, y: 40, button: Qt.RightButton, preview: 0, remove: 0 },
                { tag: "middle press", x: 40, y: 40, button: Qt.MiddleButton, preview: 0, remove: 0 },
                { tag: "left margin", x: 6, y: 40, button: Qt.LeftButton, preview: 0, remove: 0 },
                { tag: "remove badge", x: 80, y: 10, button: Qt.LeftButton, preview: 0, remove: 1 }
            ]
        }
        function test_image_thumb_actions(data) {
            images([7, 9])
            const p = page()
            const thumb = findChild(findChild(p, "image_strip"), "image_thumb_1")
            mousePress(thumb, data.x, data.y, data.button)
            compare(previewSpy.count, data.preview)
            mouseRelease(thumb, data.x, data.y, data.button)
            compare(removeSpy.count, data.remove)
            if (data.preview) compare(previewSpy.signalArguments[0][0], 9)
            if (data.remove) compare(removeSpy.signalArguments[0][0], 9)
        }

        // Every hint of the device panel, with its text.
        function test_device_panel_hints_data() {
            return [
                { tag: "add favourite", tab: "favorites", anchor: "add_favorite_button", text: "添加远程设备" },
                { tag: "refresh", tab: "nearby", anchor: "refresh_nearby_button", text: "刷新附近设备列表。" },
                { tag: "search tile", tab: "nearby", anchor: "search_tile", text: "刷新附近设备列表。" },
                { tag: "pairing send tile", tab: "nearby", anchor: "pairing_send_tile", text: "创建一个临时配对码供发送。" },
                { tag: "favourite card", tab: "favorites", anchor: "device_card_0", hint: "favorite_hint",
                  text: "在线时选择此设备；离线设备会保留在常用列表。" },
                { tag: "more actions", tab: "favorites", anchor: "more_button", text: "更多设备操作" },
                { tag: "pairing close", tab: "nearby", anchor: "pairing_close_button", text: "关闭此发送配对码。" }
            ]
        }
        function test_device_panel_hints(data) {
            verify(Fixtures.set_rows(facade, "favorite_devices", [device("f", { favorite: true })]))
            verify(Fixtures.set_rows(facade, "nearby_devices", [device("code", { has_pairing_job: true })]))
            set("device_tab", data.tab)
            const p = page()
            tryVerify(() => findChild(p, data.anchor) !== null)
            const hint = findChild(findChild(p, data.anchor), data.hint || "hint")
            verify(hint !== null)
            compare(hint.text, data.text)
            verify(hint.enabled)
            compare(hint.delay, 500)
        }

        // A favourite that cannot be chosen says why from its status line;
        // a reachable one and a nearby device are chosen there instead.
        function test_unreachable_favourite_explains_its_status_data() {
            return [
                { tag: "offline favourite", model: "favorite_devices",
                  row: { favorite: true, online: false, available: false }, explained: true },
                { tag: "identity changed", model: "favorite_devices",
                  row: { favorite: true, online: true, available: false, identity_changed: true }, explained: true },
                { tag: "online favourite", model: "favorite_devices",
                  row: { favorite: true, online: true, available: true }, explained: false },
                { tag: "offline nearby", model: "nearby_devices",
                  row: { online: false, available: false }, explained: false },
            ]
        }
        function test_unreachable_favourite_explains_its_status(data) {
            const card = cardOf(data.model, [device("favorite:k", data.row)], 0)
            compare(findChild(card, "status_touch").visible, data.explained)
            mouseClick(card, 60, 82)
            compare(explainSpy.count, data.explained ? 1 : 0)
            if (data.explained) compare(explainSpy.signalArguments[0][0], "favorite:k")
            compare(selectSpy.count, data.row.available ? 1 : 0)
        }

        // Only a favourite card explains itself; resting at (60, 40) opens
        // the hint at (60, 48) of the card.
        function test_card_hint_only_for_favourites() {
            const favorite = cardOf("favorite_devices", [device("f", { favorite: true })], 0)
            const hint = findChild(favorite, "favorite_hint")
            mouseMove(favorite, 60, 40)
            // The pointer's arrival is seen at once; the hint follows its wait.
            verify(hint.has_hover)
            tryVerify(() => hint.popup !== null, 3000)
            compare([hint.popup.x, hint.popup.y], [60, 48])
            mouseMove(board, 990, 890)
            tryCompare(hint, "popup", null, 1000)
            const nearby = cardOf("nearby_devices", [device("n", {})], 0)
            const none = findChild(nearby, "favorite_hint")
            verify(!none.enabled)
            mouseMove(nearby, 60, 40)
            // Seen at once, as on the favourite: no wait for a hint starts.
            verify(!none.has_hover)
            compare(none.popup, null)
        }

        // In less room than 50 px the page still gets 50 px each way.
        function test_size_offer() {
            const host = createTemporaryObject(tinyHostComponent, board, { page_facade: facade })
            compare(host.page.Layout.minimumWidth, 50)
            compare(host.page.Layout.minimumHeight, 50)
            verify(host.page.width >= 50)
            verify(host.page.height >= 50)
        }
    }
}
