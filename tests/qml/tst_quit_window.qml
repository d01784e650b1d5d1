import QtQuick
import QtTest
import KorvaLine.Ui

// The quit confirmation window against a facade the test fills.
TestCase {
    name: "QuitConfirmWindow"
    when: windowShown

    property var facade
    property var win

    SignalSpy { id: keepSpy; signalName: "keep_using_clicked" }
    SignalSpy { id: quitSpy; signalName: "quit_and_cancel_clicked" }

    function init() {
        Fixtures.set_language("zh-CN")
        facade = Fixtures.quit_window()
        const component = Qt.createComponent("qrc:/KorvaLine/Ui/windows/QuitConfirmWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null, { facade: facade })
        verify(win)
        win.show()
        verify(waitForRendering(win.contentItem))
        for (const spy of [keepSpy, quitSpy]) {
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
    function place(name) {
        const it = item(name)
        const p = it.mapToItem(win.contentItem, 0, 0)
        return [p.x, p.y, it.width, it.height]
    }

    function test_fixed_frame() {
        compare([win.width, win.height], [470, 184])
        compare([win.minimumWidth, win.maximumWidth, win.minimumHeight, win.maximumHeight], [470, 470, 184, 184])
        compare(win.title, "确认退出？")
        verify(win.flags & Qt.FramelessWindowHint)
        verify(!(win.flags & Qt.WindowStaysOnTopHint))
    }

    function test_layout_data() {
        return [
            { tag: "band", name: "titleBand", place: [0, 0, 470, 48] },
            { tag: "title", name: "title", place: [18, 0, 452, 48] },
            { tag: "message", name: "message", place: [18, 66, 434, 51] },
            { tag: "row", name: "buttonRow", place: [18, 130, 434, 36] },
            { tag: "keep", name: "keepUsingButton", place: [189, 130, 110, 36] },
            { tag: "quit", name: "quitButton", place: [307, 130, 145, 36] },
        ]
    }
    function test_layout(data) {
        compare(place(data.name), data.place)
    }

    function test_each_button_gives_its_answer_once_data() {
        return [
            { tag: "keep using", button: "keepUsingButton", spy: keepSpy, other: quitSpy },
            { tag: "quit and cancel", button: "quitButton", spy: quitSpy, other: keepSpy },
        ]
    }
    function test_each_button_gives_its_answer_once(data) {
        mouseClick(item(data.button))
        compare(data.spy.count, 1)
        compare(data.other.count, 0)
    }

    // Nothing is a default button: no key answers, Escape included.
    function test_keys_answer_nothing_data() {
        return [
            { tag: "escape", key: Qt.Key_Escape },
            { tag: "return", key: Qt.Key_Return },
            { tag: "space", key: Qt.Key_Space },
            { tag: "tab", key: Qt.Key_Tab },
        ]
    }
    function test_keys_answer_nothing(data) {
        win.requestActivate()
        keyClick(data.key)
        keyClick(data.key, Qt.ShiftModifier)
        compare(keepSpy.count, 0)
        compare(quitSpy.count, 0)
        verify(win.visible)
    }

    // Every built-in message fits its 51 px. A label wider than its button
    // widens the button as far as the row has room, and then takes a second
    // line; none is cut. The Chinese ones keep the given widths.
    function test_texts_fit_in_every_language_data() {
        return [
            { tag: "zh-CN", lang: "zh-CN", title: "确认退出？", keep: "继续使用", widths: [110, 145] },
            { tag: "en", lang: "en", title: "Quit KorvaLine?", keep: "Keep using KorvaLine" },
            { tag: "ja", lang: "ja", title: "KorvaLine を終了しますか?", keep: "KorvaLine を使い続けます" },
            { tag: "de", lang: "de", title: "KorvaLine beenden?", keep: "KorvaLine weiterhin verwenden.",
              lines: 2 },
        ]
    }
    function test_texts_fit_in_every_language(data) {
        Fixtures.set_language(data.lang)
        compare(item("title").text, data.title)
        compare(win.title, data.title)
        verify(item("message").implicitHeight <= 51, item("message").implicitHeight)
        const keep = item("keepUsingButton")
        const quit = item("quitButton")
        compare(findChild(keep, "label").text, data.keep)
        for (const button of [keep, quit]) {
            const label = findChild(button, "label")
            compare(label.truncated, false, label.text)
            verify(label.lineCount <= (data.lines || 1), label.text)
            verify(label.contentHeight <= button.height, label.text)
        }
        if (data.widths) {
            compare(keep.width, data.widths[0])
            compare(quit.width, data.widths[1])
        }
        verify(keep.width >= 110 && quit.width >= 145)
        // Right-aligned in the row, 8 px apart, inside it.
        compare(quit.x + quit.width, item("buttonRow").width)
        compare(keep.x + keep.width + 8, quit.x)
        verify(keep.x >= 0, keep.x)
    }

    function test_both_buttons_carry_their_hint() {
        compare(findChild(item("keepUsingButton"), "tooltip").item.text, "返回应用并继续当前任务。")
        compare(findChild(item("quitButton"), "tooltip").item.text, "取消正在进行的任务并退出应用。")
    }

    function test_colours_follow_theme_and_band_colour() {
        compare(String(win.color), "#f7f9fa")
        compare(String(item("titleBand").color), "#f0faf8")
        compare(String(item("outline").border.color), "#667c82")
        set("dark_mode", true)
        set("accent_soft_color", "#2A3B33")
        compare(String(win.color), "#263740")
        compare(String(item("titleBand").color), "#2a3b33")
        compare(String(item("title").color), "#e5edf0")
        compare(String(item("outline").border.color), "#78939b")
        // The destructive button is the same red in both themes.
        compare(String(item("quitButton").color), "#b42318")
    }

    function test_short_drag_in_the_band_moves_nothing() {
        const band = item("moveArea")
        mousePress(band, 40, 20)
        mouseMove(band, 48, 28)
        verify(!band.moving)
        mouseRelease(band, 48, 28)
        compare(keepSpy.count + quitSpy.count, 0)
    }
}
