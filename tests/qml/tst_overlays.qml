import QtQuick
import QtTest
import KorvaLine.Ui

// The main window's overlays: status toast, notice, update, image preview
// and About, against a facade the test fills.
Item {
    id: board
    width: 1000
    height: 700

    Component { id: toastComponent; StatusToast { width: board.width; height: board.height } }
    Component { id: noticeComponent; NoticeDialog { width: board.width; height: board.height } }
    Component { id: updateComponent; UpdateDialog { width: board.width; height: board.height } }
    Component { id: previewComponent; ImagePreviewDialog { width: board.width; height: board.height } }
    Component { id: aboutComponent; AboutDialog { width: board.width; height: board.height } }

    // Stands for the page below an overlay.
    MouseArea {
        id: page
        anchors.fill: parent
        property int presses: 0
        onPressed: presses += 1
    }

    SignalSpy { id: spy }

    // Clocks beside the toast's own: each runs `act` when it fires. Clocks
    // fire in the order of their ends, however late a busy machine runs them.
    Timer { id: clockA; property var act: null; onTriggered: act() }
    Timer { id: clockB; property var act: null; onTriggered: act() }

    TestCase {
        id: test
        name: "Overlays"
        when: windowShown

        property var facade
        property var dialog

        function init() {
            Fixtures.set_language("zh-CN")
            facade = Fixtures.main_window()
            spy.clear()
            clockA.stop()
            clockB.stop()
            page.presses = 0
            mouseMove(board, 1, 1)
        }
        function set(member, value) { verify(Fixtures.set(facade, member, value), member) }
        function open(component, props) {
            const p = props || {}
            p.facade = facade
            dialog = createTemporaryObject(component, board, p)
            verify(dialog)
            return dialog
        }
        function part(name) {
            const item = findChild(dialog, name)
            verify(item, name)
            return item
        }
        function watch(signalName) {
            spy.target = facade
            spy.signalName = signalName
        }
        function label(name) { return findChild(part(name), "label").text }

        // Status toast.

        function test_toast_sits_top_right_and_shows_plain_text() {
            set("warning_text", "<b>已完成</b> &amp; <br/>")
            open(toastComponent)
            compare(dialog.panel.x, board.width - 456)
            compare(dialog.panel.y, 14)
            compare(part("toastLabel").text, "<b>已完成</b> &amp; <br/>")
            compare(part("toastLabel").textFormat, Text.PlainText)
        }

        function test_toast_lives_its_time_after_the_last_text() {
            set("warning_text", "第一条")
            open(toastComponent, { life: 1000 })
            verify(dialog.panel.visible)
            // Halfway through the first text's life the second comes; when
            // that life is over, the toast shows still: re-armed.
            let shownAtFirstEnd = null
            clockA.act = () => Fixtures.set(facade, "warning_text", "第二条")
            clockA.interval = 500
            clockB.act = () => { shownAtFirstEnd = dialog.panel.visible }
            clockB.interval = 1000
            clockA.start()
            clockB.start()
            tryVerify(() => shownAtFirstEnd !== null, 10000)
            verify(shownAtFirstEnd)
            compare(part("toastLabel").text, "第二条")
            tryVerify(() => !dialog.panel.visible, 10000)
            set("warning_text", "第三条")
            verify(dialog.panel.visible)
        }

        function test_toast_lets_presses_below_its_strip_through() {
            set("warning_text", "x")
            open(toastComponent)
            mousePress(dialog.panel, 100, 45)
            mouseRelease(dialog.panel, 100, 45)
            compare(page.presses, 1)
        }

        // Notice dialog.

        function test_notice_shows_the_text_and_ok_closes_through_the_desktop() {
            set("notice_text", "<i>接收目录不能为空。</i>")
            open(noticeComponent)
            compare(part("title").text, "提示")
            compare(part("message").text, "<i>接收目录不能为空。</i>")
            compare(part("message").textFormat, Text.PlainText)
            watch("close_notice")
            mouseClick(part("okButton"))
            compare(spy.count, 1)
        }

        function test_notice_does_not_block_the_window() {
            set("notice_text", "x")
            open(noticeComponent)
            mouseClick(board, 10, 10)
            mouseClick(dialog.panel, 20, 120)
            compare(page.presses, 2)
            keyClick(Qt.Key_Escape)
            compare(spy.count, 0)
        }

        // Update dialog.

        function test_update_states_data() {
            return [
                { tag: "offer", ready: false, downloading: false, detail: "", title: "发现新版本",
                  primary: "立即更新", tip: "下载并校验适用于本平台的最新版本。", active: true,
                  call: "request_update_download" },
                { tag: "downloading", ready: false, downloading: true, detail: "正在下载 42%",
                  title: "发现新版本", primary: "正在下载…", tip: "下载并校验适用于本平台的最新版本。",
                  active: false, call: "" },
                { tag: "failed", ready: false, downloading: false, detail: "下载更新失败，请检查网络后重试。",
                  title: "发现新版本", primary: "重新下载", tip: "下载并校验适用于本平台的最新版本。",
                  active: true, call: "request_update_download" },
                { tag: "ready", ready: true, downloading: false, detail: "", title: "更新已准备就绪",
                  primary: "立即重启安装", tip: "关闭 KorvaLine 并重启以完成更新。", active: true,
                  call: "request_update_install" },
                { tag: "failed with markup", ready: false, downloading: false,
                  detail: "<b>下载失败</b> &amp; <a href=\"x\">重试</a>", title: "发现新版本",
                  primary: "重新下载", tip: "下载并校验适用于本平台的最新版本。", active: true,
                  call: "request_update_download" },
                { tag: "install failed", ready: true, downloading: false,
                  detail: "请先完成正在进行的传输，再重启安装更新。", title: "更新已准备就绪",
                  primary: "立即重启安装", tip: "关闭 KorvaLine 并重启以完成更新。", active: true,
                  call: "request_update_install" },
            ]
        }
        // Each state's button says its whole label in the longer languages.
        function test_update_button_labels_whole_data() {
            const out = []
            for (const language of ["de", "ja", "en", "fr"]) {
                for (const state of [{ ready: false, downloading: false }, { ready: false, downloading: true },
                                     { ready: true, downloading: false }])
                    out.push({ tag: language + " " + JSON.stringify(state), language: language, state: state })
            }
            return out
        }
        function test_update_button_labels_whole(data) {
            Fixtures.set_language(data.language)
            set("update_dialog_visible", true)
            set("update_ready", data.state.ready)
            set("update_downloading", data.state.downloading)
            set("update_detail_text", data.state.downloading ? "" : "x")
            open(updateComponent)
            const text = findChild(part("primaryButton"), "label")
            verify(!text.truncated, text.text)
            Fixtures.set_language("zh-CN")
        }

        function test_update_states(data) {
            set("update_dialog_visible", true)
            set("app_version", "1.0.4")
            set("update_latest_version", "1.1.0")
            set("update_package_size", "12.3 MB")
            set("update_sha256", "a".repeat(64))
            set("update_ready", data.ready)
            set("update_downloading", data.downloading)
            set("update_detail_text", data.detail)
            open(updateComponent)
            compare(part("title").text, data.title)
            compare(label("primaryButton"), data.primary)
            compare(part("primaryButton").tooltip, data.tip)
            compare(part("primaryButton").active, data.active)
            compare(part("currentVersion").text, "1.0.4")
            compare(part("latestVersion").text, "1.1.0")
            compare(part("packageSize").text, "下载包大小：12.3 MB")
            const detail = findChild(dialog, "detail")
            if (data.detail === "") {
                verify(!detail)
            } else {
                compare(detail.text, data.detail)
                compare(detail.textFormat, Text.PlainText)
                compare(String(detail.color),
                        data.downloading ? String(Theme.accent).toLowerCase() : "#b42318")
            }
            const calls = ["request_update_download", "request_update_install"]
            const spies = calls.map(name => {
                const s = createTemporaryQmlObject("import QtTest; SignalSpy {}", board)
                s.target = facade
                s.signalName = name
                return s
            })
            mouseClick(part("primaryButton"))
            for (const s of spies) compare(s.count, s.signalName === data.call ? 1 : 0, s.signalName)
            verify(facade.update_dialog_visible)
        }

        function test_update_closes_by_later_and_x_only_data() {
            return [{ tag: "later", button: "laterButton" }, { tag: "x", button: "closeTouch" }]
        }
        function test_update_closes_by_later_and_x_only(data) {
            set("update_dialog_visible", true)
            set("update_downloading", true)
            open(updateComponent)
            mouseClick(board, 5, 5)
            keyClick(Qt.Key_Escape)
            verify(facade.update_dialog_visible)
            compare(page.presses, 0)
            mouseClick(part(data.button))
            verify(!facade.update_dialog_visible)
        }

        function test_update_texts_in_english() {
            Fixtures.set_language("en")
            set("update_package_size", "1.0 KB")
            open(updateComponent)
            compare(part("title").text, "Update available")
            compare(label("primaryButton"), "Update now")
            compare(part("packageSize").text, "Download size: 1.0 KB")
        }

        // Image preview.

        function preview(count, width, height) {
            set("image_preview_visible", true)
            set("image_preview_count", count)
            set("preview_shown_width", width)
            set("preview_shown_height", height)
            return open(previewComponent)
        }

        function test_preview_geometry_data() {
            return [
                { tag: "fitted", w: 672, h: 504, pw: 704, ph: 560, ix: 16 },
                { tag: "small", w: 50, h: 20, pw: 160, ph: 112, ix: 55 },
                { tag: "no image", w: 0, h: 0, pw: 160, ph: 112, ix: 80 },
            ]
        }
        function test_preview_geometry(data) {
            preview(1, data.w, data.h)
            compare(dialog.panel.width, data.pw)
            compare(dialog.panel.height, data.ph)
            compare(dialog.panel.x, (board.width - data.pw) / 2)
            compare(part("image").x, data.ix)
            compare(part("title").text, "图片预览")
        }

        // The preview names no file and counts no images: its only words
        // are the caption "图片预览", whichever image of how many it shows.
        function test_preview_shows_only_its_caption_data() {
            return [
                { tag: "one image", count: 1, index: 0 },
                { tag: "second of three", count: 3, index: 1 },
            ]
        }
        function test_preview_shows_only_its_caption(data) {
            set("preview_title", "/tmp/pending/clipboard-1.png")
            set("preview_index", data.index)
            preview(data.count, 300, 200)
            const words = []
            const walk = (item) => {
                if (item.visible && typeof item.text === "string" && item.text !== "" && item.font !== undefined)
                    words.push(item.text)
                for (let i = 0; i < item.children.length; ++i) walk(item.children[i])
            }
            walk(dialog.panel)
            compare(words, ["图片预览"])
        }

        function test_preview_navigation_data() {
            return [
                { tag: "one image", count: 1, index: 0, buttons: false },
                { tag: "first of three", count: 3, index: 0, buttons: true },
                { tag: "last of three", count: 3, index: 2, buttons: true },
                { tag: "two", count: 2, index: 1, buttons: true },
            ]
        }
        function test_preview_navigation(data) {
            set("preview_index", data.index)
            preview(data.count, 300, 200)
            verify(part("keyScope").activeFocus)
            watch("show_preview_image")
            const previous = findChild(dialog, "previousButton")
            const next = findChild(dialog, "nextButton")
            compare(previous.item !== null, data.buttons)
            compare(next.item !== null, data.buttons)
            keyClick(Qt.Key_Left)
            keyClick(Qt.Key_Right)
            if (!data.buttons) {
                compare(spy.count, 0)
                return
            }
            // Each end steps on: the desktop wraps round.
            mouseClick(previous.item)
            mouseClick(next.item)
            compare(spy.count, 4)
            compare(spy.signalArguments.map(a => a[0]), [-1, 1, -1, 1])
            compare(previous.x, 4)
            compare(next.x, 332 - 40)
            compare(previous.y, 48 + (200 - 36) / 2)
        }

        function test_preview_closes_by_backdrop_left_press_and_x_only() {
            preview(2, 300, 200)
            keyClick(Qt.Key_Escape)
            mousePress(board, 5, 5, Qt.RightButton)
            mouseRelease(board, 5, 5, Qt.RightButton)
            mouseClick(dialog.panel, 150, 150)
            verify(facade.image_preview_visible)
            compare(page.presses, 0)
            mouseClick(part("closeTouch"))
            verify(!facade.image_preview_visible)
            set("image_preview_visible", true)
            mousePress(board, 5, 5)
            verify(!facade.image_preview_visible)
        }

        function test_preview_menu_copies_and_saves_data() {
            return [{ tag: "copy", item: "copyItem", call: "copy_preview_image" },
                    { tag: "save", item: "saveItem", call: "save_preview_image" }]
        }
        function test_preview_menu_copies_and_saves(data) {
            preview(1, 300, 200)
            watch(data.call)
            mouseClick(part("image"), 50, 50, Qt.RightButton)
            const menu = part("imageMenu")
            tryVerify(() => menu.opened)
            mouseClick(findChild(menu, data.item))
            compare(spy.count, 1)
        }

        function test_preview_drags_from_the_image_and_stays_inside() {
            preview(1, 300, 200)
            mouseDrag(part("image"), 10, 10, 5000, 5000)
            compare(dialog.panel.x, board.width - 332)
            compare(dialog.panel.y, board.height - 256)
        }

        // About.

        function test_about_texts_data() {
            return [
                { tag: "zh", lang: "zh-CN", version: "版本 1.0.4" },
                { tag: "en", lang: "en", version: "Version 1.0.4" },
                { tag: "ja", lang: "ja", version: "バージョン 1.0.4" },
            ]
        }
        function test_about_texts(data) {
            Fixtures.set_language(data.lang)
            set("app_version", "1.0.4")
            open(aboutComponent)
            compare(part("version").text, data.version)
        }

        function test_about_name_colour_by_accent_data() {
            return [
                { tag: "teal", accent: "teal", dark: false, rest: "#343a47" },
                { tag: "teal, dark", accent: "teal", dark: true, rest: "#e5edf0" },
                { tag: "rose", accent: "rose", dark: false, rest: "#9e4a68" },
                { tag: "rose, dark", accent: "rose", dark: true, rest: "#cea3b2" },
            ]
        }
        function test_about_name_colour_by_accent(data) {
            const old = [Theme.accentKey, Theme.dark]
            set("accent_theme", data.accent)
            Theme.accentKey = data.accent
            Theme.dark = data.dark
            open(aboutComponent)
            compare(String(part("productNameRest").color), data.rest)
            Theme.accentKey = old[0]
            Theme.dark = old[1]
        }

        function test_about_link_and_closing() {
            set("about_dialog_visible", true)
            open(aboutComponent)
            watch("open_link")
            mouseClick(part("websiteTouch"), 5, 11)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "https://korvaline.example/korvaline")
            mouseClick(board, 5, 5)
            keyClick(Qt.Key_Escape)
            verify(facade.about_dialog_visible)
            compare(page.presses, 0)
            mouseClick(part("closeTouch"))
            verify(!facade.about_dialog_visible)
            set("about_dialog_visible", true)
            mouseClick(part("closeIconTouch"))
            verify(!facade.about_dialog_visible)
        }

        // A build without a download site offers no link to one.
        function test_about_without_a_site() {
            set("about_dialog_visible", true)
            open(aboutComponent, { site_address: "" })
            watch("open_link")
            verify(!part("websiteRow").visible)
            mouseClick(part("panel"), 210, 223)
            compare(spy.count, 0)
        }
    }
}
