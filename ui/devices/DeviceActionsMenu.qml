pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import KorvaLine.Ui
import KorvaLine.Facades

// Rename / unpin for one favourite; reads the card's key when a row is
// clicked and closes on any outside click.
Popup {
    id: menu

    required property MainWindowFacade facade
    property string target_key

    function open_menu() { menu.open() }
    function pick(which) {
        const key = menu.target_key
        menu.close()
        if (which === "rename") menu.facade.open_rename_device(key)
        else menu.facade.request_remove_favorite(key)
    }

    objectName: "device_actions_menu"
    // 132 px, wider where a language's entries need it.
    readonly property real widest_label: Math.max(renameWidth.advanceWidth, unpinWidth.advanceWidth)
    width: Math.max(132, Math.ceil(widest_label) + 24)
    height: 74
    padding: 0
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    // Escape reaches a popup only while it holds the focus.
    focus: true
    // The panel over its shadow, 2 px lower (#101828 at 15 %; none in the dark scheme).
    background: Item {
        Rectangle {
            objectName: "menuShadow"
            y: 2
            width: parent.width
            height: parent.height
            radius: Theme.radiusControl
            color: Theme.dark ? "transparent" : Theme.menuShadow
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusControl
            color: Theme.surface
            border.width: 1
            border.color: Theme.rule
        }
    }
    TextMetrics { id: renameWidth; font.pixelSize: Theme.fontSmall; text: qsTr("修改设备名称") }
    TextMetrics { id: unpinWidth; font.pixelSize: Theme.fontSmall; text: qsTr("取消固定此设备") }
    // Its parts are named by id, so it is built at once, not deferred.
    contentItem: Item { // qmllint disable deferred-property-id
        Repeater {
            model: [
                { "key": "rename", "label": qsTr("修改设备名称") },
                { "key": "unpin", "label": qsTr("取消固定此设备") }
            ]
            Rectangle {
                id: entry
                required property var modelData
                required property int index
                objectName: "menu_" + modelData.key
                x: 4
                y: 4 + index * 32
                width: menu.width - 8
                height: 30
                radius: Theme.radiusSmall
                readonly property bool unpin: modelData.key === "unpin"
                // Rename takes the accent's tint under the pointer, unpin the red one.
                color: !entryTouch.hovered ? "transparent" : unpin ? Theme.roles.dangerSoft : Theme.accentSoft
                Text {
                    id: entryLabel
                    x: 8
                    width: parent.width - 16
                    height: 30
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: entry.modelData.label
                    font.pixelSize: Theme.fontSmall
                    // Unpin rests grey and turns red under the pointer.
                    color: !entry.unpin ? Theme.textPrimary : entryTouch.hovered ? Theme.dangerText : Theme.textMuted
                }
                ButtonBase {
                    id: entryTouch
                    objectName: "menu_touch"
                    touch_name: "menu_face"
                    anchors.fill: parent
                    radius: entry.radius
                    fade: false
                    text: entryLabel.text
                    Accessible.role: Accessible.MenuItem
                    onClicked: menu.pick(entry.modelData.key)
                }
            }
        }
    }
}
