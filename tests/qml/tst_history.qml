import QtQuick
import QtTest
import KorvaLine.Ui

// The history page against a facade the test fills.
Item {
    id: board
    width: 1000
    height: 760

    Component {
        id: pageComponent
        HistoryPage {
            width: board.width
            height: board.height
        }
    }

    SignalSpy { id: filterSpy; signalName: "set_history_filter" }
    SignalSpy { id: searchSpy; signalName: "set_history_search" }
    SignalSpy { id: selectAllSpy; signalName: "select_all_history" }
    SignalSpy { id: endSpy; signalName: "end_history_selection" }
    SignalSpy { id: toggleSelectSpy; signalName: "toggle_history_selection" }
    SignalSpy { id: detailsSpy; signalName: "toggle_history_details" }
    SignalSpy { id: deleteSpy; signalName: "request_delete_selected_history" }
    SignalSpy { id: clearSpy; signalName: "request_clear_history" }
    SignalSpy { id: retrySpy; signalName: "retry_transfer" }
    SignalSpy { id: copySpy; signalName: "copy_text" }
    SignalSpy { id: previewSpy; signalName: "preview_history_image" }
    SignalSpy { id: openSpy; signalName: "open_path" }
    SignalSpy { id: revealSpy; signalName: "show_in_folder" }

    TestCase {
        id: test
        name: "HistoryPage"
        when: windowShown

        property var facade
        property var page
        readonly property var spies: [filterSpy, searchSpy, selectAllSpy, endSpy, toggleSelectSpy,
            detailsSpy, deleteSpy, clearSpy, retrySpy, copySpy, previewSpy, openSpy, revealSpy]

        // A history row; `over` replaces fields.
        function row(id, over) {
            const r = {
                direction: "sent", peer_title: "发送给 Desk", day_header: "", id: id,
                kind_label: "文件", record_detail: "P2P", state_key: "success", state_label: "成功",
                content_summary: "1 个文件", time_text: "09:30", title_text: "report.txt",
                detail_rows: 0, detail_folders: 0, details_have_content: false, has_details: false, can_retry: false, details_open: false,
                selected: false, show_date: false
            }
            for (const k in over) r[k] = over[k]
            return r
        }
        function rows(n, over) {
            const out = []
            for (let i = 0; i < n; ++i) out.push(row("record-" + i + "-1", over))
            return out
        }

        function init() {
            Fixtures.set_language("zh-CN")
            Theme.dark = false
            Theme.accentKey = "teal"
            facade = Fixtures.main_window()
            page = createTemporaryObject(pageComponent, board, { facade: facade })
            verify(page)
            for (const spy of spies) {
                spy.target = facade
                spy.clear()
            }
        }

        function child(name) { return findChild(page, name) }
        function entry(i) { return findChild(page, "entry_" + i) }
        function colour(c) { return String(c).toLowerCase() }
        function set_rows(list) { Fixtures.set_rows(facade, "history_groups", list) }

        function test_layout_of_the_toolbar() {
            compare(child("toolbarArea").width, 1000)
            compare(child("directionFilter").width, 280)
            compare(child("searchCell").x, 288)
            compare(child("searchCell").width, 1000 - 280 - 78 - 16)
            compare(child("manageToggle").x, 1000 - 78)
            compare(child("manageToggle").width, 78)
            compare(findChild(child("directionFilter"), "filter_sent").x, 0)
            compare(findChild(child("directionFilter"), "filter_all").width, 72)
            compare(findChild(child("directionFilter"), "filter_sent").width, 92)
            compare(findChild(child("directionFilter"), "filter_received").width, 110)
        }

        // The three segments speak at one size, the largest at which each
        // language's labels fit their fixed widths.
        function test_filter_labels_share_one_size_data() {
            return ["zh-CN", "en", "de", "ja", "fr", "es", "it", "ko"].map(l => ({ tag: l, language: l }))
        }
        function test_filter_labels_share_one_size(data) {
            Fixtures.set_language(data.language)
            const labels = ["all", "sent", "received"].map(k => findChild(child("filter_" + k), "label"))
            const size = labels[0].font.pixelSize
            verify(size >= 10 && size <= 13, size)
            if (data.language === "zh-CN") compare(size, 13)
            for (const l of labels) {
                compare(l.font.pixelSize, size, l.text)
                verify(l.implicitWidth <= l.width + 0.5, l.text + " " + l.implicitWidth + " " + l.width)
            }
            Fixtures.set_language("zh-CN")
        }

        function test_filter_follows_the_desktop_data() {
            return [
                { tag: "all", filter: "all", selected: "all" },
                { tag: "sent", filter: "sent", selected: "sent" },
                { tag: "received", filter: "received", selected: "received" },
                { tag: "unknown", filter: "Sent", selected: "" },
                { tag: "empty", filter: "", selected: "" },
            ]
        }
        function test_filter_follows_the_desktop(data) {
            Fixtures.set(facade, "history_filter", data.filter)
            for (const key of ["all", "sent", "received"]) {
                const chip = child("filter_" + key)
                compare(chip.selected, key === data.selected, key)
                compare(colour(findChild(chip, "label").color),
                        key === data.selected ? "#ffffff" : "#111827", key)
            }
        }

        function test_filter_clicks_ask_for_their_key_data() {
            return [
                { tag: "all again", key: "all" },
                { tag: "sent", key: "sent" },
                { tag: "received", key: "received" },
            ]
        }
        function test_filter_clicks_ask_for_their_key(data) {
            mouseClick(child("filter_" + data.key))
            compare(filterSpy.count, 1)
            compare(filterSpy.signalArguments[0][0], data.key)
            // The page waits for the desktop: the selection has not moved.
            compare(child("filter_all").selected, true)
        }

        function test_mustard_accent_gives_a_white_label() {
            Theme.accentKey = "mustard"
            compare(colour(findChild(child("filter_all"), "label").color), "#ffffff")
            Theme.dark = true
            compare(colour(findChild(child("filter_sent"), "label").color), "#e5edf0")
            compare(colour(child("directionFilter").color), "#293840")
        }

        function test_search_sends_the_whole_text_on_every_edit() {
            const field = child("searchField")
            mouseClick(field)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            keyClick(Qt.Key_C)
            keyClick(Qt.Key_Backspace)
            compare(searchSpy.count, 4)
            compare([0, 1, 2, 3].map(i => searchSpy.signalArguments[i][0]), ["a", "ab", "abc", "ab"])
            // The field's text is the window's search text.
            compare(facade.history_search, "ab")
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Backspace)
            compare(searchSpy.signalArguments[5][0], "")
            compare(facade.history_search, "")
        }

        function test_search_shows_what_the_desktop_holds() {
            Fixtures.set(facade, "history_search", "kept")
            // A new page shows the kept query.
            const again = createTemporaryObject(pageComponent, board, { facade: facade })
            compare(findChild(again, "searchField").text, "kept")
            again.visible = false
            const field = child("searchField")
            compare(field.text, "kept")
            // The user edits, then the desktop sets another text: the field
            // follows without a report, and the next edit builds on it.
            mouseClick(field)
            field.cursorPosition = field.text.length
            keyClick(Qt.Key_S)
            compare(searchSpy.count, 1)
            compare(searchSpy.signalArguments[0][0], "kepts")
            Fixtures.set(facade, "history_search", "new")
            compare(field.text, "new")
            compare(searchSpy.count, 1)
            field.cursorPosition = field.text.length
            keyClick(Qt.Key_X)
            compare(searchSpy.signalArguments[1][0], "newx")
        }

        function test_search_clear_button_reports_the_empty_text() {
            const field = child("searchField")
            const clear = findChild(field, "clearButton")
            verify(!clear.visible)
            mouseClick(field)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            verify(clear.visible)
            // Inside the field, at its right end, and the text stops before it.
            verify(clear.x + clear.width <= field.width)
            verify(field.rightPadding >= clear.width)
            mouseClick(clear)
            compare(field.text, "")
            compare(facade.history_search, "")
            compare(searchSpy.count, 3)
            compare(searchSpy.signalArguments[2][0], "")
            verify(!clear.visible)
            verify(field.activeFocus)
        }

        function test_search_context_menu_speaks_the_language_data() {
            return [
                { tag: "zh-CN", language: "zh-CN", texts: ["剪切", "复制", "粘贴", "全选"] },
                { tag: "de", language: "de", texts: ["Ausschneiden", "Kopieren", "Einfügen", "Alles auswählen"] },
                { tag: "ja", language: "ja", texts: ["切り取り", "コピー", "貼り付け", "すべて選択"] },
            ]
        }
        function test_search_context_menu_speaks_the_language(data) {
            Fixtures.set_language(data.language)
            const menu = child("searchField").menu
            compare([0, 1, 2, 3].map(i => menu.itemAt(i).text), data.texts)
        }

        function test_search_context_menu_edits_like_typing() {
            Fixtures.set_language("en")
            const field = child("searchField")
            const menu = field.menu
            mouseClick(field)
            for (const key of [Qt.Key_A, Qt.Key_B, Qt.Key_C]) keyClick(key)
            searchSpy.clear()
            mouseClick(field, 20, 18, Qt.RightButton)
            tryVerify(() => menu.opened, 1000)
            const items = [0, 1, 2, 3].map(i => menu.itemAt(i))
            compare(items.map(i => i.text), ["Cut", "Copy", "Paste", "Select All"])
            compare(items.map(i => i.enabled).slice(0, 2), [false, false])
            compare(items[3].enabled, true)
            items[3].triggered()
            compare(field.selectedText, "abc")
            compare(searchSpy.count, 0)
            items[0].triggered()
            compare(field.text, "")
            compare(searchSpy.count, 1)
            compare(searchSpy.signalArguments[0][0], "")
            compare(facade.history_search, "")
            verify(items[2].enabled)
            items[2].triggered()
            items[2].triggered()
            compare(field.text, "abcabc")
            compare(searchSpy.count, 3)
            compare(searchSpy.signalArguments[2][0], "abcabc")
            menu.close()
            // A left press does not open the menu.
            mouseClick(field, 20, 18)
            verify(!menu.opened)
        }

        function test_empty_state_or_list() {
            const empty = child("emptyStateHolder"), list = child("entryListHolder")
            verify(empty.item)
            compare(list.item, null)
            compare(child("emptyTitle").text, "没有找到传输记录")
            set_rows([row("record-1-1", {})])
            compare(empty.item, null)
            verify(list.item)
            compare(list.y, empty.y)
            set_rows([])
            verify(empty.item)
            compare(list.item, null)
        }

        function test_day_headings_come_from_the_rows() {
            set_rows([row("a", { day_header: "今天" }), row("b", {}),
                      row("c", { day_header: "更早", show_date: true, time_text: "2024-05-01 08:00" })])
            tryVerify(() => entry(2) !== null)
            const texts = [0, 1, 2].map(i => {
                const h = findChild(entry(i), "dayHeading")
                return h ? h.text : null
            })
            compare(texts, ["今天", null, "更早"])
            compare(entry(0).height, 30 + 84 + 6)
            compare(entry(1).height, 84 + 6)
            compare(findChild(entry(0), "card").y, 30)
            compare(findChild(entry(1), "card").y, 0)
            compare(entry(1).y, entry(0).y + 120)
            // The older entry's time column holds the date.
            compare(findChild(entry(2), "timeColumn").width, 112)
            compare(findChild(entry(1), "timeColumn").width, 32)
            compare(findChild(entry(1), "textColumn").width - findChild(entry(2), "textColumn").width, 80)
        }

        function test_entry_texts_are_plain_and_elided() {
            const name = "<b>bold</b> &amp; " + "x".repeat(400)
            set_rows([row("a", { title_text: name, peer_title: "发送给 <i>Desk</i>",
                                 kind_label: "文件", content_summary: "" })])
            tryVerify(() => entry(0) !== null)
            const title = findChild(entry(0), "title")
            compare(title.text, name)
            compare(title.textFormat, Text.PlainText)
            verify(title.truncated)
            compare(findChild(entry(0), "peerLine").text, "发送给 <i>Desk</i>")
            compare(findChild(entry(0), "summaryLine").text, "文件 · ")
        }

        function test_state_chips_data() {
            return [
                { tag: "success light", key: "success", dark: false, fill: "#dcf3e8", text: "#14793a", width: 64 },
                { tag: "success dark", key: "success", dark: true, fill: "#1e4036", text: "#86efac", width: 64 },
                { tag: "failed", key: "failed", dark: false, fill: "#fde8e7", text: "#b91c1c", width: 64 },
                { tag: "rejected", key: "rejected", dark: true, fill: "#4a292b", text: "#fca5a5", width: 92 },
                { tag: "cancelled", key: "cancelled", dark: false, fill: "#eef1f2", text: "#636976", width: 64 },
                { tag: "other case", key: "Success", dark: true, fill: "#35434a", text: "#a0b0b7", width: 64 },
            ]
        }
        function test_state_chips(data) {
            Theme.dark = data.dark
            set_rows([row("a", { state_key: data.key })])
            tryVerify(() => entry(0) !== null)
            const chip = findChild(entry(0), "stateChip")
            compare(colour(chip.color), data.fill)
            compare(colour(findChild(chip, "stateLabel").color), data.text)
            compare(chip.width, data.width)
            compare(findChild(entry(0), "stateColumn").width, data.width + 4)
        }

        function test_manage_toggle_enters_and_leaves() {
            const toggle = child("manageToggle")
            compare(findChild(toggle, "label").text, "管理")
            compare(child("manageBar"), null)
            compare(child("toolbarArea").height, 36)
            mouseClick(toggle)
            compare(selectAllSpy.count, 1)
            compare(endSpy.count, 0)
            Fixtures.set(facade, "history_manage_mode", true)
            compare(findChild(toggle, "label").text, "完成")
            compare(child("toolbarArea").height, 80)
            verify(child("manageBar"))
            compare(child("manageBarHolder").y, 44)
            mouseClick(toggle)
            compare(endSpy.count, 1)
            compare(selectAllSpy.count, 1)
        }

        function test_markers_swap_with_management_mode() {
            set_rows([row("a", { direction: "sent" }), row("b", { direction: "received", selected: true })])
            tryVerify(() => entry(1) !== null)
            compare(colour(findChild(entry(0), "directionBadge").color), "#e4f3f0")
            compare(colour(findChild(entry(1), "directionBadge").color), "#eaf0fa")
            compare(findChild(entry(0), "checkboxHolder").item, null)
            Fixtures.set(facade, "history_manage_mode", true)
            compare(findChild(entry(0), "badgeHolder").item, null)
            const plain = findChild(entry(0), "checkbox")
            const chosen = findChild(entry(1), "checkbox")
            compare(findChild(plain, "checkMark").visible, false)
            compare(findChild(chosen, "checkMark").visible, true)
            compare(colour(findChild(chosen, "box").color), colour(Theme.accent))
            compare(colour(findChild(plain, "box").color), "#ffffff")
            mouseClick(plain)
            compare(toggleSelectSpy.count, 1)
            compare(toggleSelectSpy.signalArguments[0][0], "a")
            // The box waits for the desktop's answer.
            compare(findChild(plain, "checkMark").visible, false)
        }

        function test_manage_bar_follows_the_counts_data() {
            return [
                { tag: "empty history", rows: 0, selected: 0, total: 0, all: false,
                  select: false, remove: false, clear: false, label: "删除所选 (0)", select_label: "全选当前结果" },
                { tag: "nothing matches", rows: 0, selected: 0, total: 5, all: false,
                  select: false, remove: false, clear: true, label: "删除所选 (0)", select_label: "全选当前结果" },
                { tag: "none selected", rows: 3, selected: 0, total: 5, all: false,
                  select: true, remove: false, clear: true, label: "删除所选 (0)", select_label: "全选当前结果" },
                { tag: "all selected", rows: 3, selected: 3, total: 5, all: true,
                  select: true, remove: true, clear: true, label: "删除所选 (3)", select_label: "取消全选" },
            ]
        }
        function test_manage_bar_follows_the_counts(data) {
            set_rows(rows(data.rows, {}))
            Fixtures.set(facade, "history_selected_count", data.selected)
            Fixtures.set(facade, "history_shown_count", data.total)
            Fixtures.set(facade, "history_all_selected", data.all)
            Fixtures.set(facade, "history_manage_mode", true)
            const bar = child("manageBar")
            const buttons = [["selectAllButton", data.select, selectAllSpy],
                             ["deleteSelectedButton", data.remove, deleteSpy],
                             ["clearAllButton", data.clear, clearSpy]]
            compare(findChild(findChild(bar, "deleteSelectedButton"), "label").text, data.label)
            compare(findChild(findChild(bar, "selectAllButton"), "label").text, data.select_label)
            for (const [name, enabled, spy] of buttons) {
                const button = findChild(bar, name)
                compare(button.active, enabled, name)
                if (!enabled) {
                    compare(colour(button.color), "#f2f4f5", name)
                    compare(colour(findChild(button, "label").color), "#626f85", name)
                }
                mouseClick(button)
                compare(spy.count, enabled ? 1 : 0, name)
            }
            // Delete and clear stay at the right end at their widths.
            compare(findChild(bar, "clearAllButton").x, 1000 - 90)
            compare(findChild(bar, "deleteSelectedButton").x, 1000 - 90 - 8 - 148)
        }

        function test_manage_bar_colours_when_enabled() {
            set_rows(rows(2, {}))
            Fixtures.set(facade, "history_selected_count", 1)
            Fixtures.set(facade, "history_shown_count", 2)
            Fixtures.set(facade, "history_manage_mode", true)
            const remove = findChild(child("manageBar"), "deleteSelectedButton")
            const clear = findChild(child("manageBar"), "clearAllButton")
            tryVerify(() => colour(remove.color) === "#b42318")
            compare(colour(findChild(remove, "label").color), "#ffffff")
            compare(colour(findChild(clear, "label").color), "#b42318")
            // Light red in the dark scheme, where the fill's red would fade.
            Theme.dark = true
            compare(colour(findChild(clear, "label").color), "#fca5a5")
        }

        function test_details_open_with_the_height_animation() {
            set_rows([row("a", { has_details: true })])
            tryVerify(() => entry(0) !== null)
            const e = entry(0)
            const toggle = findChild(e, "detailsToggle")
            compare(toggle.label, "展开本次传输详情")
            mouseClick(toggle)
            compare(detailsSpy.count, 1)
            compare(detailsSpy.signalArguments[0][0], "a")
            // The desktop opens it: rows, then the refreshed entry row.
            Fixtures.set_rows(facade, "history_detail_rows", [
                { kind: "content", name: "内容", text: "hello", has_next: true },
                { kind: "file", name: "a.txt", path: "/tmp/a.txt", detail: "文件 · 4 B",
                  path_exists: true, has_next: false }])
            const heights = []
            const record = () => heights.push(e.height)
            e.heightChanged.connect(record)
            set_rows([row("a", { has_details: true, details_open: true, detail_rows: 2,
                                 details_have_content: true })])
            const target = 84 + 162 + 6
            compare(e.target_height, target)
            compare(findChild(e, "card").height, 84 + 162)
            // The frame grows over time, never back, then stays. How many
            // steps a busy machine shows is not for a test to time.
            verify(e.height < target)
            tryCompare(e, "height", target, 1000)
            wait(100)
            e.heightChanged.disconnect(record)
            compare(e.height, target)
            for (let i = 1; i < heights.length; ++i)
                verify(heights[i] >= heights[i - 1], heights.join(" "))
            const t = findChild(e, "detailsToggle")
            compare(t.label, "折叠本次传输详情")
            tryCompare(t.turn, "rotation", 180, 1000)
            const details = findChild(e, "details")
            compare(details.height, 162)
            compare(findChild(details, "detailRow_1").y, 112)
            compare(findChild(details, "column").x, 52)
            // Closing shrinks it back.
            set_rows([row("a", { has_details: true })])
            tryCompare(e, "height", 90, 1000)
            compare(findChild(e, "details"), null)
        }

        function test_retry_only_where_the_row_allows_data() {
            return [
                { tag: "can retry", can: true },
                { tag: "cannot", can: false },
            ]
        }
        function test_retry_only_where_the_row_allows(data) {
            set_rows([row("record-9-2", { can_retry: data.can, state_key: "failed" })])
            tryVerify(() => entry(0) !== null)
            const button = findChild(entry(0), "retryButton")
            compare(button !== null, data.can)
            compare(findChild(entry(0), "stateColumn").height, data.can ? 54 : 50)
            if (!data.can) return
            compare(button.y + findChild(entry(0), "retryHolder").y, 27)
            compare(findChild(button, "label").text, "重试")
            mouseClick(button)
            compare(retrySpy.count, 1)
            compare(retrySpy.signalArguments[0][0], "record-9-2")
        }

        // One open entry with these detail rows and images.
        function open_entry(detail_rows, images) {
            Fixtures.set_rows(facade, "history_entry_rows", images)
            Fixtures.set_rows(facade, "history_detail_rows", detail_rows)
            set_rows([row("a", { has_details: true, details_open: true, detail_rows: detail_rows.length,
                                 detail_folders: detail_rows.filter(r => r.kind === "folder").length,
                                 details_have_content: detail_rows.length > 0
                                                       && detail_rows[0].kind === "content" })])
            tryVerify(() => entry(0) !== null && findChild(entry(0), "details") !== null)
            return findChild(entry(0), "details")
        }

        // Each row's height by its kind, the rows 6 px apart, and the entry
        // sized to hold them all.
        function test_detail_rows_sized_by_kind_data() {
            return [
                { tag: "with pictures", images: [{ image: true, path: "/p/0.png" }], content: 166 },
                { tag: "text only", images: [], content: 106 },
            ]
        }
        function test_detail_rows_sized_by_kind(data) {
            const line = (kind, name) => ({ kind: kind, name: name, path: "/x/" + name, detail: "1 B",
                                            path_exists: true, has_next: true })
            const details = open_entry([{ kind: "content", name: "内容", text: "t", has_next: true },
                                        line("image", "p.png"), line("folder", "dir"), line("file", "f.bin"),
                                        line("folder", "dir2"),
                                        { kind: "more", name: "另有 3 个项目未在此列出", has_next: false }],
                                       data.images)
            const heights = [data.content, 50, 58, 50, 58, 50]
            let y = 0
            for (let i = 0; i < heights.length; ++i) {
                const r = findChild(details, "detailRow_" + i)
                compare(r.height, heights[i], "row " + i)
                compare(r.y, y, "row " + i)
                y += heights[i] + 6
            }
            compare(details.height, y - 6)
            compare(findChild(entry(0), "card").height, 84 + y - 6)
            compare(findChild(findChild(details, "detailRow_0"), "textField").height,
                    data.images.length > 0 ? 94 : 106)
        }

        function test_copy_text_copies_the_whole_text() {
            const text = "line one\nline two <b>not bold</b>"
            const details = open_entry([{ kind: "content", name: "内容", text: text }], [])
            const view = findChild(details, "contentView")
            compare(view.text_edit.text, text)
            compare(view.text_edit.textFormat, TextEdit.PlainText)
            verify(view.text_edit.readOnly)
            // Part of the text selected: the button still copies all of it.
            view.text_edit.select(0, 4)
            const button = findChild(view, "copyButton")
            compare(button.x + findChild(view, "copyHolder").x, view.panel_width - 42)
            compare(findChild(view, "copyHolder").y, 106 - 42)
            mouseClick(button)
            compare(copySpy.count, 1)
            compare(copySpy.signalArguments[0][0], text)
            compare(findChild(view, "imageStrip"), null)
            compare(findChild(view, "textField").y, 0)
            compare(findChild(view, "textField").height, 106)
        }

        function test_a_megabyte_of_text_shows_whole_and_plain() {
            const text = "<b>line</b> &amp; more\n".repeat(50000)
            verify(text.length > 1000000)
            const details = open_entry([{ kind: "content", name: "内容", text: text }], [])
            const view = findChild(details, "contentView")
            compare(view.text_edit.length, text.length)
            verify(view.text_edit.contentHeight > 100000)
            mouseClick(findChild(view, "copyButton"))
            compare(copySpy.signalArguments[0][0].length, text.length)
        }

        function test_no_copy_button_without_text() {
            const details = open_entry([{ kind: "content", name: "内容", text: "" }],
                                       [{ image: true, path: "/p/1.png" }])
            const view = findChild(details, "contentView")
            compare(findChild(view, "copyButton"), null)
            verify(findChild(view, "imageStrip"))
            compare(findChild(view, "textField").y, 72)
            compare(findChild(view, "textField").height, 94)
        }

        function test_image_strip_places_and_opens_pictures() {
            const images = []
            for (let i = 0; i < 12; ++i) images.push({ image: i !== 1, path: "/p/" + i + ".png" })
            const details = open_entry([{ kind: "content", name: "内容", text: "t" }], images)
            const strip = findChild(details, "imageStrip")
            const holders = [0, 1, 2].map(i => findChild(strip, "thumbHolder_" + i))
            compare(holders.map(h => h.x), [10, 126, 242])
            compare(holders[0].y, 7)
            // Pictures past the right edge are not built.
            const last = findChild(strip, "thumbHolder_11")
            verify(last.x > strip.width)
            compare(last.item, null)
            // A picture that could not be read still opens by its path.
            mouseClick(holders[1].item)
            compare(previewSpy.count, 1)
            compare(previewSpy.signalArguments[0][0], "/p/1.png")
        }

        function test_file_rows_reveal_and_open_data() {
            return [
                { tag: "present", exists: true, path: "/home/u/a.txt", next: true },
                { tag: "gone", exists: false, path: "/home/u/gone.txt", next: false },
                { tag: "no path", exists: false, path: "", next: false },
            ]
        }
        function test_file_rows_reveal_and_open(data) {
            const details = open_entry([
                { kind: "file", name: "<i>a</i>.txt", path: data.path, detail: "文件 · 4 B",
                  path_exists: data.exists, has_next: data.next },
                { kind: "folder", name: "dir", path: "/home/u/dir", detail: "1 个文件夹，2 个文件",
                  path_exists: true, has_next: false }], [])
            const item = findChild(findChild(details, "detailRow_0"), "fileItem")
            compare(findChild(item, "name").text, "<i>a</i>.txt")
            compare(findChild(item, "name").textFormat, Text.PlainText)
            compare(findChild(item, "divider").visible, data.next)
            const reveal = findChild(item, "revealButton")
            compare(reveal !== null, data.exists)
            const line = findChild(item, "line")
            compare(findChild(item, "texts").width, line.width - (data.exists ? 96 : 50))
            if (data.exists) {
                mouseClick(findChild(reveal, "face"))
                compare(revealSpy.count, 1)
                compare(revealSpy.signalArguments[0][0], data.path)
            }
            // A double click on the reveal button's strip opens nothing.
            mouseDoubleClickSequence(line, line.width - 20, 25)
            compare(openSpy.count, 0)
            mouseDoubleClickSequence(line, 60, 25)
            compare(openSpy.count, data.path === "" ? 0 : 1)
            if (data.path !== "") compare(openSpy.signalArguments[0][0], data.path)
            const folder = findChild(findChild(details, "detailRow_1"), "fileItem")
            compare(findChild(details, "detailRow_1").height, 58)
            compare(findChild(folder, "divider").visible, false)
        }

        function test_long_lists_build_only_what_is_in_view() {
            set_rows(rows(500, { day_header: "" }))
            const list = child("entryList")
            tryVerify(() => entry(0) !== null)
            let built = 0
            for (let i = 0; i < 500; ++i) if (entry(i) !== null) ++built
            verify(built > 0 && built < 40, "built " + built)
            list.positionViewAtEnd()
            tryVerify(() => entry(499) !== null)
            tryVerify(() => entry(0) === null)
        }

        function test_a_thousand_files_build_only_what_is_in_view() {
            const detail_rows = []
            for (let i = 0; i < 1000; ++i) {
                detail_rows.push({ kind: "file", name: "f" + i + ".bin", path: "/x/f" + i, detail: "文件 · 1 B",
                                   path_exists: true, has_next: i < 999 })
            }
            const details = open_entry(detail_rows, [])
            compare(details.height, 1000 * 50 + 999 * 6)
            // Only the rows near the view are made, and of those only the
            // ones in view build their view.
            const repeater = findChild(details, "rows")
            const made = repeater.count
            verify(made > 0 && made < 40, "made " + made)
            const view_of = (i) => repeater.itemAt(i) ? findChild(repeater.itemAt(i), "view").item : null
            let built = 0
            for (let i = 0; i < made; ++i) if (view_of(i) !== null) ++built
            verify(built > 0 && built < 40, "built " + built)
            const list = child("entryList")
            list.contentY = 500 * 56
            // A jump far down makes a page at once, the rest frame by frame.
            verify(repeater.count <= made + details.page, "made at once " + repeater.count)
            tryVerify(() => view_of(500) !== null)
            tryVerify(() => view_of(0) === null)
            compare(view_of(500).objectName, "fileItem")
            compare(repeater.itemAt(500).y, 500 * 56)
            verify(repeater.count < 600, "made " + repeater.count)
        }

        // Rows arrive before the column places them: none builds its whole
        // view while it still sits at the top, out of its place.
        function test_rows_build_their_view_only_once_placed() {
            const file_row = (i) => ({ kind: "file", name: "f" + i + ".bin", path: "/x/f" + i,
                                       detail: "文件 · 1 B", path_exists: true,
                                       has_next: i < 999 })
            const details = open_entry([file_row(0)], [])
            const repeater = findChild(details, "rows")
            // All of them in view: a whole page of rows arrives at once.
            details.visible_top = 0
            details.visible_bottom = 1000 * 56
            let built_at_once = 0
            const added = (index, item) => { if (findChild(item, "view").item !== null) ++built_at_once }
            repeater.itemAdded.connect(added)
            const detail_rows = []
            for (let i = 0; i < 1000; ++i) detail_rows.push(file_row(i))
            Fixtures.set_rows(facade, "history_detail_rows", detail_rows)
            repeater.itemAdded.disconnect(added)
            compare(repeater.count, 1 + details.page)
            verify(built_at_once < 40, "built at once " + built_at_once)
            tryCompare(repeater, "count", 1000)
            // Once placed, the rows in view are built.
            tryVerify(() => findChild(repeater.itemAt(5), "view").item !== null)
        }

        // A list that comes makes only the rows in view, so that the frame
        // that opens it draws no more; the rows of the margin kept for
        // scrolling follow a frame later.
        function test_a_list_that_comes_makes_the_rows_in_view_first() {
            const file_row = (i) => ({ kind: "file", name: "f" + i + ".bin", path: "/x/f" + i,
                                       detail: "文件 · 1 B", path_exists: true,
                                       has_next: i < 999 })
            const details = open_entry([file_row(0)], [])
            const repeater = findChild(details, "rows")
            details.visible_top = 0
            details.visible_bottom = 10 * 56
            const detail_rows = []
            for (let i = 0; i < 1000; ++i) detail_rows.push(file_row(i))
            Fixtures.set_rows(facade, "history_detail_rows", [])
            Fixtures.set_rows(facade, "history_detail_rows", detail_rows)
            // The ten rows in view and the one after them.
            compare(repeater.count, 11)
            tryVerify(() => repeater.count > 11)
            // The margin's rows are built once placed.
            tryVerify(() => repeater.itemAt(14) !== null
                            && findChild(repeater.itemAt(14), "view").item !== null)
        }

        // An entry of more items than are listed ends with a note saying so,
        // in plain text, and no file row's controls.
        function test_items_beyond_the_list_are_noted() {
            const details = open_entry([
                { kind: "file", name: "f0.bin", path: "/x/f0", detail: "文件 · 1 B",
                  path_exists: true, has_next: true },
                { kind: "more", name: "另有 <b>99000</b> 个项目未在此列出", path: "", detail: "",
                  path_exists: false, has_next: false }], [])
            const last = findChild(details, "detailRow_1")
            const note = findChild(last, "moreNote")
            verify(note !== null)
            compare(note.text, "另有 <b>99000</b> 个项目未在此列出")
            compare(note.textFormat, Text.PlainText)
            compare(findChild(last, "fileItem"), null)
            mouseDoubleClickSequence(note, 60, 25)
            compare(openSpy.count, 0)
        }

        function test_english_and_japanese_texts_data() {
            return [
                { tag: "en", code: "en", title: "Transfer history", manage: "Manage", all: "All",
                  empty: "No transfer history found" },
                { tag: "ja", code: "ja", title: "転送履歴", manage: "管理", all: "すべて",
                  empty: "転送履歴が見つかりません" },
            ]
        }
        function test_english_and_japanese_texts(data) {
            Fixtures.set_language(data.code)
            compare(child("pageTitle").text, data.title)
            compare(findChild(child("manageToggle"), "label").text, data.manage)
            compare(findChild(child("filter_all"), "label").text, data.all)
            compare(child("emptyTitle").text, data.empty)
        }

        // The segments keep their widths; a long label is drawn smaller, never cut.
        function test_filter_labels_show_whole_in_their_widths_data() {
            return [
                { tag: "zh-CN", code: "zh-CN" },
                { tag: "en", code: "en" },
                { tag: "de", code: "de" },
                { tag: "ja", code: "ja" },
                { tag: "ko", code: "ko" },
            ]
        }
        function test_filter_labels_show_whole_in_their_widths(data) {
            Fixtures.set_language(data.code)
            const widths = { all: 72, sent: 92, received: 110 }
            for (const key in widths) {
                const chip = child("filter_" + key)
                const label = findChild(chip, "label")
                compare(chip.width, widths[key], key)
                compare(label.text, chip.label, key)
                verify(!label.truncated, key + ": " + label.text)
                verify(label.contentWidth <= chip.width, key + ": " + label.text)
            }
        }

        // The state chip and the retry button say their whole words in every
        // language; the state column makes room for them.
        function test_state_words_show_whole_data() {
            const out = []
            for (const code of ["zh-CN", "en", "de", "ja", "ko", "fr", "es", "it"]) {
                for (const state of [["cancelled", "已取消"], ["rejected", "接收方拒绝"], ["failed", "失败"]])
                    out.push({ tag: code + " " + state[0], code: code, key: state[0], label: state[1] })
            }
            return out
        }
        function test_state_words_show_whole(data) {
            Fixtures.set_language(data.code)
            set_rows([row("a", { state_key: data.key, state_label: qsTr(data.label), can_retry: true })])
            tryVerify(() => entry(0) !== null)
            const column = findChild(entry(0), "stateColumn")
            for (const name of ["stateChip", "retryButton"]) {
                const box = findChild(entry(0), name)
                const label = findChild(box, name === "stateChip" ? "stateLabel" : "label")
                verify(!label.truncated, name + ": " + label.text)
                verify(box.width <= column.width, name)
            }
        }

        // Rows whose chips differ in width still put their retry buttons in
        // one line, in every language.
        function test_retry_buttons_line_up_data() {
            return ["zh-CN", "en", "de", "ja", "ko", "fr", "es", "it"].map(c => ({ tag: c, code: c }))
        }
        function test_retry_buttons_line_up(data) {
            Fixtures.set_language(data.code)
            set_rows([row("a", { state_key: "failed", state_label: qsTr("失败"), can_retry: true }),
                      row("b", { state_key: "rejected", state_label: qsTr("接收方拒绝"), can_retry: true }),
                      row("c", { state_key: "cancelled", state_label: qsTr("已取消"), can_retry: true })])
            tryVerify(() => entry(2) !== null)
            const edges = [0, 1, 2].map(i => {
                const button = findChild(entry(i), "retryButton")
                const at = button.mapToItem(page, 0, 0)
                return [at.x, at.x + button.width]
            })
            compare(edges[1], edges[0], "rejected")
            compare(edges[2], edges[0], "cancelled")
        }

        function test_dark_theme_colours() {
            Theme.dark = true
            set_rows([row("a", {})])
            tryVerify(() => entry(0) !== null)
            compare(colour(child("pageTitle").color), "#e5edf0")
            compare(colour(child("pageHint").color), "#a0b0b7")
            compare(colour(findChild(entry(0), "card").color), "#202d35")
            compare(colour(findChild(entry(0), "card").border.color), "#3b4a53")
            compare(colour(findChild(entry(0), "directionBadge").color), "#1d3b37")
        }
    }
}
