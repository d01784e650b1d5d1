pragma ComponentBehavior: Bound
import QtQuick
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
    readonly property bool has_hover: parts !== null && parts.hover
    property real pointer_x: 0
    property real pointer_y: 0
    // The open hint, or null.
    readonly property var popup: parts !== null ? parts.popup : null
    // A hint without text would be an empty box.
    readonly property bool active: enabled && text !== ""
    onActiveChanged: if (!active && parts !== null) parts.setHover(false)
    // The wait, the drag watch and the hint, made when first needed: a list
    // carries many areas the pointer never reaches.
    property var parts: null

    width: parent ? parent.width : 0
    height: parent ? parent.height : 0

    function made_parts() {
        if (parts === null) parts = Qt.createComponent("TooltipHover.qml").createObject(area, { area: area })
        return parts
    }

    // A pointer outside the area needs no parts yet.
    function pointer_at(wx, wy) {
        const p = mapFromItem(watcher.parent, wx, wy)
        if (parts === null && !(p.x >= 0 && p.y >= 0 && p.x < width && p.y < height)) return
        made_parts().pointerAt(p)
    }

    function show_tooltip() {
        made_parts().open()
    }

    function hide_tooltip() {
        if (parts !== null) parts.close()
    }

    HoverHandler {
        id: watcher
        parent: area.watch
        enabled: area.active
        onHoveredChanged: {
            if (hovered) area.pointer_at(point.position.x, point.position.y)
            else if (area.parts !== null) area.parts.setHover(false)
        }
        onPointChanged: if (hovered) area.pointer_at(point.position.x, point.position.y)
    }

    Component.onDestruction: hide_tooltip()
}
