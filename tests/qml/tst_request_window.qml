import QtQuick
import QtTest
import KorvaLine.Ui

// The incoming request window against a facade the test fills.
TestCase {
    name: "IncomingRequestWindow"
    when: windowShown

    property var facade
    property var win

    SignalSpy { id: acceptSpy; signalName: "accept_clicked" }
    SignalSpy { id: declineSpy; signalName: "decline_clicked" }

    function init() {
        Fixtures.set_language("zh-CN")
        facade = Fixtures.request_window()
        const component = Qt.createComponent("qrc:/KorvaLine/Ui/windows/IncomingRequestWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null, { facade: facade })
        verify(win)
        win.show()
        verify(waitForRendering(win.contentItem))
        for (const spy of [acceptSpy, declineSpy]) {
            spy.target = facade
            spy.clear()
        }
    }
    function cleanup() {
        win.destroy()
        win = null
    }

    function item(name) { return findChild(win.contentItem, name) }
    function set(member, value) { verify(Fixtures.set(facade, member, value), member) }

    function test_fixed_frame() {
        compare([win.width, win.height], [480, 240])
        compare([win.minimumWidth, win.maximumWidth, win.minimumHeight, win.maximumHeight], [480, 480, 240, 240])
        compare(win.title, "收到传输请求")
        verify(win.flags & Qt.FramelessWindowHint)
        verify(win.flags & Qt.WindowStaysOnTopHint)
    }

    // The header lies inside the card: same inset on both sides, title
    // centred on the card.
    function test_header_lies_inside_the_card() {
        const card = item("card"), header = item("header"), title = item("title")
        const h = header.mapToItem(card, 0, 0)
        compare(h.x, 20)
        compare(h.y, 20)
        compare(header.width, card.width - 40)
        compare(header.height, 24)
        const t = title.mapToItem(card, 0, 0)
        fuzzyCompare(t.x + title.width / 2, card.width / 2, 0.5)
    }

    function test_buttons_sit_at_the_right_end() {
        const cancel = item("cancelButton"), accept = item("acceptButton")
        compare(cancel.mapToItem(win.contentItem, 0, 0).x, 258)
        compare(accept.mapToItem(win.contentItem, 0, 0).x, 358)
        compare(accept.mapToItem(win.contentItem, 0, 0).y, 182)
        compare([cancel.width, accept.width, accept.height], [92, 100, 36])
    }

    function test_sentence_is_plain_text_data() {
        return [
            { tag: "plain", name: "书房", sentence: "来自 书房 的设备想向你发送内容，是否接受？" },
            { tag: "empty", name: "", sentence: "来自  的设备想向你发送内容，是否接受？" },
            { tag: "braces", name: "a{}b$&", sentence: "来自 a{}b$& 的设备想向你发送内容，是否接受？" },
            { tag: "markup", name: "<b>x</b> <a href=\"http://e\">y</a>",
              sentence: "来自 <b>x</b> <a href=\"http://e\">y</a> 的设备想向你发送内容，是否接受？" },
        ]
    }
    function test_sentence_is_plain_text(data) {
        set("sender_name", data.name)
        compare(item("sentence").text, data.sentence)
        compare(item("sentence").textFormat, Text.PlainText)
        compare(item("details").textFormat, Text.PlainText)
    }

    function test_long_texts_keep_the_window_size() {
        set("sender_name", "مرحبا ".repeat(2000))
        set("request_summary", "x ".repeat(5000))
        compare([win.width, win.height], [480, 240])
        compare(item("acceptButton").mapToItem(win.contentItem, 0, 0).y, 182)
    }

    function test_english_texts() {
        Fixtures.set_language("en")
        set("sender_name", "Desk")
        compare(win.title, "Incoming transfer request")
        compare(item("sentence").text, "Desk wants to send you content. Do you want to accept?")
        compare(findChild(item("acceptButton"), "label").text, "Accept")
        compare(findChild(item("cancelButton"), "label").text, "Cancel")
    }

    function test_clicks_report_the_request_key_data() {
        return [
            { tag: "accept", button: "acceptButton", spy: acceptSpy, other: declineSpy },
            { tag: "decline", button: "cancelButton", spy: declineSpy, other: acceptSpy },
        ]
    }
    function test_clicks_report_the_request_key(data) {
        set("request_id", "7")
        mouseClick(item(data.button))
        compare(data.spy.count, 1)
        compare(data.spy.signalArguments[0][0], "7")
        compare(data.other.count, 0)
    }

    function test_empty_tooltip_removes_the_hint() {
        verify(findChild(item("cancelButton"), "tooltip").item !== null)
        set("cancel_tooltip", "")
        compare(findChild(item("cancelButton"), "tooltip").item, null)
        mouseClick(item("cancelButton"))
        compare(declineSpy.count, 1)
    }

    function test_colours_follow_theme_and_accent() {
        compare(String(item("card").color), "#f7f9fa")
        set("dark_mode", true)
        compare(String(item("card").color), "#263740")
        set("accent_color", "#806622")
        compare(String(findChild(item("acceptButton"), "label").color), "#ffffff")
    }
}
