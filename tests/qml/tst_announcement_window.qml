import QtQuick
import QtTest
import QtQuick.Controls
import KorvaLine.Ui

// The announcement window against a facade the test fills.
TestCase {
    name: "AnnouncementWindow"
    when: windowShown

    property var facade
    property var win

    SignalSpy { id: linkSpy; signalName: "link_clicked" }
    SignalSpy { id: closeSpy; signalName: "close_clicked" }

    function init() {
        Fixtures.set_language("zh-CN")
        facade = Fixtures.announcement_window()
        set("announcement_title", "维护通知")
        set("severity_label", "重要")
        set("announcement_content", "服务将于今晚维护。")
        const component = Qt.createComponent("qrc:/KorvaLine/Ui/windows/AnnouncementWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null, { facade: facade })
        verify(win)
        win.show()
        verify(waitForRendering(win.contentItem))
        for (const spy of [linkSpy, closeSpy]) {
            spy.target = facade
            spy.clear()
        }
    }
    function cleanup() {
        win.destroy()
        win = null
        Fixtures.set_language("zh-CN")
    }

    function item(name) { return findChild(win.contentItem, name) }
    function set(member, value) { verify(Fixtures.set(facade, member, value), member) }
    function rows() {
        const out = []
        const section = item("relatedLinks")
        for (let i = 0; i < section.children.length; ++i) {
            if (section.children[i].objectName === "linkRow") out.push(section.children[i])
        }
        return out
    }
    function links(n) {
        const list = []
        for (let i = 0; i < n; ++i) list.push({ label: "链接 " + i, url: "https://news.example/" + i })
        Fixtures.set_related_links(facade, list)
        settle()
    }
    // Lets the layouts run after a change.
    function settle() { verify(Fixtures.settle(win), "laid out") }
    function top_of(name) { return item(name).mapToItem(win.contentItem, 0, 0).y }

    function test_frame() {
        compare([win.width, win.height], [520, 460])
        compare([win.minimumWidth, win.minimumHeight], [440, 300])
        compare(win.title, "公告")
        verify(win.flags & Qt.FramelessWindowHint)
        verify(win.flags & Qt.WindowStaysOnTopHint)
        compare(String(win.color), "#00000000")
    }

    // The header keeps to the content width, inside the panel on both sides.
    function test_header_lies_inside_the_panel_data() {
        return [
            { tag: "preferred", width: 520 },
            { tag: "smallest", width: 440 },
            { tag: "wide", width: 900 },
        ]
    }
    function test_header_lies_inside_the_panel(data) {
        win.width = data.width
        settle()
        const panel = item("panel"), header = item("header")
        const p = header.mapToItem(panel, 0, 0)
        compare([p.x, p.y], [20, 20])
        compare(header.width, data.width - 44)
        compare(p.x + header.width, panel.width - 20)
        compare(item("title").width, data.width - 44)
        compare(item("footer").width, data.width - 44)
    }

    // A long title wraps and pushes the body down; the body keeps 50 px.
    function test_long_title_grows_the_header() {
        const before = item("header").height
        compare(before, 48 + item("title").implicitHeight + item("severity").implicitHeight)
        set("announcement_title", "很长的标题 ".repeat(200))
        settle()
        verify(item("title").lineCount > 3)
        verify(item("header").height > before)
        verify(item("bodyScroll").height >= 50)
        compare([win.width, win.height], [520, 460])
    }

    // No link: no section, and the body has its 68 px back; three links are
    // three rows, none of them over the footer.
    function test_related_links_data() {
        return [
            { tag: "none", count: 0 },
            { tag: "one", count: 1 },
            { tag: "three", count: 3 },
        ]
    }
    function test_related_links(data) {
        links(1)
        const body_with_one = item("bodyScroll").height
        links(data.count)
        const section = item("relatedLinks")
        compare(section.visible, data.count > 0)
        compare(rows().length, data.count)
        if (data.count === 0) {
            compare(item("bodyScroll").height, body_with_one + 68)
            return
        }
        compare(section.height, 16 + 42 * data.count)
        compare(rows()[0].mapToItem(section, 0, 0).y, 20)
        verify(top_of("relatedLinks") + section.height <= top_of("footer"))
        for (let i = 0; i < data.count; ++i) {
            const row = rows()[i]
            compare([row.width, row.height], [win.width - 44, 38])
            mouseClick(row, row.width - 4, 19)
            compare(linkSpy.count, i + 1)
            compare(linkSpy.signalArguments[i][0], "https://news.example/" + i)
        }
    }

    // The row hands its address, whatever its label says; outside texts are
    // plain, so a link written in the body is not clickable.
    function test_row_passes_its_address_not_its_label() {
        Fixtures.set_related_links(facade, [{ label: "https://evil.example/", url: "https://good.example/" }])
        set("announcement_content", "<a href=\"https://evil.example/\">点这里</a>")
        settle()
        mouseClick(rows()[0])
        compare(linkSpy.signalArguments[0][0], "https://good.example/")
        for (const name of ["title", "severity", "body"]) compare(item(name).textFormat, Text.PlainText, name)
        compare(findChild(rows()[0], "label").textFormat, Text.PlainText)
        mouseClick(item("body"), 10, 5)
        compare(linkSpy.count, 1)
    }

    function test_long_label_is_cut_on_one_line() {
        Fixtures.set_related_links(facade, [{ label: "很长的链接文字 ".repeat(100), url: "https://a.example/" }])
        settle()
        const label = findChild(rows()[0], "label")
        verify(label.truncated)
        compare(label.lineCount, 1)
        compare(label.width, win.width - 44 - 20)
    }

    // A long body scrolls vertically only; the window keeps its size.
    function test_long_body_scrolls_vertically() {
        set("announcement_content", "长正文 long body مرحبا ".repeat(500))
        settle()
        const scroll = item("bodyScroll"), body = item("body")
        verify(body.height > scroll.height)
        compare(body.width, scroll.width - 16)
        compare(scroll.ScrollBar.vertical.policy, ScrollBar.AlwaysOn)
        compare(scroll.ScrollBar.horizontal.policy, ScrollBar.AlwaysOff)
        compare([win.width, win.height], [520, 460])
    }

    function test_close_button_follows_dismissible() {
        verify(item("closeButton").visible)
        mouseClick(item("closeButton"))
        compare(closeSpy.count, 1)
        set("dismissible", false)
        verify(!item("closeButton").visible)
        compare(item("footer").height, 38)
    }

    function test_english_texts() {
        Fixtures.set_language("en")
        links(1)
        compare(win.title, "Announcement")
        compare(item("heading").text, "Announcement")
        compare(item("linksHeader").text, "Related links")
        compare(findChild(item("closeButton"), "label").text, "Close")
        compare(item("title").text, "维护通知")
    }

    function test_colours_follow_theme_and_accent() {
        links(1)
        compare(String(item("panel").color), "#f7f9fa")
        set("dark_mode", true)
        set("accent_color", "#806622")
        compare(String(item("panel").color), "#263740")
        compare(String(item("separator").color), "#3b4a53")
        compare(String(item("body").color), "#d2dce1")
        // A link is text: the accent's legible shade in the dark scheme.
        compare(String(findChild(rows()[0], "label").color), "#c5ac67")
        compare(String(item("closeButton").color), "#263740")
    }
}
