import QtQuick
import QtTest
import KorvaLine.Ui

// The transfer tasks window against a facade the test fills.
TestCase {
    name: "TransferTasksWindow"
    when: windowShown

    property var facade
    property var win

    SignalSpy { id: hideSpy; signalName: "hide_clicked" }
    SignalSpy { id: autoHideSpy; signalName: "auto_hide_requested" }
    SignalSpy { id: cancelSpy; signalName: "cancel_task" }
    SignalSpy { id: openSpy; signalName: "open_location" }
    SignalSpy { id: sentToggleSpy; signalName: "toggle_sent_expanded" }
    SignalSpy { id: receivedToggleSpy; signalName: "toggle_received_expanded" }
    SignalSpy { id: pairingSpy; signalName: "cancel_pairing_receive" }

    // Clocks beside the window's own: each runs `act` when it fires. Clocks
    // fire in the order of their ends, however late a busy machine runs them.
    Timer { id: clockA; property var act: null; onTriggered: act() }
    Timer { id: clockB; property var act: null; onTriggered: act() }

    function init() {
        Fixtures.set_language("zh-CN")
        facade = Fixtures.tasks_window()
        const component = Qt.createComponent("qrc:/KorvaLine/Ui/windows/TransferTasksWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null, { facade: facade })
        verify(win)
        win.show()
        verify(waitForRendering(win.contentItem))
        for (const spy of [hideSpy, autoHideSpy, cancelSpy, openSpy, sentToggleSpy,
                           receivedToggleSpy, pairingSpy]) {
            spy.target = facade
            spy.clear()
        }
    }
    function cleanup() {
        clockA.stop()
        clockB.stop()
        win.destroy()
        win = null
        Fixtures.set_language("zh-CN")
        Theme.compositing = true
    }

    function item(name) { return findChild(win.contentItem, name) }
    function set(member, value) { verify(Fixtures.set(facade, member, value), member) }
    function list() { return item("taskList") }
    function card(i) {
        settle()
        const slot = list().itemAtIndex(i || 0)
        verify(slot, "card " + (i || 0))
        // A busy machine may not have placed a new card's rows yet.
        tryVerify(() => laidOut(slot), 2000, "card " + (i || 0) + " laid out")
        return slot.children[0]
    }
    function part(c, name) { return findChild(c, name) }
    // Lets the views and layouts place what changed.
    function settle() {
        list().forceLayout()
        verify(Fixtures.settle(win), "laid out")
    }
    // No item under `root` waits to be placed.
    function laidOut(root) {
        if (isPolishScheduled(root)) return false
        for (let k = 0; k < root.children.length; ++k) {
            if (!laidOut(root.children[k])) return false
        }
        return true
    }
    // The repeated wrappers under `parent` whose first child is named `name`.
    function slots(parent, name) {
        const out = []
        for (let i = 0; i < parent.children.length; ++i) {
            const slot = parent.children[i]
            if (slot.children.length > 0 && slot.children[0].objectName === name) out.push(slot)
        }
        return out
    }

    // A running send; `over` replaces fields.
    function task(over) {
        const row = {
            done_count_text: "1", status_line: "正在发送 report.pdf", direction: "sent",
            job_key: "send:1", method: "P2P", peer_label: "书房的台式机", location: "",
            progress_text: "已传 1.0 MB / 4.0 MB · 总进度 25%", remaining_count_text: "2",
            time_text: "剩余约 3 秒", speed_text: "传输速度 1.0 MB/s", started_at: "09:30",
            status_key: "transferring", status_text: "传输中", task_state: "transferring", summary: "文件 3 个",
            item_count_text: "3", progress: 0.25, item_row_count: 0,
            amount_total: 3, has_item_rows: false, has_location: false, expanded: false,
            has_folders: false, show_progress: true, can_cancel: true, cancelling: false,
            counts_items: false, shows_counts: true
        }
        for (const k in over) row[k] = over[k]
        return row
    }
    function itemRow(over) {
        const row = {
            detail_text: "1.0 MB / 4.0 MB · 25%", kind: "file", name: "report.pdf", path: "",
            percent_text: "25%", job_key: "send:1", status_key: "transferring",
            status_text: "传输中", task_state: "transferring", extra_text: "", preview: false, icon: false, progress: 0.25,
            can_open: false, has_icon: false, extra_flag: false
        }
        for (const k in over) row[k] = over[k]
        return row
    }
    function setTasks(rows) { verify(Fixtures.set_task_rows(facade, "tasks", rows)) }

    function test_frame() {
        compare(win.title, "传输任务")
        verify(win.flags & Qt.FramelessWindowHint)
        verify(win.flags & Qt.Tool)
        compare([win.minimumWidth, win.minimumHeight], [640, 360])
        const panel = item("panel")
        compare([panel.x, panel.y, panel.width, panel.height], [24, 24, win.width - 48, win.height - 48])
        compare(item("title").text, "传输任务")
        compare(item("body").y, 56)
        const hide = item("hideContainer")
        compare([hide.x, hide.y, hide.width, hide.height], [win.width - 48 - 16 - 36, 10, 36, 36])
        const badge = item("countBadge")
        compare(badge.x, item("title").x + item("title").width + 10)
        compare([badge.y, badge.height], [15, 26])
    }

    function test_badge_counts_without_grouping_data() {
        return [
            { tag: "zero", count: 0, lang: "zh-CN", text: "进行中的传输 · 0" },
            { tag: "seven digits", count: 1234567, lang: "zh-CN", text: "进行中的传输 · 1234567" },
            { tag: "largest", count: 2147483647, lang: "en", text: "Transfers in progress · 2147483647" },
            { tag: "japanese", count: 3, lang: "ja", text: "転送が進行中 · 3" },
        ]
    }
    function test_badge_counts_without_grouping(data) {
        Fixtures.set_language(data.lang)
        set("task_count", data.count)
        compare(item("countText").text, data.text)
        compare(item("countBadge").width, item("countText").implicitWidth + 20)
    }

    function test_hide_button_and_its_hint() {
        mouseClick(item("hideButton"))
        compare(hideSpy.count, 1)
        compare(item("hideButton").Accessible.name, "隐藏任务窗口。")
        Fixtures.set_language("en")
        compare(item("hideButton").Accessible.name, "Hide the transfer task window.")
    }

    // Icons, texts and buttons of a card per job state.
    function test_card_per_state_data() {
        return [
            { tag: "transferring", key: "transferring", label: "传输中", dir: true, state: "", cancel: true },
            { tag: "relay sending", key: "transferring", label: "中继发送中", dir: true, state: "", cancel: true },
            { tag: "cancelling", key: "transferring", label: "正在取消…", dir: false,
              state: "state-transferring", hint: "传输状态：传输中。", cancel: false,
              cancelling: true },
            { tag: "no ellipsis is not cancelling", key: "transferring", label: "正在取消", dir: true,
              state: "", cancel: true },
            { tag: "waiting", key: "waiting", label: "等待接收方确认", dir: false,
              state: "state-waiting", hint: "传输状态：等待中。", cancel: true },
            { tag: "unknown key waits", key: "later", label: "排队中", dir: false,
              state: "state-waiting", hint: "传输状态：等待中。", cancel: true },
            { tag: "done", key: "success", label: "完成", dir: false,
              state: "state-success", hint: "传输状态：已完成。", cancel: false },
            { tag: "failed", key: "failed", label: "失败", dir: false,
              state: "state-failed", hint: "传输状态：失败。", cancel: false },
            { tag: "cancelled", key: "failed", label: "已取消", dir: false,
              state: "state-failed", hint: "传输状态：失败。", cancel: false },
            { tag: "declined", key: "failed", label: "接收方拒绝", dir: false,
              state: "state-failed", hint: "传输状态：失败。", cancel: false },
            { tag: "no label", key: "waiting", label: "", dir: false, state: "", cancel: true },
            // The texts arrive translated: only the row's own flag decides.
            { tag: "done in English", key: "success", label: "Done", dir: false,
              state: "state-success", hint: "传输状态：已完成。", cancel: false },
            { tag: "cancelled in German", key: "failed", label: "Abgebrochen", dir: false,
              state: "state-failed", hint: "传输状态：失败。", cancel: false },
        ]
    }
    function test_card_per_state(data) {
        setTasks([task({ status_key: data.key, status_text: data.label, can_cancel: data.cancel,
                         cancelling: data.cancelling === true })])
        const c = card(0)
        compare(part(c, "directionIcon") !== null, data.dir)
        if (data.dir) compare(part(c, "directionIcon").Accessible.role, Accessible.Graphic)
        const icon = part(c, "stateIcon")
        if (icon !== null) compare(findChild(icon, "glyph").Accessible.role, Accessible.Graphic)
        compare(icon !== null ? icon.glyph : "", data.state)
        if (icon !== null) compare(icon.status_text, data.hint)
        compare(part(c, "cancelButton") !== null, data.cancel)
        compare(part(c, "title").text, "书房的台式机")
        compare(part(c, "summary").text, "文件 3 个")
        compare(part(c, "startTime").text, "09:30")
        compare(part(c, "statusLine").text, "正在发送 report.pdf")
        compare(part(c, "progressText").text, "已传 1.0 MB / 4.0 MB · 总进度 25%")
        compare(part(c, "remainingTime").text, "剩余约 3 秒")
        compare(part(c, "speed").text, "传输速度 1.0 MB/s")
        compare(c.height, 136)
    }

    // Present icons follow each other 10 px apart from the line's start.
    function test_header_cells_close_up() {
        setTasks([task({ status_key: "success", status_text: "完成", show_progress: false })])
        let c = card(0)
        verify(part(c, "methodBadge") === null)
        compare(part(c, "stateIcon").mapToItem(c, 0, 0).x, 8)
        compare(part(c, "title").mapToItem(c, 0, 0).x, 8 + 18 + 10)
        setTasks([task({ show_progress: true, method: "" })])
        c = card(0)
        compare(part(c, "methodBadge").kind, "unknown")
        compare(part(c, "methodBadge").mapToItem(c, 0, 0).x, 8 + 28)
        compare(part(c, "directionIcon").outgoing, true)
        setTasks([task({ direction: "", status_key: "waiting", status_text: "" })])
        c = card(0)
        compare(part(c, "title").mapToItem(c, 0, 0).x, 8 + 28)
    }

    function test_long_peer_name_is_cut_at_280() {
        setTasks([task({ peer_label: "很长的设备名称".repeat(30), summary: "" })])
        const title = part(card(0), "title")
        compare(title.width, 280)
        verify(title.truncated)
    }

    function test_count_line_data() {
        return [
            { tag: "files", folders: false, lang: "zh-CN", text: "共 3 个文件 · 已完成 1 个 · 还剩 2 个" },
            { tag: "items", folders: true, lang: "zh-CN", text: "共 3 个项目 · 已完成 1 个 · 还剩 2 个" },
            { tag: "english orders completed first", folders: false, lang: "en",
              text: "1 of 3 files complete · 2 remaining" },
            { tag: "japanese", folders: true, lang: "ja", text: "3 項目中 1 が完了しました · 2 が残りました" },
            { tag: "ended before anything was counted", folders: false, lang: "en", counts: false,
              text: "" },
        ]
    }
    function test_count_line(data) {
        Fixtures.set_language(data.lang)
        setTasks([task({ has_folders: data.folders, counts_items: data.folders,
                         shows_counts: data.counts !== false })])
        compare(part(card(0), "countLine").text, data.text)
    }

    function test_progress_fill_data() {
        return [
            { tag: "empty", progress: 0, fill: 0 },
            { tag: "half", progress: 0.5, fill: 0.5 },
            { tag: "full", progress: 1, fill: 1 },
        ]
    }
    function test_progress_fill(data) {
        setTasks([task({ progress: data.progress })])
        const c = card(0)
        const track = part(c, "track")
        compare(track.mapToItem(c, 0, 0).x, 8 + 38)
        compare(track.width, win.width - 48 - 48 - 38)
        compare(part(c, "fill").width, track.width * data.fill)
    }

    function test_buttons_report_the_row() {
        setTasks([task({ has_location: true, location: "/home/u/inbox/report.pdf",
                         item_row_count: 1 })])
        const c = card(0)
        const open = part(c, "openLocationButton"), toggle = part(c, "detailsToggle"),
              cancel = part(c, "cancelButton")
        verify(open && toggle && cancel)
        // Open location, details, cancel, in that order at the line's end.
        compare(cancel.mapToItem(c, 0, 0).x + 30, 8 + c.width - 16)
        compare(toggle.mapToItem(c, 0, 0).x + 32 + 10, cancel.mapToItem(c, 0, 0).x)
        compare(open.mapToItem(c, 0, 0).x + 30 + 10, toggle.mapToItem(c, 0, 0).x)
        compare([open.tooltip, toggle.tooltip, cancel.tooltip],
                ["打开此任务对应的文件或文件夹位置。", "展开传输项目详情", "取消这项发送传输。"])
        mouseClick(open)
        compare(openSpy.count, 1)
        compare(openSpy.signalArguments[0][0], "/home/u/inbox/report.pdf")
        mouseClick(toggle)
        compare(sentToggleSpy.count, 1)
        compare(sentToggleSpy.signalArguments[0][0], "send:1")
        mouseClick(cancel)
        compare(cancelSpy.count, 1)
        compare(cancelSpy.signalArguments[0][0], "send:1")
        compare(receivedToggleSpy.count, 0)
    }

    // Anything but "sent" is a receive: its toggle and its cancel wording.
    function test_other_directions_are_receives_data() {
        return [{ tag: "received", dir: "received" }, { tag: "empty", dir: "" }, { tag: "odd", dir: "Sent" }]
    }
    function test_other_directions_are_receives(data) {
        setTasks([task({ direction: data.dir, job_key: "recv:7", item_row_count: 1 })])
        const c = card(0)
        compare(part(c, "cancelButton").tooltip, "取消这项接收传输。")
        mouseClick(part(c, "detailsToggle"))
        compare(receivedToggleSpy.count, 1)
        compare(receivedToggleSpy.signalArguments[0][0], "recv:7")
        compare(sentToggleSpy.count, 0)
        Fixtures.set_language("ja")
        compare(part(c, "cancelButton").tooltip, "この受信転送をキャンセルします。")
    }

    function test_no_item_rows_no_toggle() {
        setTasks([task({ item_row_count: 0, expanded: true })])
        const c = card(0)
        verify(part(c, "detailsToggle") === null)
        verify(part(c, "openLocationButton") === null)
        compare(c.height, 136)
    }

    function test_expand_and_collapse() {
        verify(Fixtures.set_task_rows(facade, "sent_items", [itemRow({})]))
        setTasks([task({ item_row_count: 1 }), task({ job_key: "send:2" })])
        const c = card(0)
        compare(c.height, 136)
        verify(part(c, "itemList") === null)
        const second = list().itemAtIndex(1)
        compare(second.y, 136 + 12)

        setTasks([task({ item_row_count: 1, expanded: true }), task({ job_key: "send:2" })])
        // The list is there at once; the card grows over 220 ms.
        verify(part(c, "itemList") !== null)
        verify(c.height < 208)
        compare(part(c, "detailsToggle").tooltip, "折叠传输项目详情")
        tryCompare(c, "height", 208, 1000)
        tryCompare(second, "y", 208 + 12, 1000)
        tryCompare(part(c, "detailsToggle"), "icon_rotation", 180, 1000)

        setTasks([task({ item_row_count: 1 }), task({ job_key: "send:2" })])
        compare(part(c, "itemListSlot").item, null)
        verify(c.height > 136)
        tryCompare(c, "height", 136, 1000)
        tryCompare(part(c, "detailsToggle"), "icon_rotation", 0, 1000)
    }

    // The titles follow the rows' state keys; the status texts beside them
    // arrive in any language and decide nothing.
    function test_item_panel_titles_data() {
        return [
            { tag: "done", state: "done", label: "完成", dir: "sent", title: "已完成项目" },
            { tag: "failed", state: "failed", label: "失败", dir: "received", title: "失败项目" },
            { tag: "cancelling", state: "cancelling", label: "正在取消…", dir: "sent", title: "正在取消" },
            { tag: "cancelled", state: "cancelled", label: "已取消", dir: "sent", title: "已取消项目" },
            { tag: "declined", state: "declined", label: "接收方拒绝", dir: "sent", title: "接收方拒绝" },
            { tag: "sending", state: "transferring", label: "传输中", dir: "sent", title: "正在发送" },
            { tag: "receiving", state: "transferring", label: "传输中", dir: "received", title: "正在接收" },
            { tag: "awaiting approval", state: "awaiting_approval", label: "等待接收方确认", dir: "sent",
              title: "正在发送" },
            { tag: "failed in English", state: "failed", label: "Failed", dir: "sent", title: "失败项目" },
            { tag: "done in German", state: "done", label: "Fertig", dir: "received", title: "已完成项目" },
            { tag: "a failed word, yet transferring", state: "transferring", label: "失败", dir: "received",
              title: "正在接收" },
        ]
    }
    function test_item_panel_titles(data) {
        const key = data.dir === "sent" ? "send:1" : "recv:1"
        const model = data.dir === "sent" ? "sent_items" : "received_items"
        verify(Fixtures.set_task_rows(facade, model, [itemRow({ job_key: key, status_text: data.label,
                                                                task_state: data.state })]))
        setTasks([task({ direction: data.dir, job_key: key, status_text: data.label, task_state: data.state,
                         item_row_count: 1, expanded: true })])
        const c = card(0)
        compare(part(c, "listTitle").text, data.title)
        compare(part(c, "itemState").text, data.title)
        verify(Qt.colorEqual(part(c, "listTitle").color, facade.accent_color))
        const danger = data.state === "failed" ? "#B42318" : "#636976"
        verify(Qt.colorEqual(part(c, "itemState").color, danger))
    }

    function test_item_entry() {
        verify(Fixtures.set_task_rows(facade, "sent_items", [
            itemRow({ job_key: "send:other", name: "other.txt" }),
            itemRow({ status_text: "失败", task_state: "failed", detail_text: "连接中断", progress: 0.5 })]))
        setTasks([task({ item_row_count: 1, expanded: true })])
        const c = card(0)
        const entry = part(c, "itemEntry")
        // The other job's row is not drawn and takes no room.
        compare(entry.parent.visible, false)
        const shown = slots(entry.parent.parent, "itemEntry").filter(e => e.visible)
        compare(shown.length, 1)
        const mine = shown[0].children[0]
        // The card lays its item rows out 34 px each, under a title of 38 px.
        compare(mine.height, 34)
        compare(part(c, "itemListSlot").height, 72)
        compare(findChild(mine, "itemName").text, "report.pdf")
        compare(findChild(mine, "itemDetail").text, "连接中断")
        compare(findChild(mine, "itemState").text, "失败项目")
        verify(Qt.colorEqual(findChild(mine, "itemState").color, "#B42318"))
        verify(Qt.colorEqual(findChild(mine, "itemName").color, "#111827"))
        compare(findChild(mine, "itemFill").width, findChild(mine, "itemTrack").width * 0.5)
        compare(findChild(mine, "itemTrack").width, win.width - 48 - 48 - 32 - 10)
        compare(findChild(mine, "kindLabel").has_shell_icon, false)
        // The item's icon is an image without a name for assistive technology.
        const glyph = findChild(findChild(mine, "kindLabel"), "glyph")
        compare(glyph.Accessible.role, Accessible.Graphic)
        compare(glyph.Accessible.name, "")
        compare(shown[0].mapToItem(part(c, "box"), 0, 0).y, 24)
        set("dark_mode", true)
        verify(Qt.colorEqual(findChild(mine, "itemState").color, "#FCA5A5"))
    }

    function test_pending_cards() {
        setTasks([task({})])
        verify(Fixtures.set_task_rows(facade, "pending_requests", [
            { action_label: "取消", job_key: "recv:pair-1", title: "使用配对码 K7Q2", state_text: "等待发送方连接",
              summary: "", is_request: false },
            { action_label: "拒绝", job_key: "recv:req", title: "Phone", state_text: "等待你确认",
              summary: "文件 1 个", is_request: true },
            { action_label: "取消", job_key: "recv:pair-2", title: "配对码接收", state_text: "正在连接",
              summary: "", is_request: false }]))
        settle()
        const column = list().footerItem.children[0]
        const cards = slots(column, "pendingCard")
        compare(cards.length, 3)
        compare(cards.map(s => s.visible), [true, false, true])
        // Waiting requests leave no gap: the two pairing cards follow each other.
        const first = cards[0].mapToItem(list().contentItem, 0, 0).y
        compare(first, 136 + 12)
        compare(cards[2].mapToItem(list().contentItem, 0, 0).y, first + 74 + 12)
        compare(cards[0].x + column.x, 16)
        compare(cards[0].width, win.width - 48 - 32)
        const c = cards[0].children[0]
        compare(findChild(c, "entryTitle").text, "使用配对码 K7Q2")
        compare(findChild(c, "entryStatus").text, "等待发送方连接")
        compare(findChild(c, "label").text, "取消")
        compare(c.tooltip, "取消当前配对码接收任务。")
        const button = findChild(c, "cancelPairingButton")
        compare([button.width, button.height, button.x, button.y], [92, 32, c.width - 104, 12])
        mouseClick(button)
        mouseClick(button)
        compare(pairingSpy.count, 2)
        compare(pairingSpy.signalArguments[1][0], "recv:pair-1")
        verify(item("emptyHint").visible === false)
    }

    function test_empty_hint_data() {
        return [
            { tag: "nothing", rows: 0, count: 0, hint: true },
            { tag: "counted without rows", rows: 0, count: 2, hint: false },
            { tag: "rows without count", rows: 1, count: 0, hint: false },
        ]
    }
    function test_empty_hint(data) {
        setTasks(data.rows ? [task({})] : [])
        set("task_count", data.count)
        compare(item("emptyHint").visible, data.hint)
        if (data.hint) {
            compare(item("emptyHint").text, "暂无传输任务")
            compare(item("emptyHint").mapToItem(list().contentItem, 0, 0).y, 0)
            compare(list().originY + list().contentY, -16)
            Fixtures.set_language("en")
            compare(item("emptyHint").text, "No transfer tasks.")
        }
    }

    // A shortened clock: the window asks to be hidden one interval after its
    // last task ended, and only when it was shown for running tasks.
    function test_auto_hide() {
        compare(win.auto_hide_timer.interval, 10000)
        win.auto_hide_timer.interval = 1500
        set("shown", true)
        set("has_tasks", true)
        set("task_count", 3)
        // While tasks run the clock does not.
        verify(!win.auto_hide_timer.running)
        set("task_count", 0)
        tryCompare(autoHideSpy, "count", 1, 10000)

        // A task within the wait stops it; the next drop waits a full
        // interval: when the first wait would have ended, nothing was asked.
        autoHideSpy.clear()
        set("task_count", 1)
        set("task_count", 0)
        let stoppedByTask = null
        let askedAtFirstEnd = null
        clockA.act = () => {
            Fixtures.set(facade, "task_count", 1)
            stoppedByTask = !win.auto_hide_timer.running
            Fixtures.set(facade, "task_count", 0)
        }
        clockA.interval = 750
        clockB.act = () => { askedAtFirstEnd = autoHideSpy.count }
        clockB.interval = 1500
        clockA.start()
        clockB.start()
        tryVerify(() => askedAtFirstEnd !== null, 10000)
        verify(stoppedByTask)
        compare(askedAtFirstEnd, 0)
        tryCompare(autoHideSpy, "count", 1, 10000)

        // Hiding clears the flags and stops it.
        set("shown", false)
        set("has_tasks", false)
        autoHideSpy.clear()
        verify(!win.auto_hide_timer.running)
        // Shown while nothing ran: never.
        set("shown", true)
        verify(!win.auto_hide_timer.running)
        compare(autoHideSpy.count, 0)
    }

    // The desktop grows the window from 2 x 2 px; at the end the layout is the
    // window's full one.
    function test_slide_reaches_its_end_state() {
        setTasks([task({})])
        set("animating", true)
        compare([win.minimumWidth, win.minimumHeight], [1, 1])
        win.width = 2
        win.height = 2
        settle()
        compare([win.width, win.height], [2, 2])
        compare(item("body").width, 50)
        compare(card(0).width, 18)
        for (let step = 1; step <= 15; ++step) {
            const t = step / 15
            win.width = Math.round(2 + (700 - 2) * t)
            win.height = Math.round(2 + (420 - 2) * t)
            wait(16)
        }
        set("animating", false)
        compare([win.minimumWidth, win.minimumHeight], [640, 360])
        compare([win.width, win.height], [700, 420])
        compare(item("panel").width, 652)
        compare(item("body").height, 420 - 48 - 56)
        compare(card(0).width, 620)
        compare(part(card(0), "track").width, 700 - 96 - 38)
        compare(item("hideContainer").x, 652 - 16 - 36)
    }

    function test_dark_mode_recolours_data() {
        return [
            { tag: "light", dark: false, panel: "#FFFFFF", header: "#F7F9FB", card: "#F8FAFC",
              border: "#D1D5DB", title: "#111827", hint: "#636976" },
            { tag: "dark", dark: true, panel: "#202D35", header: "#263740", card: "#202D35",
              border: "#4A5A63", title: "#E5EDF0", hint: "#A0B0B7" },
        ]
    }
    function test_dark_mode_recolours(data) {
        set("dark_mode", data.dark)
        verify(Qt.colorEqual(item("panel").color, data.panel))
        verify(Qt.colorEqual(item("header").color, data.header))
        verify(Qt.colorEqual(item("emptyHint").color, data.hint))
        setTasks([task({})])
        verify(Qt.colorEqual(card(0).color, data.card))
        verify(Qt.colorEqual(card(0).border.color, data.border))
        verify(Qt.colorEqual(part(card(0), "title").color, data.title))
    }

    // 200 cards: the list makes only what it shows and scrolls to the end.
    function test_many_cards_scroll() {
        const rows = []
        for (let i = 0; i < 200; ++i) {
            rows.push(task({ job_key: "send:" + i, peer_label: "设备 " + i,
                             status_key: i % 2 ? "success" : "transferring",
                             status_text: i % 2 ? "完成" : "传输中" }))
        }
        setTasks(rows)
        const l = list()
        compare(l.count, 200)
        tryVerify(() => l.contentHeight >= 200 * 136 + 199 * 12, 2000)
        l.positionViewAtEnd()
        const last = l.itemAtIndex(199)
        verify(last)
        compare(last.children[0].row.peer_label, "设备 199")
        verify(l.itemAtIndex(0) === null)
    }

    // The 30 px border resizes the window from every edge and corner, never
    // below its minimum; presses inside the panel resize nothing. Without
    // compositing the panel fills the window and a 6 px border lies over its
    // edges, above the header and the list.
    function test_resize_border_data() {
        return [
            { tag: "right", x: 675, y: 190, dx: 60, dy: 0, w: 740, h: 380, moved: false },
            { tag: "bottom", x: 340, y: 375, dx: 0, dy: 40, w: 680, h: 420, moved: false },
            { tag: "left", x: 5, y: 190, dx: 30, dy: 0, w: 650, h: 380, moved: true },
            { tag: "top left", x: 5, y: 5, dx: -20, dy: -10, w: 700, h: 390, moved: true },
            { tag: "bottom right", x: 675, y: 375, dx: -200, dy: -200, w: 640, h: 360, moved: false },
            { tag: "inside the panel", x: 340, y: 250, dx: 60, dy: 60, w: 680, h: 380, moved: false },
            { tag: "opaque, right over the list", opaque: true, x: 677, y: 190, dx: 60, dy: 0,
              w: 740, h: 380, moved: false },
            { tag: "opaque, bottom over the list", opaque: true, x: 340, y: 377, dx: 0, dy: 40,
              w: 680, h: 420, moved: false },
            { tag: "opaque, left over the list", opaque: true, x: 2, y: 190, dx: 30, dy: 0,
              w: 650, h: 380, moved: true },
            { tag: "opaque, top left over the header", opaque: true, x: 2, y: 2, dx: -20, dy: -10,
              w: 700, h: 390, moved: true },
            { tag: "opaque, bottom right", opaque: true, x: 678, y: 378, dx: 50, dy: 30,
              w: 730, h: 410, moved: false },
            { tag: "opaque, beside the edge", opaque: true, x: 668, y: 190, dx: 60, dy: 0,
              w: 680, h: 380, moved: false }
        ]
    }
    function test_resize_border(data) {
        Theme.compositing = !data.opaque
        win.width = 680
        win.height = 380
        win.x = 300
        win.y = 200
        verify(item("resizeBorder"))
        const c = win.contentItem
        // The pointer moves on the screen: each event is placed relative to
        // where the window is by then.
        const gx = win.x + data.x, gy = win.y + data.y
        mousePress(c, data.x, data.y)
        mouseMove(c, gx + data.dx / 2 - win.x, gy + data.dy / 2 - win.y, -1, Qt.LeftButton)
        mouseMove(c, gx + data.dx - win.x, gy + data.dy - win.y, -1, Qt.LeftButton)
        mouseRelease(c, gx + data.dx - win.x, gy + data.dy - win.y)
        compare([win.width, win.height], [data.w, data.h])
        compare(win.x + win.width, data.moved ? 300 + 680 : 300 + data.w)
        if (data.tag === "top left") compare(win.y + win.height, 200 + 380)
    }
}
