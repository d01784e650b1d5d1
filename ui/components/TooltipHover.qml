pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import KorvaLine.Ui

// A TooltipArea's working parts, made the first time the pointer comes or a
// hint is asked for: whether the pointer is in, the wait before the hint
// opens, the drag watch and the open hint.
DropArea {
    id: parts

    required property TooltipArea area
    property bool hover: false
    property bool shown: false
    property var popup: null
    property real lastX: NaN
    property real lastY: NaN

    anchors.fill: parent

    function setHover(value) {
        if (value === hover) return
        hover = value
        if (value) {
            startWait()
            return
        }
        waitTimer.stop()
        if (shown) {
            shown = false
            area.hide_tooltip()
        }
    }

    function startWait() {
        if (area.delay <= 0) {
            shown = true
            area.show_tooltip()
        } else {
            waitTimer.interval = area.delay
            waitTimer.restart()
        }
    }

    function pointerAt(p) {
        const inside = p.x >= 0 && p.y >= 0 && p.x < area.width && p.y < area.height
        if (!inside) {
            setHover(false)
            return
        }
        const moved = p.x !== lastX || p.y !== lastY
        lastX = p.x
        lastY = p.y
        area.pointer_x = p.x
        area.pointer_y = p.y
        if (!hover) setHover(true)
        else if (moved && !shown) startWait()
    }

    function open() {
        if (popup !== null) popup.destroy()
        popup = popupComponent.createObject(area)
        popup.open()
    }

    function close() {
        const open = popup
        popup = null
        if (open !== null) open.destroy()
    }

    // A drag passing over the anchor closes its hint; the drag itself goes on
    // to whatever accepts it.
    onEntered: (drag) => {
        drag.accepted = false
        setHover(false)
    }

    Timer {
        id: waitTimer
        repeat: false
        onTriggered: {
            parts.shown = true
            parts.area.show_tooltip()
        }
    }

    Component {
        id: popupComponent
        T.Popup {
            objectName: "tooltipPopup"
            parent: parts.area
            x: parts.area ? parts.area.pointer_x : 0
            // 8 px below the pointer; where that would leave the window the
            // hint goes above it instead, never under the pointer (it would
            // take the hover and close itself).
            y: {
                const area = parts.area
                if (!area) return 8
                const below = area.pointer_y + area.pointer_gap
                const bottom = area.mapToItem(null, 0, below).y + implicitHeight
                const above = area.pointer_y - area.pointer_gap - implicitHeight
                return bottom > area.Window.height && above >= -area.mapToItem(null, 0, 0).y
                       ? above : below
            }
            margins: 0
            padding: 0
            closePolicy: T.Popup.NoAutoClose
            implicitWidth: Math.max(0, body.implicitWidth)
            implicitHeight: Math.max(0, body.implicitHeight)
            // Its parts are named by id, so it is built at once, not deferred.
            contentItem: TooltipPopup { // qmllint disable deferred-property-id
                id: body
                text: parts.area ? parts.area.text : ""
            }
        }
    }
}
