pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import KorvaLine.Ui

// The hover hint an element carries: after the pointer rests `delay` ms in
// this area a TooltipPopup opens 8 px below the pointer; leaving closes it.
// The area covers its parent unless given its own geometry. It watches the
// pointer from the parent, so clicks and hover still reach the elements
// below.
Item {
    id: area

    property string text
    property int delay: Theme.tooltipDelay
    property real pointer_gap: 8
    // The item whose pointer events are watched: an ancestor of the anchor's
    // own pointer areas (a hover element beside them would take their hover).
    property Item watch: parent
    readonly property bool has_hover: d.hover
    property real pointer_x: 0
    property real pointer_y: 0
    // The open hint, or null.
    readonly property var popup: d.popup
    // A hint without text would be an empty box.
    readonly property bool active: enabled && text !== ""
    onActiveChanged: if (!active) d.setHover(false)

    width: parent ? parent.width : 0
    height: parent ? parent.height : 0

    function show_tooltip() {
        if (d.popup !== null) d.popup.destroy()
        d.popup = popupComponent.createObject(area)
        d.popup.open()
    }

    function hide_tooltip() {
        const open = d.popup
        d.popup = null
        if (open !== null) open.destroy()
    }

    QtObject {
        id: d
        property bool hover: false
        property bool shown: false
        property var popup: null
        property real lastX: NaN
        property real lastY: NaN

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

        function pointerAt(wx, wy) {
            const p = area.mapFromItem(watcher.parent, wx, wy)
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
    }

    Timer {
        id: waitTimer
        repeat: false
        onTriggered: {
            d.shown = true
            area.show_tooltip()
        }
    }

    HoverHandler {
        id: watcher
        parent: area.watch
        enabled: area.active
        onHoveredChanged: {
            if (hovered) d.pointerAt(point.position.x, point.position.y)
            else d.setHover(false)
        }
        onPointChanged: if (hovered) d.pointerAt(point.position.x, point.position.y)
    }

    // A drag passing over the anchor closes its hint; the drag itself goes on
    // to whatever accepts it.
    DropArea {
        anchors.fill: parent
        onEntered: (drag) => {
            drag.accepted = false
            d.setHover(false)
        }
    }

    Component.onDestruction: hide_tooltip()

    Component {
        id: popupComponent
        T.Popup {
            objectName: "tooltipPopup"
            parent: area
            x: area ? area.pointer_x : 0
            // 8 px below the pointer; where that would leave the window the
            // hint goes above it instead, never under the pointer (it would
            // take the hover and close itself).
            y: {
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
                text: area ? area.text : ""
            }
        }
    }
}
