import QtQuick
import QtTest
import KorvaLine.Ui

// Names that peers and files bring (markup, replacement patterns, direction
// overrides, emoji, 500 characters) through every place that shows a device
// or file name: each shows the name as plain text, whole, and a long one is
// cut at its own edge instead of pushing the controls beside it away.
Item {
    id: board
    width: 1000
    height: 900

    Component { id: sendPage; SendPage { width: board.width; height: board.height } }
    Component { id: sendBar; SendActionBar { width: board.width; height: 56 } }
    Component { id: historyPage; HistoryPage { width: board.width; height: board.height } }
    Component { id: receivePage; ReceivePage { width: board.width; height: board.height } }
    Component { id: toast; StatusToast { width: board.width; height: board.height } }
    Component { id: notice; NoticeDialog { width: board.width; height: board.height } }
    Component { id: confirmFavorite; ConfirmFavoriteDialog { width: board.width; height: board.height } }
    Component { id: rename; RenameDeviceDialog { width: board.width; height: board.height } }
    Component { id: shell; MainShell { width: board.width; height: board.height } }

    TestCase {
        name: "BadNames"
        when: windowShown

        property var facade
        property var win

        // "Q7" marks the name wherever it is shown.
        readonly property var names: [
            { tag: "markup", name: "Q7 <b>x</b> <img src=\"file:///etc/x.png\"> &amp; <a href=\"http://e\">y</a>" },
            { tag: "replacement patterns", name: "Q7 $& $1 $$ $' %1 %2 {0} {4} \\1" },
            { tag: "direction override", name: "\u2068Q7 invoice\uFFFDtxt.exe\u2069" },
            { tag: "right to left", name: "\u2068Q7 دفتر שלום\u2069 (1)" },
            { tag: "emoji", name: "Q7 📁👩‍💻🏳️‍🌈 ✔︎" },
            { tag: "500 characters", name: "Q7 " + "名字 name ".repeat(62), long: true }
        ]

        function set(f, member, value) { verify(Fixtures.set(f, member, value), member) }
        function main_window() {
            Fixtures.set_language("zh-CN")
            facade = Fixtures.main_window()
            return facade
        }
        function item(component, f) {
            const it = createTemporaryObject(component, board, { facade: f })
            verify(it)
            return it
        }
        function window(path, f) {
            const component = Qt.createComponent("qrc:/KorvaLine/Ui/windows/" + path)
            compare(component.status, Component.Ready, component.errorString())
            win = component.createObject(null, { facade: f })
            verify(win)
            win.show()
            verify(waitForRendering(win.contentItem))
            return win.contentItem
        }
        function cleanup() {
            if (win) win.destroy()
            win = null
        }

        function device(name, over) {
            const row = { target_key: "k1", display_name: name, platform: "linux", state_text: "在线",
                          subtitle: name, favorite: false, online: true, available: true, selected: true,
                          has_pairing_job: false, pairing_pending: false, identity_changed: false,
                          remote: false }
            for (const k in over) row[k] = over[k]
            return row
        }
        function task(name) {
            return { done_count_text: "1", status_line: "正在发送 " + name, direction: "sent",
                     job_key: "send:1", method: "P2P", peer_label: name, location: "/tmp/" + name,
                     progress_text: "已传 1.0 MB / 4.0 MB · 总进度 25%", remaining_count_text: "2",
                     time_text: "剩余约 3 秒", speed_text: "传输速度 1.0 MB/s", started_at: "09:30",
                     status_key: "transferring", status_text: "传输中", summary: "文件 " + name,
                     item_count_text: "3", progress: 0.25, item_row_count: 1,
                     amount_total: 3, has_item_rows: true, has_location: true, expanded: true,
                     has_folders: false, show_progress: true, can_cancel: true }
        }
        function task_item(name) {
            return { detail_text: "1.0 MB / 4.0 MB · 25%", kind: "file", name: name, path: "/tmp/" + name,
                     percent_text: "25%", job_key: "send:1", status_key: "transferring",
                     status_text: "传输中", extra_text: "", preview: false, icon: false, progress: 0.25,
                     can_open: true, has_icon: false, extra_flag: false }
        }
        function history_row(name) {
            return { direction: "received", peer_title: "接收自 " + name, day_header: "今天", id: "h1",
                     kind_label: "文件", record_detail: "P2P", state_key: "success", state_label: "成功",
                     content_summary: "文件 " + name, time_text: "09:30", title_text: name,
                     detail_rows: 1, has_details: true, can_retry: false, details_open: true,
                     selected: false, show_date: false }
        }

        // Each place: what it is made of, and the facade filled with the name.
        readonly property var places: [
            { tag: "favourite device card", make: name => {
                const f = main_window()
                set(f, "device_tab", "favorites")
                verify(Fixtures.set_rows(f, "favorite_devices", [device(name, { favorite: true, remote: true })]))
                return item(sendPage, f) } },
            { tag: "nearby device card", make: name => {
                const f = main_window()
                set(f, "device_tab", "nearby")
                verify(Fixtures.set_rows(f, "nearby_devices", [device(name)]))
                return item(sendPage, f) } },
            { tag: "send list", make: name => {
                const f = main_window()
                verify(Fixtures.set_rows(f, "send_items", [{ id: 0, name: name, kind: "file", detail: "1 B",
                                                             path: "/tmp/" + name }]))
                return item(sendPage, f) } },
            { tag: "send-now bar", make: name => {
                const f = main_window()
                set(f, "send_ready", true)
                set(f, "send_item_count", 1)
                set(f, "send_file_count", 1)
                set(f, "selected_target_name", name)
                return item(sendBar, f) } },
            { tag: "history entry and items", make: name => {
                const f = main_window()
                verify(Fixtures.set_rows(f, "history_detail_rows", [
                    { kind: "file", name: name, path: "/tmp/" + name, detail: "文件 · 4 B",
                      path_exists: true, has_next: false }]))
                verify(Fixtures.set_rows(f, "history_groups", [history_row(name)]))
                return item(historyPage, f) } },
            { tag: "receive request card", make: name => {
                const f = main_window()
                Fixtures.set_pending_requests(f, [{ action_label: "拒绝", job_key: "lan-recv", title: name,
                                                    state_text: "等待你确认", summary: "文件 1 个",
                                                    is_request: true }])
                return item(receivePage, f) } },
            { tag: "toast", make: name => {
                const f = main_window()
                set(f, "warning_text", "已接受来自 " + name + " 的请求，等待接收文件")
                return item(toast, f) } },
            { tag: "notice", make: name => {
                const f = main_window()
                set(f, "notice_text", "接收方拒绝接收：" + name)
                return item(notice, f) } },
            { tag: "unpin confirmation", make: name => {
                const f = main_window()
                set(f, "confirm_favorite_text", "确定要从常用设备中移除“" + name + "”吗？")
                set(f, "confirm_favorite_dialog_visible", true)
                return item(confirmFavorite, f) } },
            { tag: "favourite name editor", make: name => {
                const f = main_window()
                set(f, "rename_target", "favorite:k1")
                set(f, "rename_text", name)
                set(f, "rename_is_favorite", true)
                set(f, "rename_dialog_visible", true)
                return item(rename, f) } },
            { tag: "status line and top bar", make: name => {
                const f = main_window()
                set(f, "status_line_text", "已接受来自 " + name + " 的请求，等待接收文件")
                set(f, "local_device_name", name)
                return item(shell, f) } },
            { tag: "request window", make: name => {
                Fixtures.set_language("zh-CN")
                const f = Fixtures.request_window()
                set(f, "sender_name", name)
                set(f, "request_summary", "文件 " + name)
                return window("IncomingRequestWindow.qml", f) } },
            { tag: "tasks window", make: name => {
                Fixtures.set_language("zh-CN")
                const f = Fixtures.tasks_window()
                verify(Fixtures.set_task_rows(f, "sent_items", [task_item(name)]))
                verify(Fixtures.set_task_rows(f, "tasks", [task(name)]))
                return window("TransferTasksWindow.qml", f) } },
            { tag: "announcement window", make: name => {
                Fixtures.set_language("zh-CN")
                const f = Fixtures.announcement_window()
                set(f, "announcement_title", name)
                set(f, "announcement_content", name)
                Fixtures.set_related_links(f, [{ label: name, url: "https://example.org/" }])
                return window("AnnouncementWindow.qml", f) } }
        ]

        // Every visible text item under `root` that shows the marker.
        function shown(root) {
            const out = []
            const walk = node => {
                if (!node || !node.visible) return
                if (typeof node.text === "string" && node.text.indexOf("Q7") >= 0) out.push(node)
                for (let i = 0; i < node.children.length; ++i) walk(node.children[i])
            }
            walk(root)
            return out
        }
        // Visible controls under `root` (named buttons and touch areas).
        function controls(root) {
            const out = []
            const walk = node => {
                if (!node || !node.visible) return
                if (/(button|Button|touch|Touch|toggle|Toggle)$/.test(node.objectName) && node.width > 0) out.push(node)
                for (let i = 0; i < node.children.length; ++i) walk(node.children[i])
            }
            walk(root)
            return out
        }
        function within(node, root) {
            const p = node.mapToItem(root, 0, 0)
            return p.x >= -0.5 && p.x + node.width <= root.width + 0.5
        }
        // Inside the root's height, or inside something that clips (a
        // scrolling body).
        function fits_below(node, root) {
            for (let a = node.parent; a && a !== root; a = a.parent) {
                if (a.clip) return true
            }
            const p = node.mapToItem(root, 0, 0)
            return p.y + Math.min(node.height, node.contentHeight) <= root.height + 0.5
        }

        function test_every_place_data() {
            const out = []
            for (const p of places) {
                for (const n of names) out.push({ tag: p.tag + ": " + n.tag, place: p, name: n.name, long: !!n.long })
            }
            return out
        }
        function test_every_place(data) {
            const root = data.place.make(data.name)
            verify(Fixtures.settle(root), "laid out")
            const texts = shown(root)
            verify(texts.length > 0, "the name is shown")
            for (const t of texts) {
                const where = t.objectName || String(t)
                // Shown whole, with nothing in it taken for a pattern.
                verify(t.text.indexOf(data.name) >= 0, where + ": " + t.text)
                if (t.textFormat !== undefined) compare(t.textFormat, Text.PlainText, where)
                if (data.long) {
                    verify(within(t, root), where + " stays inside")
                    if (t.wrapMode === Text.NoWrap && t.elide !== undefined) {
                        verify(t.truncated || t.clip, where + " is cut")
                        verify(t.elide !== Text.ElideNone || t.clip, where + " elides")
                    } else if (t.wrapMode !== undefined && t.wrapMode !== Text.NoWrap) {
                        verify(fits_below(t, root), where + " stays above the bottom")
                    }
                }
            }
            if (data.long) {
                for (const c of controls(root)) verify(within(c, root), c.objectName + " stays inside")
            }
        }
    }
}
