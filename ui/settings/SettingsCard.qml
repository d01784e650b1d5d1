import QtQuick
import KorvaLine.Ui

// A card of the settings page: rounded frame over a faint shadow, its title,
// then its rows, 18 px in from every edge.
Item {
    id: card

    property string title
    property real spacing: 8
    default property alias content: column.data
    readonly property real row_width: Math.max(0, width - 36)

    implicitHeight: column.implicitHeight + 36
    height: implicitHeight

    Rectangle {
        y: 1
        width: card.width
        height: card.height
        radius: Theme.radiusSection
        color: Theme.cardShadow
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusSection
        color: Theme.surface
        border.width: 1
        border.color: Theme.rule
    }
    Column {
        id: column
        x: 18
        y: 18
        width: card.row_width
        spacing: card.spacing
        Text {
            objectName: "cardTitle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            text: card.title
            font.pixelSize: Theme.fontCardTitle
            font.weight: Font.DemiBold
            color: Theme.textPrimary
            elide: Text.ElideRight
        }
    }
}
