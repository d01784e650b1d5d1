import QtQuick
import QtTest
import KorvaLine.Ui

// The main window itself: its size limits, first size, title, font and the
// palette of the standard controls.
TestCase {
    name: "MainWindow"

    function makeWindow(facade) {
        const component = Qt.createComponent("qrc:/KorvaLine/Ui/windows/MainWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        const w = component.createObject(null, { facade: facade })
        verify(w)
        return w
    }

    function test_fresh_window() {
        const facade = Fixtures.main_window()
        const w = makeWindow(facade)
        compare([w.width, w.height], [1160, 790])
        compare([w.minimumWidth, w.minimumHeight], [720, 440])
        compare(w.title, "KorvaLine")
        compare(Qt.application.font.family, "Segoe UI")
        // The send entry is selected before the desktop sets anything.
        const send = findChild(w.contentItem, "nav_send")
        verify(send.selected)
        compare(String(facade.accent), "#0f766e")
        w.destroy()
    }

    function test_theme_forces_the_control_palette_data() {
        return [
            { tag: "dark", theme: "dark", window: "#182229", dark: true },
            { tag: "light", theme: "light", window: "#ffffff", dark: false },
        ]
    }
    function test_theme_forces_the_control_palette(data) {
        const facade = Fixtures.main_window()
        const w = makeWindow(facade)
        verify(Fixtures.set(facade, "theme", data.theme))
        compare(String(w.palette.window), data.window)
        compare(String(w.color), data.window)
        compare(facade.dark_mode, data.dark)
        // "Dark" is not a forced scheme: the platform's palette shows through.
        verify(Fixtures.set(facade, "theme", "Dark"))
        compare(w.forced, "")
        compare(facade.dark_mode, false)
        w.destroy()
    }
}
