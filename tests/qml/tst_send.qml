import QtQuick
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

    TestCase {
        name: "SendPage"
        when: windowShown

        property QtObject facade

        function init() {
            Fixtures.set_language("zh-CN")
            facade = Fixtures.main_window()
            for (const spy of [sendSpy, removeSpy, clearSpy, selectSpy, dismissSpy, refreshSpy,
                               copySpy, closeSpy, renameSpy, unpinSpy, filesSpy, folderSpy]) {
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
                { tag: "ready", ready: true, items: 2, text: "hi",
                  summary: "将文本 2 B，图片 0 张，文件 2 个，文件夹 0 个，发送到 <b>PC</b>" }
            ]
        }
        function test_send_button_follows_send_ready(data) {
            set("send_ready", data.ready)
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

        function test_clear_inactive_without_items() {
            const p = page()
            verify(!findChild(p, "clear_touch").enabled)
            verify(Qt.colorEqual(findChild(p, "clear_label").color, Theme.pick("#8998A0", "#9AA1AD")))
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
            compare(findChild(p, "tab_nearby").children[0].text, "附近设备 1")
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
    }
}
