pragma ComponentBehavior: Bound
import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades
import "detail_heights.js" as Heights

// The open entry's details: after a 52 px indent, one detail row per row of
// the desktop's detail list, 6 px apart. The rows are made from the top, a
// page at a time, as the visible part of the list comes near them, and a
// row builds its view only while it is near that part: an entry of a
// thousand files opens as the few rows in view. Near is within a margin of
// the visible part, for scrolling; a list that has just come has none until
// a frame later, so that the frame that opens it draws only what is in view.
Item {
    id: root

    property MainWindowFacade facade
    // The visible band of the list in this panel's coordinates.
    property real visible_top: -1e9
    property real visible_bottom: 1e9
    readonly property real margin: ahead.due ? 400 : 0
    readonly property real column_width: Math.max(0, width - 52)
    readonly property bool with_images: !!facade && facade.history_entry_rows.count > 0
    readonly property int row_total: facade ? facade.history_detail_rows.count : 0
    // The rows that can lie above the band's end and its margin, none being
    // shorter than the least row and its gap.
    readonly property int rows_wanted: Math.min(row_total, Math.max(1,
        Math.ceil((visible_bottom + margin) / (Heights.least + Heights.gap)) + 1))
    // Rows made at one go; a jump far down makes the rest a page a frame.
    readonly property int page: 100

    function make_rows() {
        if (made.limit < rows_wanted) made.limit = Math.min(rows_wanted, made.limit + page)
        pages.running = made.limit < rows_wanted
    }
    function rows_came() {
        if (row_total > 0 && !ahead.due && !ahead.running) ahead.start()
    }
    onRows_wantedChanged: make_rows()
    // A list emptied starts again from its first page, without the margin.
    onRow_totalChanged: {
        if (row_total === 0) {
            made.limit = 0
            ahead.stop()
            ahead.due = false
        }
        rows_came()
    }
    Component.onCompleted: {
        make_rows()
        rows_came()
    }

    FirstRows {
        id: made
        sourceModel: root.facade ? root.facade.history_detail_rows : null
    }

    // The margin's rows, a frame after a list came.
    Timer {
        id: ahead
        property bool due: false
        interval: 16
        onTriggered: due = true
    }

    Timer {
        id: pages
        interval: 16
        repeat: true
        onTriggered: root.make_rows()
    }

    Column {
        id: column
        objectName: "column"
        x: 52
        width: root.column_width
        spacing: Heights.gap

        Repeater {
            objectName: "rows"
            model: made
            HistoryDetailContent {
                required property var model
                required property int index
                objectName: "detailRow_" + index
                row: model
                facade: root.facade
                width: root.column_width
                height: Heights.row_height(model.kind, root.with_images)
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
