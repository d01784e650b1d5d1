import QtQuick
import KorvaLine.Ui

// The icon variant: an icon drawn as a mask in `icon_color`, centred; its
// hint is also its accessible name, and the icon an image without a name.
ButtonBase {
    id: root

    property string icon_name
    property color icon_color
    property color inactive_icon_color: Theme.iconInactive
    property int icon_size: 18
    // The size the icon is drawn at before scaling to `icon_size`.
    property int icon_source_size: icon_size
    // Turned by a details toggle; still for the others. A spinner turns
    // it step by step, without the easing.
    property alias icon_rotation: glyph.rotation
    property bool icon_turn_eased: true
    property string icon_object_name: "icon"

    Accessible.name: tooltip

    // Its parts are named by id, so it is built at once, not deferred.
    contentItem: Item { // qmllint disable deferred-property-id
        Image {
            id: glyph
            objectName: root.icon_object_name
            x: (root.width - root.icon_size) / 2
            y: (root.height - root.icon_size) / 2
            width: root.icon_size
            height: root.icon_size
            sourceSize.width: root.icon_source_size; sourceSize.height: root.icon_source_size
            source: Theme.tinted(root.icon_name, root.active ? root.icon_color : root.inactive_icon_color)
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
            // Turned about its centre, the item's own origin: no transform
            // object of its own for the many icons that never turn.
            Behavior on rotation {
                enabled: root.icon_turn_eased
                NumberAnimation { duration: Theme.iconTurn; easing.type: Easing.Bezier; easing.bezierCurve: Theme.easeInOut }
            }
        }
    }
}
