import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades
import "detail_heights.js" as Heights

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// One history entry: the day heading when the row opens a day, the card
// (marker, title, peer line, kind and summary, state chip, retry, details
// toggle, time) and, while the entry is open, its details; a 6 px gap below.
// Every text arrives ready in the row; the card only arranges and colours it.
Item {
    id: root

    property var entry
    property MainWindowFacade facade
    // The page's content width.
    property real page_width: 0

    readonly property string entry_id: entry ? entry.id : ""
    readonly property bool has_heading: !!entry && entry.day_header !== ""
    // The open entry's detail rows, sized as its details lay them out.
    readonly property int details_height: entry && entry.details_open
                                          ? Heights.panel_height(entry.detail_rows, entry.detail_folders,
                                                                 entry.details_have_content,
                                                                 !!facade && facade.history_entry_rows.count > 0)
                                          : 0
    readonly property real entry_width: Math.max(page_width, 50) - 12
    readonly property real card_height: 84 + details_height
    readonly property real target_height: (has_heading ? 30 : 0) + card_height + 6
    readonly property bool rejected: !!entry && entry.state_key === "rejected"
    // The chip and the retry button keep their widths unless a language's
    // words need more; the state column grows with them.
    readonly property real chip_width: Math.max(rejected ? 92 : 64, Math.ceil(stateWords.implicitWidth) + 16)
    readonly property real retry_width: Math.max(64, retryLoader.item ? (retryLoader.item as HistoryRetryButton).label_width : 0)
    readonly property real state_width: Math.max(chip_width, !!entry && entry.can_retry ? retry_width : 0) + 4
    readonly property real time_width: entry && entry.show_date ? 112 : 32
    readonly property real text_width: Math.max(0, entry_width - 16 - 42 - state_width - time_width - 30)
    readonly property alias card: card

    // The part of the list in view, in this entry's coordinates; without a
    // list everything counts as in view.
    readonly property var list_view: ListView.view
    readonly property real view_top: list_view ? list_view.contentY - y : -1e9
    readonly property real view_bottom: list_view ? view_top + list_view.height : 1e9

    width: entry_width
    height: target_height
    clip: true
    Behavior on height {
        NumberAnimation {
            duration: Theme.historyExpand
            easing.type: Easing.Bezier
            easing.bezierCurve: Theme.easeInOut
        }
    }

    Loader {
        objectName: "headingHolder"
        width: root.entry_width
        height: 30
        active: root.has_heading
        sourceComponent: HistoryDayHeading {
            objectName: "dayHeading"
            width: root.entry_width // qmllint disable unqualified
            text: root.entry ? root.entry.day_header : "" // qmllint disable unqualified
        }
    }

    Rectangle {
        id: card
        objectName: "card"
        y: root.has_heading ? 30 : 0
        width: root.entry_width
        height: root.card_height
        radius: Theme.radiusFrame
        border.width: 1
        border.color: Theme.rule
        color: hover.containsMouse ? Theme.historyCardHover : Theme.surface

        // Only the hover is used: the card body has no action.
        MouseArea {
            id: hover
            objectName: "cardHover"
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
        }

        Loader {
            objectName: "checkboxHolder"
            x: 12
            y: 4
            width: 42
            height: 42
            active: !!root.facade && root.facade.history_manage_mode
            sourceComponent: HistoryEntryCheckbox {
                objectName: "checkbox"
                selected: !!root.entry && root.entry.selected // qmllint disable unqualified
                onClicked: root.facade.toggle_history_selection(root.entry_id) // qmllint disable unqualified
            }
        }
        Loader {
            objectName: "badgeHolder"
            x: 12
            y: 4
            width: 42
            height: 42
            active: !root.facade || !root.facade.history_manage_mode
            sourceComponent: HistoryDirectionBadge {
                objectName: "directionBadge"
                direction: root.entry ? root.entry.direction : "" // qmllint disable unqualified
            }
        }

        // Text column: title row, peer line, kind and summary.
        Item {
            objectName: "textColumn"
            x: 64
            y: 4
            width: root.text_width
            height: 74

            TransferMethodBadge {
                objectName: "methodBadge"
                x: 0
                y: 6
                method: root.entry ? root.entry.record_detail : ""
            }
            Text {
                objectName: "title"
                x: 24
                width: Math.max(0, parent.width - 24)
                height: 24
                text: root.entry ? root.entry.title_text : ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontNav
                font.weight: Font.DemiBold
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textPrimary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "peerLine"
                y: 28
                width: parent.width
                height: 18
                text: root.entry ? root.entry.peer_title : ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontSmall
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textMuted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "summaryLine"
                y: 50
                width: parent.width
                height: 18
                text: root.entry ? root.entry.kind_label + " · " + root.entry.content_summary : ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontSmall
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textMuted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // State column: the chip, and below it the retry button, both at its
        // right end, so where a language's chips differ in width the retry
        // buttons still line up from row to row.
        Item {
            objectName: "stateColumn"
            x: 64 + root.text_width + 10
            y: 4
            width: root.state_width
            height: root.entry && root.entry.can_retry ? 54 : 50

            Rectangle {
                objectName: "stateChip"
                x: parent.width - 4 - width
                y: 4
                width: root.chip_width
                height: 20
                radius: height / 2
                color: Theme.historyChip(root.entry ? root.entry.state_key : "")[0]
                Text {
                    id: stateWords
                    objectName: "stateLabel"
                    anchors.fill: parent
                    text: root.entry ? root.entry.state_label : ""
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontSmall
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    color: Theme.historyChip(root.entry ? root.entry.state_key : "")[1]
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Loader {
                id: retryLoader
                objectName: "retryHolder"
                x: parent.width - 4 - width
                y: 27
                width: root.retry_width
                height: 24
                active: !!root.entry && root.entry.can_retry
                sourceComponent: HistoryRetryButton {
                    objectName: "retryButton"
                    onClicked: root.facade.retry_transfer(root.entry_id) // qmllint disable unqualified
                }
            }
        }

        // Time column: the details toggle at its right end, the time below.
        Item {
            objectName: "timeColumn"
            x: root.entry_width - 4 - root.time_width
            y: 4
            width: root.time_width
            height: 68

            Text {
                objectName: "toggleFiller"
                width: parent.width - 32
                height: 32
                text: ""
                Accessible.role: Accessible.StaticText
                Accessible.name: ""
            }
            Loader {
                objectName: "toggleHolder"
                x: parent.width - 32
                width: 32
                height: 32
                active: !!root.entry && root.entry.has_details
                sourceComponent: HistoryDetailsToggle {
                    objectName: "detailsToggle"
                    expanded: !!root.entry && root.entry.details_open // qmllint disable unqualified
                    onClicked: root.facade.toggle_history_details(root.entry_id) // qmllint disable unqualified
                }
            }
            Text {
                objectName: "timeText"
                y: 50
                width: parent.width
                height: 18
                text: root.entry ? root.entry.time_text : ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontCaption
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textMuted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // The details exist only while the entry is open.
        Loader {
            objectName: "detailsHolder"
            x: 4
            y: 78
            width: root.entry_width - 8
            height: root.details_height
            active: root.details_height > 0
            sourceComponent: HistoryEntryDetails {
                objectName: "details"
                width: root.entry_width - 8 // qmllint disable unqualified
                height: root.details_height // qmllint disable unqualified
                facade: root.facade // qmllint disable unqualified
                visible_top: root.view_top - card.y - 78 // qmllint disable unqualified
                visible_bottom: root.view_bottom - card.y - 78 // qmllint disable unqualified
            }
        }
    }
}
