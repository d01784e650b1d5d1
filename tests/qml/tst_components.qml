import QtQuick
import QtTest
import KorvaLine.Ui

// Edge cases of the shared components.
Item {
    id: board
    width: 800
    height: 600

    Component { id: fileKind; FileKindIcon {} }
    Component { id: kindLabel; ContentKindLabel {} }
    Component { id: stateIcon; TransferStateIcon {} }
    Component { id: directionIcon; TransferDirectionIcon {} }
    Component { id: methodBadge; TransferMethodBadge {} }
    Component { id: outline; DashedOutline {} }
    Component { id: card; SelectableCard { width: 120; height: 110 } }
    Component { id: node; DiagramNode { width: 54; height: 58 } }
    Component { id: popupBody; TooltipPopup {} }
    Component {
        id: buttonPair
        Item {
            width: 300
            height: 60
            property alias before: before
            property alias button: button
            TextInput { id: before; width: 100; height: 30; text: "x" }
            TextButton {
                id: button
                x: 150
                width: 100
                height: 30
                text: "按钮"
                property int clicks: 0
                onClicked: clicks++
            }
        }
    }
    Component {
        id: dragDialog
        Item {
            width: 600
            height: 400
            property alias drag: drag
            Rectangle {
                x: drag.panel_x
                y: drag.panel_y
                width: drag.panel_width
                height: drag.panel_height
                DialogDragArea {
                    id: drag
                    width: 480
                    height: 42
                    container_width: 600
                    container_height: 400
                    panel_width: 480
                    panel_height: 190
                    panel_x: (600 - 480) / 2
                    panel_y: (400 - 190) / 2
                }
            }
        }
    }
    Component {
        id: dragItem
        Rectangle {
            width: 10
            height: 10
            Drag.hotSpot.x: 5
            Drag.hotSpot.y: 5
        }
    }
    Component {
        id: textArea
        MenuTextArea {
            width: 300
            height: 80
            placeholder_text: "请输入要发送的文本…"
        }
    }
    Component {
        id: anchor
        Rectangle {
            x: 100
            y: 100
            width: 120
            height: 40
            property int clicks: 0
            property alias hint: hint
            MouseArea { anchors.fill: parent; hoverEnabled: true; onClicked: parent.clicks++ }
            TooltipArea { id: hint; text: "提示 <b>x</b>" }
        }
    }

    // Clocks beside the hint's own: each runs `act` when it fires. Clocks
    // fire in the order of their ends, however late a busy machine runs them.
    Timer { id: clockA; property var act: null; onTriggered: act() }
    Timer { id: clockB; property var act: null; onTriggered: act() }

    TestCase {
        name: "Components"
        when: windowShown

        function init() {
            Fixtures.set_language("zh-CN")
            Theme.dark = false
            clockA.stop()
            clockB.stop()
            mouseMove(board, 790, 590)
        }

        // A family button clicks on the pointer's left button, Space, Enter
        // and Return once Tab reached it; never on another pointer button,
        // nor while inactive.
        function test_button_family_presses_data() {
            return [
                { tag: "left click", mouse: Qt.LeftButton, clicks: 1 },
                { tag: "right click", mouse: Qt.RightButton, clicks: 0 },
                { tag: "middle click", mouse: Qt.MiddleButton, clicks: 0 },
                { tag: "inactive left click", mouse: Qt.LeftButton, inactive: true, clicks: 0 },
                { tag: "space", key: Qt.Key_Space, clicks: 1 },
                { tag: "return", key: Qt.Key_Return, clicks: 1 },
                { tag: "enter", key: Qt.Key_Enter, clicks: 1 },
                { tag: "inactive space", key: Qt.Key_Space, inactive: true, clicks: 0 },
            ]
        }
        function test_button_family_presses(data) {
            const pair = createTemporaryObject(buttonPair, board)
            const button = pair.button
            button.active = !data.inactive
            if (data.mouse !== undefined) {
                mouseClick(button, 50, 15, data.mouse)
                verify(!button.activeFocus)
            } else {
                pair.before.forceActiveFocus()
                keyClick(Qt.Key_Tab)
                compare(button.activeFocus, !data.inactive)
                if (!data.inactive) verify(findChild(button, "focusRing").visible)
                button.forceActiveFocus(Qt.TabFocusReason)
                keyClick(data.key)
            }
            compare(button.clicks, data.clicks)
        }

        function glyphOf(url) { return String(url).split("/")[3] }
        function tintOf(url) { return "#" + String(url).split("/")[4] }

        function test_file_kind_icon_data() {
            return [
                { tag: "text", kind: "text", name: "", tile: "#f0faf8", glyph: "kind-text", colour: "accent" },
                { tag: "batch", kind: "batch", name: "", tile: "#f0faf8", glyph: "kind-batch", colour: "accent" },
                { tag: "image", kind: "image", name: "a.png", tile: "#fffbeb", glyph: "kind-image", colour: "#d97706" },
                { tag: "image named .txt", kind: "image", name: "a.txt", tile: "#f0faf8", glyph: "kind-image", colour: "#d97706" },
                { tag: "notes.txt", kind: "file", name: "notes.txt", tile: "#f0faf8", glyph: "kind-file", colour: "#0f766e" },
                { tag: "deck.PPTX", kind: "file", name: "deck.PPTX", tile: "#fff7ed", glyph: "kind-file", colour: "#ea580c" },
                { tag: "clip.mp4", kind: "file", name: "clip.mp4", tile: "#fff1f2", glyph: "kind-file", colour: "#e11d48" },
                { tag: "setup.exe", kind: "file", name: "setup.exe", tile: "#eef2ff", glyph: "kind-file", colour: "#4f46e5" },
                { tag: ".ico only", kind: "file", name: ".ico", tile: "#fffbeb", glyph: "kind-file", colour: "#d97706" },
                { tag: "folder old.exe", kind: "folder", name: "old.exe", tile: "#eef2ff", glyph: "kind-folder", colour: "#4f46e5" },
                { tag: "folder", kind: "folder", name: "docs", tile: "#f9fafb", glyph: "kind-folder", colour: "#6b7280" },
                { tag: "clipboard image", kind: "clipboard-image", name: "clip", tile: "#eef2ff", glyph: "kind-file", colour: "#6b7280" },
                { tag: "empty kind", kind: "", name: "x", tile: "#eef2ff", glyph: "kind-file", colour: "#6b7280" },
                { tag: "ARCHIVE.TXT", kind: "file", name: "ARCHIVE.TXT", tile: "#f0faf8", glyph: "kind-file", colour: "#0f766e" },
                { tag: "archive.txt.bak", kind: "file", name: "archive.txt.bak", tile: "#eef2ff", glyph: "kind-file", colour: "#4f46e5" },
                { tag: "Folder", kind: "Folder", name: "x", tile: "#eef2ff", glyph: "kind-file", colour: "#6b7280" },
            ]
        }
        function test_file_kind_icon(data) {
            const icon = createTemporaryObject(fileKind, board, { kind: data.kind, file_name: data.name,
                                                               accent_color: "#123456" })
            compare(String(icon.tile_color), data.tile)
            compare(icon.glyph, data.glyph)
            compare(String(icon.glyph_color), data.colour === "accent" ? "#123456" : data.colour)
            const glyph = findChild(icon, "glyph")
            compare(glyphOf(glyph.source), data.glyph)
            compare(tintOf(glyph.source), data.colour === "accent" ? "#123456" : data.colour)
            compare([icon.width, icon.height, icon.radius], [24, 24, 6])
            compare([glyph.x, glyph.y, glyph.width, glyph.height], [4, 4, 16, 16])
            // Only text and batch glyphs follow the accent.
            icon.accent_color = "#654321"
            compare(String(icon.glyph_color), data.colour === "accent" ? "#654321" : data.colour)
        }

        function test_content_kind_label_data() {
            return [
                { tag: "folder", kind: "folder", name: "Docs", hint: "文件夹：Docs" },
                { tag: "image", kind: "image", name: "a.png", hint: "图片：a.png" },
                { tag: "clipboard", kind: "clipboard-image", name: "c", hint: "图片：c", glyph: "kind-file" },
                { tag: "text", kind: "text", name: "t", hint: "文本内容：t" },
                { tag: "batch", kind: "batch", name: "b", hint: "多个文件：b" },
                { tag: "Folder", kind: "Folder", name: "x", hint: "文件：x" },
                { tag: "empty name", kind: "file", name: "", hint: "文件：" },
                { tag: "markup", kind: "file", name: "*<b>a</b>_[x]", hint: "文件：*<b>a</b>_[x]" },
            ]
        }
        function test_content_kind_label(data) {
            const label = createTemporaryObject(kindLabel, board, { kind: data.kind, file_name: data.name })
            compare(label.hint, data.hint)
            compare(findChild(label, "hint").text, data.hint)
            if (data.glyph) compare(findChild(label, "kindTile").item.glyph, data.glyph)
        }

        function test_content_kind_label_icon_switch() {
            const label = createTemporaryObject(kindLabel, board, { kind: "file", file_name: "a" })
            const tile = findChild(label, "kindTile")
            const shell = findChild(label, "shellIcon")
            compare([label.width, label.height], [24, 48])
            compare(tile.y, 12)
            verify(tile.item)
            compare(shell.item, null)
            label.height = 34
            compare(tile.y, 5)
            label.has_shell_icon = true
            compare(tile.item, null)
            verify(shell.item)
            compare([shell.x, shell.y, shell.item.width, shell.item.height], [2, 7, 20, 20])
            // An empty shell icon shows nothing, not the tile.
            compare(String(shell.item.source), "")
            label.height = 10
            compare(shell.y, -5)
        }

        function test_transfer_state_icon_data() {
            return [
                { tag: "success", key: "success", glyph: "state-success", text: "传输状态：已完成。" },
                { tag: "failed", key: "failed", glyph: "state-failed", text: "传输状态：失败。" },
                { tag: "transferring", key: "transferring", glyph: "state-transferring", text: "传输状态：传输中。" },
                { tag: "waiting", key: "waiting", glyph: "state-waiting", text: "传输状态：等待中。" },
                { tag: "rejected", key: "rejected", glyph: "state-waiting", text: "传输状态：等待中。" },
                { tag: "empty", key: "", glyph: "state-waiting", text: "传输状态：等待中。" },
                { tag: "Success", key: "Success", glyph: "state-waiting", text: "传输状态：等待中。" },
            ]
        }
        function test_transfer_state_icon(data) {
            const icon = createTemporaryObject(stateIcon, board, { state_key: data.key })
            compare(glyphOf(findChild(icon, "glyph").source), data.glyph)
            compare(findChild(icon, "hint").text, data.text)
            compare([icon.width, icon.height], [18, 18])
        }

        function test_direction_icon_data() {
            return [
                { tag: "sent", key: "sent", glyph: "send", hint: "发送方向：数据由本机发送。" },
                { tag: "received", key: "received", glyph: "receive", hint: "接收方向：数据由本机接收。" },
                { tag: "empty", key: "", glyph: "receive", hint: "接收方向：数据由本机接收。" },
                { tag: "Sent", key: "Sent", glyph: "receive", hint: "接收方向：数据由本机接收。" },
            ]
        }
        function test_direction_icon(data) {
            const icon = createTemporaryObject(directionIcon, board, { direction: data.key })
            compare(glyphOf(icon.source), data.glyph)
            compare(findChild(icon, "hint").text, data.hint)
            // Unbound, the tint is the accent default, not the artwork's colour.
            compare(tintOf(icon.source), "#0f766e")
            icon.icon_color = "#aa0000"
            compare(tintOf(icon.source), "#aa0000")
        }

        function test_method_badge_data() {
            return [
                { tag: "P2P", key: "P2P", glyph: "method-p2p", hint: "P2P 直连：设备之间直接传输。" },
                { tag: "relay", key: "relay", glyph: "method-relay", hint: "中继传输：通过中继节点转发。" },
                { tag: "中继", key: "中继", glyph: "method-relay", hint: "中继传输：通过中继节点转发。" },
                { tag: "p2p", key: "p2p", glyph: "method-unknown", hint: "传输方式未知：记录中没有保存连接方式。" },
                { tag: "relay space", key: "relay ", glyph: "method-unknown", hint: "传输方式未知：记录中没有保存连接方式。" },
                { tag: "empty", key: "", glyph: "method-unknown", hint: "传输方式未知：记录中没有保存连接方式。" },
            ]
        }
        function test_method_badge(data) {
            const badge = createTemporaryObject(methodBadge, board, { method: data.key })
            // Own colours: no tint segment in the URL.
            compare(String(badge.source), "image://icon/" + data.glyph)
            compare(findChild(badge, "hint").text, data.hint)
        }

        function visibleDashes(o, row) {
            const r = findChild(o, row)
            let n = 0
            for (let i = 0; i < r.count; ++i) if (r.itemAt(i).visible) ++n
            return n
        }

        function test_dashed_outline_data() {
            return [
                { tag: "card", w: 120, h: 110, across: 18, down: 17 },
                { tag: "tiny", w: 10, h: 9, across: 0, down: 0 },
                { tag: "113", w: 113, h: 112, across: 18, down: 17 },
                { tag: "long", w: 500, h: 11, across: 18, down: 1 },
            ]
        }
        function test_dashed_outline(data) {
            const o = createTemporaryObject(outline, board, { width: data.w, height: data.h })
            compare(visibleDashes(o, "topRow"), data.across)
            compare(visibleDashes(o, "bottomRow"), data.across)
            compare(visibleDashes(o, "leftRow"), data.down)
            compare(visibleDashes(o, "rightRow"), data.down)
            const first = findChild(o, "topRow").itemAt(0)
            compare([first.x, first.y, first.width, first.height], [5, 0, 4, 1])
            const right = findChild(o, "rightRow").itemAt(1)
            compare([right.x, right.y, right.width, right.height], [data.w - 1, 11, 1, 4])
        }

        function test_dashed_outline_fades() {
            const o = createTemporaryObject(outline, board, { width: 120, height: 110 })
            const dash = findChild(o, "topRow").itemAt(3)
            compare(String(dash.color), "#d1d5db")
            o.dash_color = "#0f766e"
            // Not at once: the dashes fade to the new colour.
            compare(String(dash.color), "#d1d5db")
            tryVerify(() => String(dash.color) !== "#d1d5db", 1000)
            tryCompare(dash, "color", Qt.color("#0f766e"), 1000)
            compare(String(findChild(o, "leftRow").itemAt(0).color), "#0f766e")
        }

        function test_selectable_card() {
            const c = createTemporaryObject(card, board, { icon: Theme.icon("history"),
                                                          accent_color: "#112233",
                                                          accent_background: "#445566" })
            const badge = findChild(c, "badge")
            const turn = findChild(c, "iconTurn")
            const icon = findChild(c, "icon")
            compare(findChild(c, "column").y, 110 - 72)
            compare(badge.x, (112 - 22) / 2)
            compare([String(badge.color), badge.radius], ["#00000000", 0])
            compare([turn.x, turn.width, icon.width], [0, 22, 22])
            compare(String(icon.source), "image://icon/history")
            c.selected = true
            compare([String(badge.color), badge.radius], ["#445566", 8])
            compare([turn.x, turn.y, turn.width, icon.width], [2, 2, 18, 18])
            compare(String(icon.source), "image://icon/history/112233")
            // A taller tile moves the content down; a narrow one pins the badge.
            c.height = 150
            compare(findChild(c, "column").y, 150 - 72)
            c.width = 20
            compare(badge.x, 0)
        }

        function test_selectable_card_rotation_and_texts() {
            const c = createTemporaryObject(card, board, { title: "一个非常非常非常非常长的设备标题超出宽度",
                                                          subtitle: "短" })
            const title = findChild(c, "title")
            const subtitle = findChild(c, "subtitle")
            verify(title.truncated)
            compare(title.width, 112)
            fuzzyCompare(subtitle.x + subtitle.width / 2, 56, 0.01)
            c.subtitle = "a subtitle that is far too long for one hundred and twelve pixels"
            compare(subtitle.width, 112)
            verify(subtitle.truncated)
            const turn = findChild(c, "iconTurn")
            c.icon_rotation = 360
            compare(turn.rotation, 0)
            tryVerify(() => turn.rotation > 0, 1000)
            tryCompare(turn, "rotation", 360, 1000)
        }

        function test_diagram_node() {
            const n = createTemporaryObject(node, board, { caption: "发送设备", icon: Theme.icon("send"),
                                                          icon_color: "#0f766e" })
            const pic = findChild(n, "pictogram")
            const caption = findChild(n, "caption")
            const block = 34 + 4 + caption.implicitHeight
            fuzzyCompare(pic.y, (58 - block) / 2, 0.01)
            compare([pic.x, pic.width, pic.height], [0, 34, 34])
            fuzzyCompare(caption.y, pic.y + 38, 0.01)
            compare(caption.width, 54)
            compare(tintOf(pic.source), "#0f766e")
            n.caption = "第一行\n第二行"
            fuzzyCompare(pic.y, (58 - (38 + caption.implicitHeight)) / 2, 0.01)
        }

        function test_tooltip_popup_sizes() {
            const empty = createTemporaryObject(popupBody, board, { text: "" })
            const text = findChild(empty, "tooltipText")
            compare(empty.implicitWidth, 18)
            compare(empty.implicitHeight, text.implicitHeight + 12)
            verify(text.implicitHeight > 0)
            const body = createTemporaryObject(popupBody, board, { text: "<b>plain</b>" })
            compare(findChild(body, "tooltipText").textFormat, Text.PlainText)
            compare(String(body.color), "#f0f0f0")
            Theme.dark = true
            compare(String(body.color), "#2c2c2c")
            compare(String(findChild(body, "tooltipText").color), "#ffffff")
        }

        function test_tooltip_area_timing() {
            const a = createTemporaryObject(anchor, board)
            const start = Date.now()
            mouseMove(a, 40, 10)
            verify(a.hint.has_hover)
            compare(a.hint.popup, null)
            tryVerify(() => a.hint.popup !== null, 3000)
            verify(Date.now() - start >= 490, Date.now() - start)
            compare([a.hint.popup.x, a.hint.popup.y], [40, 18])
            // Moving while shown only follows the pointer.
            const popup = a.hint.popup
            mouseMove(a, 50, 12)
            verify(a.hint.popup === popup)
            mouseClick(a, 50, 12)
            compare(a.clicks, 1)
            verify(a.hint.popup === popup)
            mouseMove(board, 790, 590)
            compare(a.hint.popup, null)
            verify(!a.hint.has_hover)
        }

        function test_tooltip_area_moves_restart_the_wait() {
            const a = createTemporaryObject(anchor, board)
            a.hint.delay = 1000
            // Halfway through the wait the pointer moves; when the first
            // wait would have ended, no hint is open yet.
            let openAtFirstEnd = null
            clockA.act = () => mouseMove(a, 12, 10)
            clockA.interval = 500
            clockB.act = () => { openAtFirstEnd = a.hint.popup !== null }
            clockB.interval = 1000
            mouseMove(a, 10, 10)
            verify(a.hint.has_hover)
            clockA.start()
            clockB.start()
            tryVerify(() => openAtFirstEnd !== null, 10000)
            verify(!openAtFirstEnd)
            tryVerify(() => a.hint.popup !== null, 10000)
        }

        function test_dragging_over_closes_the_hint() {
            const a = createTemporaryObject(anchor, board)
            a.hint.delay = 0
            mouseMove(a, 10, 10)
            verify(a.hint.popup !== null)
            a.hint.delay = 500
            const dragged = createTemporaryObject(dragItem, board)
            dragged.Drag.active = true
            dragged.x = 130
            dragged.y = 110
            tryCompare(a.hint, "popup", null, 1000)
            dragged.Drag.active = false
        }

        // Without text, or switched off, an area shows no box; switching it
        // off closes an open one.
        function test_tooltip_area_without_text_or_switched_off() {
            const a = createTemporaryObject(anchor, board)
            a.hint.delay = 0
            a.hint.text = ""
            mouseMove(a, 10, 10)
            wait(50)
            compare(a.hint.popup, null)
            mouseMove(board, 790, 590)
            a.hint.text = "提示"
            mouseMove(a, 10, 10)
            verify(a.hint.popup !== null)
            a.hint.enabled = false
            compare(a.hint.popup, null)
            mouseMove(a, 12, 10)
            wait(50)
            compare(a.hint.popup, null)
        }

        function test_tooltip_area_leaving_early() {
            const a = createTemporaryObject(anchor, board)
            mouseMove(a, 10, 10)
            wait(200)
            mouseMove(board, 790, 590)
            wait(500)
            compare(a.hint.popup, null)
        }

        function test_tooltip_text_is_plain_and_recoloured() {
            const a = createTemporaryObject(anchor, board)
            a.hint.show_tooltip()
            const text = findChild(a.hint.popup.contentItem, "tooltipText")
            compare(text.text, "提示 <b>x</b>")
            compare(text.textFormat, Text.PlainText)
            Theme.dark = true
            compare(String(a.hint.popup.contentItem.color), "#2c2c2c")
            // Showing again replaces the popup: never two at once.
            const first = a.hint.popup
            a.hint.show_tooltip()
            verify(a.hint.popup !== first)
            a.hint.hide_tooltip()
            a.hint.hide_tooltip()
            compare(a.hint.popup, null)
        }

        function test_drag_area_data() {
            return [
                { tag: "within", dx: 30, dy: 20, x: 90, y: 125 },
                { tag: "past right and bottom", dx: 400, dy: 400, x: 120, y: 210 },
                { tag: "past left and board", dx: -400, dy: -400, x: 0, y: 0 },
            ]
        }
        function test_drag_area(data) {
            const d = createTemporaryObject(dragDialog, board)
            const drag = d.drag
            compare([drag.panel_x, drag.panel_y], [60, 105])
            mousePress(drag, 100, 20)
            mouseMove(drag, 100 + data.dx, 20 + data.dy)
            compare([drag.panel_x, drag.panel_y], [data.x, data.y])
            mouseRelease(drag, 100 + data.dx - (drag.panel_x - 60), 20 + data.dy - (drag.panel_y - 105))
            verify(!drag.dragging)
            const after = [drag.panel_x, drag.panel_y]
            mouseMove(drag, 5, 5)
            compare([drag.panel_x, drag.panel_y], after)
        }

        function test_drag_area_ignores_other_buttons_and_sizes() {
            const d = createTemporaryObject(dragDialog, board)
            const drag = d.drag
            mousePress(drag, 100, 20, Qt.RightButton)
            mouseMove(drag, 150, 40, -1, Qt.RightButton)
            mouseRelease(drag, 150, 40, Qt.RightButton)
            compare([drag.panel_x, drag.panel_y], [60, 105])
            // A panel wider than its container is pinned at 0.
            drag.panel_width = 700
            mousePress(drag, 100, 20)
            mouseMove(drag, 140, 30)
            compare(drag.panel_x, 0)
            mouseRelease(drag, 140, 30)
            // A resize of the container afterwards neither centres nor clamps.
            drag.container_width = 100
            compare(drag.panel_x, 0)
            drag.container_width = 0
            drag.container_height = 0
            drag.panel_width = 0
            drag.panel_height = 0
            mousePress(drag, 10, 10)
            mouseMove(drag, 60, 60)
            compare([drag.panel_x, drag.panel_y], [0, 0])
            mouseRelease(drag, 60, 60)
        }

        function test_menu_text_area_menu() {
            const t = createTemporaryObject(textArea, board)
            const menu = t.menu
            mousePress(t, 50, 40, Qt.LeftButton)
            mouseRelease(t, 50, 40, Qt.LeftButton)
            verify(!menu.opened)
            mousePress(t, 50, 60, Qt.RightButton)
            mouseRelease(t, 50, 60, Qt.RightButton)
            tryVerify(() => menu.opened, 1000)
            compare([menu.x, menu.y], [50, 60])
            const items = [menu.itemAt(0), menu.itemAt(1), menu.itemAt(2), menu.itemAt(3)]
            compare(items.map(i => i.text), ["剪切", "复制", "粘贴", "全选"])
            compare(items.map(i => i.enabled), [true, false, true, false])
            // Opening again leaves one menu open.
            t.open_menu(10, 10)
            verify(menu.opened)
            menu.close()
            t.text = "abc"
            compare(items.map(i => i.enabled), [true, true, true, true])
        }

        function test_menu_text_area_paste_and_placeholder() {
            const t = createTemporaryObject(textArea, board)
            const placeholder = findChild(t, "placeholder")
            compare(placeholder.text, "请输入要发送的文本…")
            t.text = "x"
            compare(placeholder.text, "")
            t.text = ""
            let asked = 0
            t.paste_requested = () => { ++asked; return true }
            t.input.selectAll()
            t.paste()
            compare(asked, 1)
            compare(t.text, "")
            // Keys the host accepts never reach the input.
            t.key_pressed = (event) => event.key === Qt.Key_A
            t.input.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            compare(t.text, "b")
        }

        function test_menu_text_area_follows_cursor() {
            const t = createTemporaryObject(textArea, board)
            t.text = "line\n".repeat(30) + "end"
            t.input.cursorPosition = t.text.length
            const view = t.view
            const r = t.input.cursorRectangle
            fuzzyCompare(view.contentY, r.y - (view.height - 20), 0.5)
            t.input.cursorPosition = 0
            compare(view.contentY, 0)
        }
    
        // WCAG contrast of two colours.
        function contrast(a, b) {
            function lum(c) {
                function f(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
                return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b)
            }
            const la = lum(Qt.color(a)), lb = lum(Qt.color(b))
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }

        // Text roles of the dark scheme stay legible on the surfaces they are
        // drawn on, whichever accent is chosen: the main window's roles, the
        // state chips on their fills and the secondary windows' roles and
        // accent ink on their own surfaces.
        function test_dark_text_roles_reach_four_and_a_half_to_one() {
            const pages = ["windowBackground", "surface", "dialogPanel", "buttonHover", "navHover",
                           "settingsBackground", "railBackground", "historyFilterBackground", "hoverSurface"]
            const roles = [
                { names: ["accentInk", "accentInkStrong", "positiveText", "textPrimary", "textMuted",
                          "textStrong", "dangerText"], on: pages },
                { names: ["dialogCopyright", "dialogDetailText", "dialogErrorText"],
                  on: ["dialogPanel", "dialogCard", "dialogDetailsCard"] },
                { names: ["brandFirst"], on: ["railBackground", "dialogPanel"] },
                { names: ["tooltipText"], on: ["tooltipBackground"] },
            ]
            const windowSurfaces = ["panel", "surface", "tasksHeader", "taskCard", "sunken", "hoverFill"]
            const windowTexts = ["text", "textMuted", "textStrong", "dangerText"]
            const wasDark = Theme.dark, wasAccent = Theme.accentKey
            Theme.dark = true
            try {
                for (const key of Theme.accentKeys) {
                    Theme.accentKey = key
                    for (const group of roles) {
                        for (const role of group.names) {
                            for (const surface of group.on) {
                                const ratio = contrast(Theme[role], Theme[surface])
                                verify(ratio >= 4.5, key + " " + role + " on " + surface + ": " + ratio.toFixed(2))
                            }
                        }
                    }
                    const dark = Theme.rolesFor(true)
                    const ink = Theme.inkFor(Theme.accentOf(key), true)
                    for (const surface of windowSurfaces.concat(["accentSoft"])) {
                        const fill = surface === "accentSoft" ? Theme.accentSoftOf(key, true) : dark[surface]
                        const texts = windowTexts.map(t => [t, dark[t]]).concat([["accent ink", ink]])
                        for (const [name, colour] of texts) {
                            const ratio = contrast(colour, fill)
                            verify(ratio >= 4.5, key + " window " + name + " on " + surface + ": " + ratio.toFixed(2))
                        }
                    }
                }
                for (const state of ["success", "failed", "rejected", "waiting"]) {
                    const chip = Theme.historyChip(state)
                    const ratio = contrast(chip[1], chip[0])
                    verify(ratio >= 4.5, state + " chip: " + ratio.toFixed(2))
                }
            } finally {
                Theme.dark = wasDark
                Theme.accentKey = wasAccent
            }
        }
}
}
