import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The About card's update button: checks for a new version, or opens the
// update dialog once one is known.
ButtonBase {
    id: root

    required property MainWindowFacade facade
    readonly property bool checking: facade.update_checking
    readonly property bool available: facade.update_available
    readonly property bool clickable: !checking && !facade.update_downloading
    readonly property string label: checking ? qsTr("正在检查更新…")
                                             : available ? qsTr("立即更新") : qsTr("检查更新")
    readonly property bool accent_look: (hovered && clickable) || available

    objectName: "updateCheckRow"
    width: 132
    height: 38
    opacity: checking ? 0.72 : 1.0
    text: label
    active: clickable
    tooltip: available ? qsTr("查看并安装可用更新。") : qsTr("检查是否有可用更新。")
    // The screen reader's action runs the click steps in every state.
    press_action: false
    Accessible.onPressAction: root.activate()
    onClicked: activate()

    function activate() {
        if (root.available) root.facade.update_dialog_visible = true
        else root.facade.request_update_check()
    }

    // Its parts are named by id, so it is built at once, not deferred.
    contentItem: Item { // qmllint disable deferred-property-id
        Rectangle {
            objectName: "body"
            anchors.fill: parent
            radius: Theme.radiusCard
            border.width: 1
            color: root.accent_look ? Theme.accentSoft : Theme.surface
            border.color: root.accent_look ? Theme.accent : Theme.rule
            Behavior on color { ColorAnimation { duration: Theme.hoverFade; easing.type: Easing.Linear } }
            Behavior on border.color { ColorAnimation { duration: Theme.hoverFade; easing.type: Easing.Linear } }
        }
        Text {
            objectName: "label"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            x: 8
            width: 116
            height: 38
            text: root.label
            font.pixelSize: Theme.fontBody
            font.weight: Font.DemiBold
            color: Theme.accentInk
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            // The button keeps its size: a long label is drawn smaller, and
            // takes a second line only when even that is too wide.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Theme.fontCaption
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
