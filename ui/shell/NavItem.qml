import QtQuick
import KorvaLine.Ui

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// One entry of the navigation rail: icon, caption and, where the entry has a
// badge cell, a count badge at the right end. It reports clicks; `selected`
// comes from the window's current page. It takes no keyboard focus.
Item {
    id: root

    property string page_key
    property string label
    property string description
    property string icon_name
    property bool selected: false
    property bool has_badge_cell: false
    property int badge_count: 0
    readonly property bool hovered: pointer.containsMouse
    readonly property color icon_color: selected ? Theme.accentInk : Theme.navIcon
    readonly property bool badge_shown: has_badge_cell && badge_count > 0

    signal clicked()

    width: 156
    height: 36
    activeFocusOnTab: false

    // A plain shadow 1 px below the selected entry.
    Rectangle {
        objectName: "shadow"
        y: 1
        width: 156
        height: 36
        radius: Theme.radiusCard
        color: root.selected ? Theme.navShadow : "transparent"
    }

    Rectangle {
        id: background
        objectName: "background"
        width: 156
        height: 36
        radius: Theme.radiusCard
        color: root.selected ? Theme.navSelected : root.hovered ? Theme.navHover : "transparent"
        border.width: root.selected ? 1 : 0
        border.color: Theme.navBorder

        Item {
            objectName: "iconBox"
            x: 10
            y: 8
            width: 20
            height: 20
            Image {
                objectName: "icon"
                x: 1
                y: 1
                width: 18
                height: 18
                sourceSize.width: 18; sourceSize.height: 18
                source: Theme.tinted(root.icon_name, root.icon_color)
            }
        }

        Text {
            objectName: "caption"
            x: 39
            y: 8
            height: 20
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontNav
            font.weight: root.selected ? 600 : 500
            color: Theme.textPrimary
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            objectName: "badgeCell"
            active: root.badge_shown
            x: 136
            y: 8
            sourceComponent: CountBadge {
                count: root.badge_count // qmllint disable unqualified
            }
        }

        MouseArea {
            id: pointer
            objectName: "pointer"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.clicked()
        }
    }

    TooltipArea {
        objectName: "hint"
        text: root.description
    }
}
