import QtQuick
import QtTest
import KorvaLine.Ui

// The receive page against a facade the test fills.
Item {
    id: board
    width: 952
    height: 700

    Component {
        id: pageComponent
        ReceivePage {
            width: board.width
            height: board.height
        }
    }

    SignalSpy { id: acceptSpy; signalName: "accept_request" }
    SignalSpy { id: declineSpy; signalName: "decline_request" }
    SignalSpy { id: cancelSpy; signalName: "cancel_pairing_receive" }

    TestCase {
        id: test
        name: "ReceivePage"
        when: windowShown

        property var facade
        property var page

        readonly property var waitingRow: ({
            action_label: "拒绝", job_key: "lan-recv", request_id: "11", title: "<b>Desk</b> &amp; طاولة",
            state_text: "等待你确认", summary: "文本 5 字节", is_request: true
        })
        readonly property var codeRequestRow: ({
            action_label: "取消", job_key: "recv:42", request_id: "12", title: "Laptop",
            state_text: "等待你确认", summary: "文件 1 个", is_request: true
        })
        readonly property var declinedRow: ({
            action_label: "拒绝", job_key: "lan-recv", request_id: "11", title: "Desk",
            state_text: "正在拒绝请求…", summary: "文本 5 字节", is_request: true, decline_sent: true
        })
        readonly property var taskRow: ({
            action_label: "取消", job_key: "recv:7", title: "使用配对码 K7Q", state_text: "", summary: "",
            is_request: false
        })

        function init() {
            Fixtures.set_language("zh-CN")
            Theme.dark = false
            facade = Fixtures.main_window()
            page = createTemporaryObject(pageComponent, board, { facade: facade })
            verify(page)
            for (const spy of [acceptSpy, declineSpy, cancelSpy]) {
                spy.target = facade
                spy.clear()
            }
        }

        function child(name) { return findChild(page, name) }
        function card(i) { return findChild(page, "requestCard_" + i) }
        function shown(item) { return item !== null && item.visible }

        function test_lan_status_follows_the_service_data() {
            return [
                { tag: "stopped light", running: false, dark: false, text: "本机局域网接收尚未启动", colour: "#636976" },
                { tag: "stopped dark", running: false, dark: true, text: "本机局域网接收尚未启动", colour: "#a0b0b7" },
                { tag: "running light", running: true, dark: false, text: "本机局域网接收已经启动", colour: "#14793a" },
                { tag: "running dark", running: true, dark: true, text: "本机局域网接收已经启动", colour: "#86efac" },
            ]
        }
        function test_lan_status_follows_the_service(data) {
            Theme.dark = data.dark
            Fixtures.set(facade, "lan_receive_running", data.running)
            const line = child("lanStatus")
            compare(line.text, data.text)
            compare(String(line.color), data.colour)
        }

        function test_column_widths() {
            compare(child("contentColumn").width, board.width - 16)
            compare(child("pageTitle").width, board.width - 28)
            compare(child("pendingList").width, board.width - 28)
            compare(child("divider").height, 1)
        }

        function test_pairing_button_opens_the_receive_dialog() {
            Fixtures.set(facade, "send_code_dialog_visible", true)
            mouseClick(child("pairingReceiveButton"))
            compare(facade.send_code_dialog_visible, false)
            compare(facade.receive_code_dialog_visible, true)
        }

        function test_empty_list_and_count() {
            compare(child("pendingHeader").text, "待确认任务 · 0")
            verify(shown(child("emptyHint")))
            compare(child("emptyHint").height, 32)
            compare(card(0), null)
            Fixtures.set_pending_requests(facade, [taskRow, waitingRow, declinedRow])
            compare(child("pendingHeader").text, "待确认任务 · 3")
            verify(!shown(child("emptyHint")))
            verify(card(2) !== null)
            Fixtures.set_pending_requests(facade, [])
            compare(child("pendingHeader").text, "待确认任务 · 0")
            verify(shown(child("emptyHint")))
        }

        function test_card_texts_and_buttons_data() {
            return [
                { tag: "waiting", row: waitingRow, title: "<b>Desk</b> &amp; طاولة 想发给你",
                  status: "等待你确认", summary: "文本 5 字节", decline: "拒绝", accept: true, cancel: false },
                { tag: "waiting on a code job", row: codeRequestRow, title: "Laptop 想发给你",
                  status: "等待你确认", summary: "文件 1 个", decline: "取消", accept: true, cancel: false },
                { tag: "declined", row: declinedRow, title: "Desk 想发给你",
                  status: "正在拒绝请求…", summary: "文本 5 字节", decline: null, accept: false, cancel: false },
                { tag: "pairing task", row: taskRow, title: "使用配对码 K7Q",
                  status: null, summary: null, decline: null, accept: false, cancel: true },
            ]
        }
        function test_card_texts_and_buttons(data) {
            Fixtures.set_pending_requests(facade, [data.row])
            const c = card(0)
            verify(c)
            const title = findChild(c, "title")
            compare(title.text, data.title)
            compare(title.textFormat, Text.PlainText)
            const status = findChild(c, "statusLine")
            compare(status.visible, data.status !== null)
            if (data.status !== null) {
                compare(status.text, data.status)
                compare(String(status.color), String(facade.accent))
                compare(status.textFormat, Text.PlainText)
            }
            const summary = findChild(c, "summaryLine")
            compare(summary.visible, data.summary !== null)
            if (data.summary !== null) compare(summary.text, data.summary)
            const decline = findChild(c, "declineButton")
            compare(decline.visible, data.decline !== null)
            if (data.decline !== null) {
                compare(decline.text, data.decline)
                compare(decline.height, 36)
            }
            compare(findChild(c, "acceptButton").visible, data.accept)
            compare(findChild(c, "cancelButton").visible, data.cancel)
        }

        function test_card_heights_leave_no_gap_for_missing_lines() {
            Fixtures.set_pending_requests(facade, [waitingRow, taskRow])
            const full = card(0), task = card(1)
            tryCompare(full, "width", board.width - 28)
            const title = findChild(full, "title").height
            const line = findChild(full, "statusLine").height
            tryCompare(full, "height", 10 + title + 5 + line + 5 + line + 5 + 36 + 10)
            tryCompare(task, "height", 10 + title + 5 + 36 + 10)
            compare(task.y - full.y, full.height + 6)
        }

        // An answer names the request the card shows, a cancel the task's job.
        function test_answers_name_the_request_and_a_cancel_the_job_data() {
            return [
                { tag: "accept lan", row: waitingRow, button: "acceptButton", spy: acceptSpy, key: "11" },
                { tag: "accept code job", row: codeRequestRow, button: "acceptButton", spy: acceptSpy, key: "12" },
                { tag: "decline lan", row: waitingRow, button: "declineButton", spy: declineSpy, key: "11" },
                { tag: "cancel code job", row: codeRequestRow, button: "declineButton", spy: declineSpy, key: "12" },
                { tag: "cancel task", row: taskRow, button: "cancelButton", spy: cancelSpy, key: "recv:7" },
            ]
        }
        function test_answers_name_the_request_and_a_cancel_the_job(data) {
            const alone = data.row === taskRow
            Fixtures.set_pending_requests(facade, alone ? [taskRow] : [taskRow, data.row])
            const c = card(alone ? 0 : 1)
            const button = findChild(c, data.button)
            mouseClick(button)
            compare(data.spy.count, 1)
            compare(data.spy.signalArguments[0][0], data.key)
            // A second click before the desktop answers sends nothing.
            verify(!button.enabled)
            mouseClick(button)
            compare(data.spy.count, 1)
            for (const other of [acceptSpy, declineSpy, cancelSpy])
                if (other !== data.spy) compare(other.count, 0)
        }

        function test_declined_row_updates_the_card_in_place() {
            Fixtures.set_pending_requests(facade, [taskRow, waitingRow])
            const first = card(0), second = card(1)
            mouseClick(findChild(second, "declineButton"))
            compare(declineSpy.count, 1)
            Fixtures.set_pending_requests(facade, [taskRow, declinedRow])
            compare(card(0), first)
            compare(card(1), second)
            compare(findChild(second, "statusLine").text, "正在拒绝请求…")
            verify(!findChild(second, "acceptButton").visible)
            verify(!findChild(second, "declineButton").visible)
        }

        function test_english_texts() {
            Fixtures.set_language("en")
            Fixtures.set_pending_requests(facade, [waitingRow])
            compare(child("pageTitle").text, "Receive")
            compare(child("pendingHeader").text, "Pending requests · 1")
            compare(findChild(card(0), "title").text, "<b>Desk</b> &amp; طاولة wants to send you")
            compare(findChild(findChild(card(0), "acceptButton"), "label").text, "Accept")
        }

        function test_mustard_accent_keeps_the_label_white() {
            Fixtures.set(facade, "accent", "#806622")
            compare(String(findChild(child("pairingReceiveButton"), "label").color), "#ffffff")
            Fixtures.set(facade, "accent", "#0F766E")
            compare(String(findChild(child("pairingReceiveButton"), "label").color), "#ffffff")
        }

        // The hints of the receive page, each on its button.
        function test_hints_data() {
            return [
                { tag: "pairing receive", card: -1, anchor: "pairingReceiveButton", text: "输入发送方提供的配对码接收文件。" },
                { tag: "accept", card: 1, anchor: "acceptButton", text: "接受请求并开始接收文件。" },
                { tag: "decline", card: 1, anchor: "declineButton", text: "取消或拒绝这次接收请求。" },
                { tag: "cancel pairing receive", card: 0, anchor: "cancelButton", text: "取消当前配对码接收任务。" },
            ]
        }
        function test_hints(data) {
            Fixtures.set_pending_requests(facade, [taskRow, waitingRow])
            const host = data.card < 0 ? page : card(data.card)
            const hint = findChild(findChild(host, data.anchor), "hint")
            verify(hint !== null)
            compare(hint.text, data.text)
            verify(hint.enabled)
            compare(hint.delay, 500)
        }
    }
}
