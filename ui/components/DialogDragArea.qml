import QtQuick

// The invisible header strip that moves a dialog's panel with the pointer,
// keeping the whole panel inside its container.
MouseArea {
    id: root

    property real container_width: 0
    property real container_height: 0
    property real panel_width: 0
    property real panel_height: 0
    property real panel_x: 0
    property real panel_y: 0
    property bool dragging: false
    property real press_x: 0
    property real press_y: 0
    property real start_x: 0
    property real start_y: 0

    acceptedButtons: Qt.AllButtons
    cursorShape: Qt.SizeAllCursor

    function clamp(pointer, origin, start, press, container, panel) {
        const candidate = Math.fround(pointer + (origin + start) - press)
        const limit = container - panel
        const v = isNaN(candidate) ? limit : Math.min(limit, candidate)
        return Math.max(v, 0)
    }

    onPressed: (mouse) => {
        if (mouse.button !== Qt.LeftButton) return
        const origin = root.mapToItem(null, 0, 0)
        dragging = true
        start_x = panel_x
        start_y = panel_y
        press_x = origin.x + mouse.x
        press_y = origin.y + mouse.y
    }
    onPositionChanged: (mouse) => {
        if (!dragging) return
        const origin = root.mapToItem(null, 0, 0)
        panel_x = clamp(mouse.x, origin.x, start_x, press_x, container_width, panel_width)
        panel_y = clamp(mouse.y, origin.y, start_y, press_y, container_height, panel_height)
    }
    onReleased: dragging = false
    onCanceled: dragging = false
}
