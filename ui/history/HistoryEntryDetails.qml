pragma ComponentBehavior: Bound
import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The open entry's details: after a 52 px indent, one detail row per row of
// the desktop's detail list, 6 px apart. A row is built only while it is
// near the visible part of the list, so an entry of a thousand files stays
// light.
Item {
    id: root

    property MainWindowFacade facade
    // The visible band of the list in this panel's coordinates.
    property real visible_top: -1e9
    property real visible_bottom: 1e9
    readonly property real margin: 400
    readonly property real column_width: Math.max(0, width - 52)

    Column {
        id: column
        objectName: "column"
        x: 52
        width: root.column_width
        spacing: 6

        Repeater {
            objectName: "rows"
            model: root.facade ? root.facade.history_detail_rows : 0
            HistoryDetailContent {
                required property var model
                required property int index
                objectName: "detailRow_" + index
                row: model
                facade: root.facade
                width: root.column_width
                height: model.content_height
                // Until the column places a new row it sits at the top, in
                // view: only a placed row counts, or every row of a long list
                // would build its whole view at once as the list opens.
                near: (index === 0 || y > 0)
                      && y + height >= root.visible_top - root.margin
                      && y <= root.visible_bottom + root.margin
            }
        }
    }
}
