import QtQuick
import KorvaLine.Ui

// The round chevron button that opens and closes an entry's details; the
// chevron points up while they are open.
ButtonBase {
    id: button

    property bool expanded: false
    readonly property string label: expanded ? qsTr("折叠本次传输详情") : qsTr("展开本次传输详情")
    readonly property alias turn: turn

    width: 32
    height: 32
    radius: width / 2
    hover_fill: Theme.historyIconHover
    fade_time: Theme.chipFade
    text: label
    tooltip: label

    // Its parts are named by id, so it is built at once, not deferred.
    contentItem: Item { // qmllint disable deferred-property-id
        Item {
            id: turn
            objectName: "turn"
            x: 7
            y: 7
            width: 18
            height: 18
            rotation: button.expanded ? 180 : 0
            Behavior on rotation {
                NumberAnimation {
                    duration: Theme.iconTurn
                    easing.type: Easing.Bezier
                    easing.bezierCurve: Theme.easeInOut
                }
            }
            Image {
                objectName: "chevron"
                width: 18
                height: 18
                sourceSize.width: 18; sourceSize.height: 18
                source: Theme.tinted("chevron-down", Theme.historyChevron)
                Accessible.role: Accessible.Graphic
            }
        }
    }
}
