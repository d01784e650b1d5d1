import QtQuick
import QtQuick.Controls
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The entries of the current result, newest first, one card per row. Only
// the rows in and near view have a card; the desktop marks the first row of
// each day, and that card draws the heading itself.
ListView {
    id: list

    required property MainWindowFacade facade
    // The page's content width, which the entries size themselves from.
    property real page_width: width

    model: facade.history_groups
    // No current row: it would keep its card alive out of view.
    currentIndex: -1
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    Accessible.role: Accessible.List
    ScrollBar.vertical: ScrollBar {
        objectName: "scrollBar"
        policy: ScrollBar.AsNeeded
    }

    delegate: HistoryEntry {
        required property var model
        required property int index
        objectName: "entry_" + index
        entry: model
        facade: list.facade // qmllint disable unqualified
        page_width: list.page_width // qmllint disable unqualified
    }
}
