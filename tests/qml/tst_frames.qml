import QtQuick
import QtTest
import KorvaLine.Ui

// The frameless windows with and without a compositing manager: without one
// transparent pixels come out black, so the window is drawn opaque, its
// panel filling it with square corners and no shadow.
TestCase {
    name: "FramelessWindows"
    when: windowShown

    property var win

    function cleanup() {
        if (win) win.destroy()
        win = null
        Theme.compositing = true
    }

    function test_frame_data() {
        return [
            { tag: "tasks, composited", file: "TransferTasksWindow", facade: "tasks_window", panel: "panel",
              compositing: true, margin: 24, radius: 14 },
            { tag: "tasks, no compositing", file: "TransferTasksWindow", facade: "tasks_window", panel: "panel",
              compositing: false, margin: 0, radius: 0 },
            { tag: "request, composited", file: "IncomingRequestWindow", facade: "request_window", panel: "card",
              compositing: true, margin: 2, radius: 12 },
            { tag: "request, no compositing", file: "IncomingRequestWindow", facade: "request_window", panel: "card",
              compositing: false, margin: 0, radius: 0 },
            { tag: "announcement, composited", file: "AnnouncementWindow", facade: "announcement_window",
              panel: "panel", compositing: true, margin: 2, radius: 12 },
            { tag: "announcement, no compositing", file: "AnnouncementWindow", facade: "announcement_window",
              panel: "panel", compositing: false, margin: 0, radius: 0 }
        ]
    }
    function test_frame(data) {
        Theme.compositing = data.compositing
        const component = Qt.createComponent("qrc:/KorvaLine/Ui/windows/" + data.file + ".qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null, { facade: Fixtures[data.facade]() })
        verify(win)
        win.show()
        verify(waitForRendering(win.contentItem))
        const panel = findChild(win.contentItem, data.panel)
        const shadow = findChild(win.contentItem, "shadow")
        compare([panel.x, panel.y], [data.margin, data.margin])
        compare([panel.width, panel.height], [win.width - 2 * data.margin, win.height - 2 * data.margin])
        compare(panel.radius, data.radius)
        compare(shadow.visible, data.compositing)
        if (data.compositing) compare(win.color.a, 0)
        else verify(Qt.colorEqual(win.color, panel.color))
    }
}
