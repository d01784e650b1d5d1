pragma ComponentBehavior: Bound
import QtQuick

// The resize border of a frameless window: `thickness` px along its edges
// and corners, each handing a press to the window system's resize. Where the
// window system cannot resize, the drag resizes the window itself.
Item {
    id: border

    property real thickness: 30
    readonly property var window: border.Window.window

    anchors.fill: parent

    Repeater {
        model: [
            { "name": "left", "edges": Qt.LeftEdge, "cursor": Qt.SizeHorCursor },
            { "name": "right", "edges": Qt.RightEdge, "cursor": Qt.SizeHorCursor },
            { "name": "top", "edges": Qt.TopEdge, "cursor": Qt.SizeVerCursor },
            { "name": "bottom", "edges": Qt.BottomEdge, "cursor": Qt.SizeVerCursor },
            { "name": "topLeft", "edges": Qt.TopEdge | Qt.LeftEdge, "cursor": Qt.SizeFDiagCursor },
            { "name": "bottomRight", "edges": Qt.BottomEdge | Qt.RightEdge, "cursor": Qt.SizeFDiagCursor },
            { "name": "topRight", "edges": Qt.TopEdge | Qt.RightEdge, "cursor": Qt.SizeBDiagCursor },
            { "name": "bottomLeft", "edges": Qt.BottomEdge | Qt.LeftEdge, "cursor": Qt.SizeBDiagCursor }
        ]
        MouseArea {
            id: edge
            required property var modelData
            readonly property int edges: modelData.edges
            readonly property bool at_left: (edges & Qt.LeftEdge) !== 0
            readonly property bool at_right: (edges & Qt.RightEdge) !== 0
            readonly property bool at_top: (edges & Qt.TopEdge) !== 0
            readonly property bool at_bottom: (edges & Qt.BottomEdge) !== 0
            // Set while this area resizes the window itself.
            property bool manual: false
            property point press: Qt.point(0, 0)
            property rect start: Qt.rect(0, 0, 0, 0)

            objectName: "resize_" + modelData.name
            x: at_right ? border.width - border.thickness : 0
            y: at_bottom ? border.height - border.thickness : 0
            width: at_left || at_right ? border.thickness : border.width
            height: at_top || at_bottom ? border.thickness : border.height
            // Corners lie above the edges.
            z: (at_left || at_right) && (at_top || at_bottom) ? 1 : 0
            acceptedButtons: Qt.LeftButton
            cursorShape: modelData.cursor

            onPressed: (mouse) => {
                const w = border.window
                manual = !w.startSystemResize(edges)
                press = mapToGlobal(mouse.x, mouse.y)
                start = Qt.rect(w.x, w.y, w.width, w.height)
            }
            onPositionChanged: (mouse) => {
                if (!manual || !pressed) return
                const w = border.window
                const now = mapToGlobal(mouse.x, mouse.y)
                const dx = now.x - press.x
                const dy = now.y - press.y
                let x = start.x, y = start.y, width = start.width, height = start.height
                if (at_right) width = Math.max(w.minimumWidth, start.width + dx)
                if (at_bottom) height = Math.max(w.minimumHeight, start.height + dy)
                if (at_left) {
                    width = Math.max(w.minimumWidth, start.width - dx)
                    x = start.x + start.width - width
                }
                if (at_top) {
                    height = Math.max(w.minimumHeight, start.height - dy)
                    y = start.y + start.height - height
                }
                w.x = x
                w.y = y
                w.width = width
                w.height = height
            }
            onReleased: manual = false
            onCanceled: manual = false
        }
    }
}
