import QtQuick
import QtTest
import KorvaLine.Ui

// The help page against a facade the test fills; the window width W reaches
// the page through the page column width the shell writes (W - 172).
Item {
    id: board
    width: 1800
    height: 900

    Component {
        id: pageComponent
        HelpPage {
            height: board.height
        }
    }

    Component {
        id: shellComponent
        MainShell {
            height: board.height
        }
    }

    SignalSpy { id: linkSpy; signalName: "open_link" }

    TestCase {
        id: test
        name: "HelpPage"
        when: windowShown

        property var facade
        property var page

        function init() {
            Fixtures.set_language("zh-CN")
            Theme.dark = false
            Theme.accentKey = "teal"
            facade = Fixtures.main_window()
            set_window_width(1160)
            page = createTemporaryObject(pageComponent, board, { facade: facade, width: 1160 - 208 })
            verify(page)
            linkSpy.target = facade
            linkSpy.clear()
        }

        function cleanup() { Fixtures.set_language("zh-CN") }

        function set_window_width(w) {
            Fixtures.set(facade, "page_column_width", w - 172)
            if (page) page.width = w - 208
        }
        function child(name) { return findChild(page, name) }
        function loaded(name) {
            const loader = child(name)
            return loader !== null && loader.active && loader.item !== null ? loader.item : null
        }
        function present_column_children() {
            let n = 0
            const children = child("pageColumn").children
            for (let i = 0; i < children.length; ++i) if (children[i].visible) ++n
            return n
        }

        // Both two-form blocks switch together at W - 208 = 760.
        function test_forms_follow_the_window_width_data() {
            return [
                { tag: "narrowest window", w: 720, wide: false },
                { tag: "just narrow", w: 967, wide: false },
                { tag: "a fraction below", w: 967.9, wide: false },
                { tag: "breakpoint", w: 968, wide: true },
                { tag: "first window", w: 1160, wide: true },
                { tag: "wide screen", w: 1920, wide: true },
            ]
        }
        function test_forms_follow_the_window_width(data) {
            set_window_width(data.w)
            compare(page.is_wide, data.wide)
            const cards = loaded(data.wide ? "scenarioCardsWide" : "scenarioCardsNarrow")
            const diagram = loaded(data.wide ? "diagramWide" : "diagramNarrow")
            verify(cards)
            verify(diagram)
            compare(loaded(data.wide ? "scenarioCardsNarrow" : "scenarioCardsWide"), null)
            compare(loaded(data.wide ? "diagramNarrow" : "diagramWide"), null)
            compare(present_column_children(), 7)
            compare(cards.width, data.w - 236)
            compare(diagram.width, data.w - 236)
            compare(child("flowBar").width, data.w - 236)
            compare(child("flowBar").height, 42)
            compare(child("flowText").x, 14)
            compare(child("download_windows").width, (data.w - 298) / 5)
            tryCompare(child("download_ios"), "x", 4 * ((data.w - 298) / 5 + 8))
        }

        // In the shell the page reads W from the page column the shell
        // writes, and a new visit starts at the top.
        function test_shell_passes_the_window_width_data() {
            return [
                { tag: "967", w: 967, wide: false },
                { tag: "968", w: 968, wide: true },
            ]
        }
        function test_shell_passes_the_window_width(data) {
            const shell = createTemporaryObject(shellComponent, board, { facade: facade, width: data.w })
            Fixtures.set(facade, "current_page", "help")
            const slot = findChild(shell, "page_help")
            verify(slot.item)
            compare(slot.item.window_width, data.w)
            compare(slot.item.width, data.w - 208)
            compare(slot.item.is_wide, data.wide)
            slot.item.contentItem.contentY = 200
            Fixtures.set(facade, "current_page", "send")
            compare(slot.item, null)
            Fixtures.set(facade, "current_page", "help")
            compare(slot.item.contentItem.contentY, 0)
        }

        // Card widths and positions of both blocks in each form.
        function test_card_geometry_data() {
            return [
                { tag: "narrow 967", w: 967, scenario: [731, 0], path: 731, enc_x: 0 },
                { tag: "wide 968", w: 968, scenario: [712 / 3, 712 / 3 + 10], path: 360, enc_x: 372 },
                { tag: "wide 1200", w: 1200, scenario: [944 / 3, 944 / 3 + 10], path: 476, enc_x: 488 },
            ]
        }
        function test_card_geometry(data) {
            set_window_width(data.w)
            const wide = data.w >= 968
            const cards = loaded(wide ? "scenarioCardsWide" : "scenarioCardsNarrow")
            const c1 = findChild(cards, "card_1"), c2 = findChild(cards, "card_2"), c3 = findChild(cards, "card_3")
            fuzzyCompare(c1.width, data.scenario[0], 0.001)
            fuzzyCompare(c2.x, data.scenario[1], 0.001)
            if (wide) {
                // Equally tall, ending at the column's right edge.
                compare(c1.height, cards.height)
                compare(c2.height, cards.height)
                compare(c3.height, cards.height)
                fuzzyCompare(c3.x + c3.width, data.w - 236, 0.001)
            } else {
                compare(c2.y, c1.height + 10)
                compare(cards.height, c1.natural_height + c2.natural_height + c3.natural_height + 20)
            }
            const diagram = loaded(wide ? "diagramWide" : "diagramNarrow")
            const path = findChild(diagram, "pathCard"), enc = findChild(diagram, "encryptionCard")
            compare(path.width, data.path)
            compare(enc.width, data.path)
            compare(enc.x, data.enc_x)
            if (wide) {
                // Ending where the scenario cards above end.
                compare(enc.x + enc.width, data.w - 236)
                compare(path.height, enc.height)
                compare(diagram.height, Math.max(path.natural_height, enc.natural_height))
            } else {
                compare(enc.y, path.height + 10)
                compare(diagram.height, path.natural_height + 10 + enc.natural_height)
            }
        }

        // The rows of both diagram cards at the breakpoint and just below it.
        function test_diagram_rows_data() {
            return [
                { tag: "wide 968", w: 968, link: 204, line: 73, lock: 143, receiver: 274 },
                { tag: "narrow 967", w: 967, link: 575, line: 258.5, lock: 328.5, receiver: 645 },
            ]
        }
        function test_diagram_rows(data) {
            set_window_width(data.w)
            const diagram = loaded(data.w >= 968 ? "diagramWide" : "diagramNarrow")
            const path = findChild(diagram, "pathCard"), enc = findChild(diagram, "encryptionCard")
            compare(findChild(path, "directLink").x, 62)
            compare(findChild(path, "directLink").width, data.link)
            compare(findChild(path, "receiverNode").x, data.receiver)
            compare(findChild(path, "relayText").x, 41)
            compare(findChild(path, "hintText").x, 25)
            compare(findChild(enc, "lineLeft").width, data.line)
            compare(findChild(enc, "lineLeft").y, 0)
            compare(findChild(enc, "lineLeft").height, 2)
            compare(findChild(enc, "lineRight").x, data.lock + 42 + 8)
            compare(findChild(enc, "lockTile").x, data.lock)
            compare(findChild(enc, "receiverNode").x, data.receiver)
            compare(findChild(enc, "encryptionBadgeLabel").width, enc.width - 50)
            // The pill's label keeps its natural size, centred on the pill.
            const label = findChild(path, "directBadgeLabel")
            compare(label.x, (112 - label.implicitWidth) / 2)
        }

        // Labels of the tag pills and step circles: one line, rounded up to
        // whole pixels and centred; a label wider than the pill overhangs it
        // equally on both sides.
        function test_scenario_labels_data() {
            return [
                { tag: "zh-CN", language: "zh-CN" },
                { tag: "de", language: "de" },
                { tag: "en", language: "en" },
                { tag: "ja", language: "ja" },
            ]
        }
        function test_scenario_labels(data) {
            Fixtures.set_language(data.language)
            set_window_width(968)
            const cards = loaded("scenarioCardsWide")
            for (const name of ["card_1", "card_2", "card_3"]) {
                const tag = findChild(findChild(cards, name), "tagText")
                compare(tag.width, Math.ceil(tag.implicitWidth))
                compare(tag.height, Math.ceil(tag.implicitHeight))
                compare(tag.x, (116 - tag.width) / 2)
                compare(tag.y, (25 - tag.height) / 2)
                compare(tag.parent.width, 116)
                compare(tag.parent.height, 25)
                for (const step of ["step_1", "step_2", "step_3"]) {
                    const number = findChild(findChild(findChild(cards, name), step), "number")
                    compare(number.x, (20 - number.width) / 2)
                    compare(number.width, Math.ceil(number.implicitWidth))
                }
            }
        }

        function test_long_tag_overhangs_its_pill() {
            set_window_width(968)
            const card = findChild(loaded("scenarioCardsWide"), "card_2")
            card.tag = "A very long translated tag text for the pill"
            const tag = findChild(card, "tagText")
            verify(tag.width > 116)
            compare(tag.x, (116 - tag.width) / 2)
            verify(tag.x < 0)
            compare(findChild(card, "tagBadge").width, 116)
        }

        // A card's natural height is 196 plus its rounded-up text heights; a
        // one-line step is exactly 20 high, a wrapped one as tall as its text.
        function test_scenario_card_heights_data() {
            return [
                { tag: "narrow zh-CN", w: 720, language: "zh-CN" },
                { tag: "wide zh-CN", w: 968, language: "zh-CN" },
                { tag: "wide de", w: 968, language: "de" },
                { tag: "wide ja", w: 1920, language: "ja" },
            ]
        }
        function test_scenario_card_heights(data) {
            Fixtures.set_language(data.language)
            set_window_width(data.w)
            const cards = loaded(data.w >= 968 ? "scenarioCardsWide" : "scenarioCardsNarrow")
            let tallest = 0
            for (const name of ["card_1", "card_2", "card_3"]) {
                const card = findChild(cards, name)
                const title = findChild(card, "title"), summary = findChild(card, "summary")
                const tipText = findChild(card, "tipText")
                let steps = 0
                for (const s of ["step_1", "step_2", "step_3"]) {
                    const row = findChild(card, s)
                    const text = findChild(row, "stepText")
                    compare(text.width, card.width - 60)
                    compare(row.height, Math.max(20, Math.ceil(text.implicitHeight)))
                    steps += row.height
                }
                const natural = 196 + Math.ceil(title.implicitHeight) + Math.ceil(summary.implicitHeight)
                                + steps + Math.ceil(tipText.implicitHeight) + 16
                compare(card.natural_height, natural)
                compare(tipText.width, card.width - 48)
                tallest = Math.max(tallest, natural)
            }
            if (data.w >= 968) {
                compare(cards.height, tallest)
                // Spare height goes in thirds to title, summary and tip box.
                for (const name of ["card_1", "card_2", "card_3"]) {
                    const card = findChild(cards, name)
                    const share = (tallest - card.natural_height) / 3
                    fuzzyCompare(findChild(card, "title").height,
                                 Math.ceil(findChild(card, "title").implicitHeight) + share, 0.001)
                    fuzzyCompare(findChild(card, "tipBox").height,
                                 Math.ceil(findChild(card, "tipText").implicitHeight) + 16 + share, 0.001)
                    compare(findChild(card, "step_1").height, findChild(card, "step_1").natural_height)
                }
            }
        }

        function test_wrapping_step_makes_its_row_taller() {
            set_window_width(968)
            const row = findChild(findChild(loaded("scenarioCardsWide"), "card_3"), "step_1")
            row.text = "word ".repeat(60)
            const text = findChild(row, "stepText")
            verify(text.implicitHeight > 20)
            compare(row.height, Math.ceil(text.implicitHeight))
            compare(findChild(row, "circle").y, 0)
        }

        // A build without a download site shows no download cards.
        function test_no_download_site_no_cards() {
            verify(child("downloadSection").visible)
            page.download_page = ""
            verify(!child("downloadSection").visible)
        }

        // Every card asks the desktop for its own download page.
        function test_cards_open_their_download_page_data() {
            return [
                { tag: "windows", card: "download_windows", url: "https://korvaline.example/korvaline#windows" },
                { tag: "linux", card: "download_linux", url: "https://korvaline.example/korvaline#linux" },
                { tag: "macos", card: "download_macos", url: "https://korvaline.example/korvaline#macos" },
                { tag: "android", card: "download_android", url: "https://korvaline.example/korvaline#android" },
                { tag: "ios", card: "download_ios", url: "https://korvaline.example/korvaline#ios" },
            ]
        }
        function test_cards_open_their_download_page(data) {
            const card = child(data.card)
            page.contentItem.contentY = Math.max(0, page.contentHeight - page.height)
            waitForRendering(page)
            mouseClick(card)
            compare(linkSpy.count, 1)
            compare(linkSpy.signalArguments[0][0], data.url)
            mouseClick(card, 5, 5)
            compare(linkSpy.count, 2)
        }

        // Tab reaches each download card below the fold: the page scrolls it
        // into view, its focus ring whole.
        function test_tab_brings_a_download_card_into_view() {
            page.height = 400
            verify(page.contentHeight > page.height)
            page.forceActiveFocus()
            for (const name of ["download_windows", "download_linux", "download_ios"]) {
                const touch = findChild(child(name), "touch")
                let i = 0
                while (!touch.activeFocus && i++ < 30) keyClick(Qt.Key_Tab)
                verify(touch.visualFocus, name)
                const ring = findChild(touch, "focusRing")
                verify(ring.visible, name)
                const r = ring.mapToItem(page, 0, 0, ring.width, ring.height)
                verify(r.x >= 0 && r.x + r.width <= page.contentItem.width && r.y >= 0 &&
                       r.y + r.height <= page.height,
                       name + " ring at " + r.x + "," + r.y + " " + r.width + "x" + r.height)
            }
        }

        function test_hovered_card_takes_the_accent_data() {
            return [
                { tag: "light", dark: false, idle: "#ffffff", hover: "#f0faf8" },
                { tag: "dark", dark: true, idle: "#202d35", hover: "#293840" },
            ]
        }
        function test_hovered_card_takes_the_accent(data) {
            Theme.dark = data.dark
            const card = child("download_macos")
            const label = findChild(card, "label")
            tryCompare(card, "color", data.idle)
            compare(String(label.color), data.dark ? "#e5edf0" : "#111827")
            page.contentItem.contentY = Math.max(0, page.contentHeight - page.height)
            waitForRendering(page)
            mouseMove(card, card.width / 2, 41)
            tryCompare(card, "hovered", true)
            // As text the accent takes its legible shade in the dark scheme.
            compare(String(label.color), data.dark ? "#82b8b4" : "#0f766e")
            tryCompare(card, "color", data.hover)
            tryCompare(card.border, "color", "#0f766e")
            mouseMove(board, 1, 1)
            tryCompare(card, "color", data.idle)
        }

        function test_long_labels_wrap_inside_the_card() {
            set_window_width(720)
            const card = child("download_ios")
            const label = findChild(card, "label")
            compare(card.height, 82)
            compare(label.width, card.width)
            verify(label.lineCount >= 2)
            // Pictograms and label stay centred as a group.
            const row = findChild(card, "iconRow")
            fuzzyCompare(row.y, (82 - (25 + 7 + label.implicitHeight)) / 2, 0.001)
            compare(row.height, 25)
        }
    }
}
