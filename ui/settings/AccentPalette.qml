pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import KorvaLine.Ui

// The list of the ten accents that hangs below the accent selector. A click
// picks an entry and closes the list; Up and Down pick the neighbour at once
// (in a cycle); Return and Escape only close it.
T.Popup {
    id: accentPopup

    // The accent in effect (the main window's key).
    property string current
    signal picked(string key)
    signal close_requested()

    readonly property var keys: ["teal", "blue", "purple", "orange", "rose",
                                 "pine", "mustard", "coffee", "slate", "bean"]
    readonly property alias key_scope: keyScope
    readonly property alias list_view: scroll

    objectName: "accentPalette"
    x: 0
    y: 34
    width: 230
    height: 212
    padding: 0
    focus: true
    closePolicy: T.Popup.CloseOnPressOutside

    // The key `step` places from the current one; none for an unknown key.
    function neighbour(step) {
        const i = keys.indexOf(current)
        if (i < 0) return ""
        return keys[(i + step + keys.length) % keys.length]
    }
    function step(by) {
        const key = neighbour(by)
        if (key !== "") accentPopup.picked(key)
    }

    onClosed: destroy()

    component Entry: ButtonBase {
        id: entry
        required property string accent_key
        required property color swatch
        property string accent_name
        readonly property bool current: accentPopup.current === accent_key
        objectName: "entry_" + accent_key
        width: 218
        height: 38
        radius: Theme.radiusTile
        // The list's own keys move between entries.
        focusPolicy: Qt.NoFocus
        outline_width: current ? 1 : 0
        outline: swatch
        fill: current ? Theme.accentSoft : "transparent"
        hover_fill: Theme.accentSoft
        text: accent_name

        contentItem: Item {
            Rectangle {
                x: 10
                y: 6.5
                width: 25
                height: 25
                radius: Theme.radiusSmall
                color: entry.swatch
                border.width: 1
                border.color: Theme.roles.swatchRing
            }
            Text {
                objectName: "name"
                x: 46
                width: 162
                height: entry.height
                text: entry.accent_name
                font.pixelSize: Theme.fontInput
                font.weight: entry.current ? Font.DemiBold : Font.Medium
                color: Theme.textPrimary
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
        onClicked: accentPopup.choose(entry.accent_key)
    }

    // A picked entry is applied before the list closes.
    function choose(key) {
        accentPopup.picked(key)
        accentPopup.close_requested()
    }

    // Its parts are named by id, so it is built at once, not deferred.
    contentItem: FocusScope { // qmllint disable deferred-property-id
        id: keyScope
        objectName: "paletteKeys"
        focus: true

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Down) accentPopup.step(1)
            else if (event.key === Qt.Key_Up) accentPopup.step(-1)
            else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                     || event.key === Qt.Key_Escape) accentPopup.close_requested()
            else return
            event.accepted = true
        }

        Rectangle {
            y: 2
            width: accentPopup.width
            height: accentPopup.height
            radius: Theme.radiusControl
            color: Theme.roles.swatchShadow
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusControl
            color: Theme.surface
            border.width: 1
            border.color: Theme.rule
        }
        ScrollView {
            id: scroll
            objectName: "paletteScroll"
            anchors.fill: parent
            clip: true
            contentWidth: 230
            contentHeight: 410
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            Column {
                x: 6
                y: 6
                spacing: 2
                Entry { accent_key: "teal"; swatch: Theme.accentOf("teal"); accent_name: qsTr("青色") }
                Entry { accent_key: "blue"; swatch: Theme.accentOf("blue"); accent_name: qsTr("雾蓝") }
                Entry { accent_key: "purple"; swatch: Theme.accentOf("purple"); accent_name: qsTr("雾紫") }
                Entry { accent_key: "orange"; swatch: Theme.accentOf("orange"); accent_name: qsTr("陶土橙") }
                Entry { accent_key: "rose"; swatch: Theme.accentOf("rose"); accent_name: qsTr("雾玫") }
                Entry { accent_key: "pine"; swatch: Theme.accentOf("pine"); accent_name: qsTr("松绿") }
                Entry { accent_key: "mustard"; swatch: Theme.accentOf("mustard"); accent_name: qsTr("芥末黄") }
                Entry { accent_key: "coffee"; swatch: Theme.accentOf("coffee"); accent_name: qsTr("咖啡棕") }
                Entry { accent_key: "slate"; swatch: Theme.accentOf("slate"); accent_name: qsTr("石板灰") }
                Entry { accent_key: "bean"; swatch: Theme.accentOf("bean"); accent_name: qsTr("豆沙粉") }
            }
        }
    }
}
