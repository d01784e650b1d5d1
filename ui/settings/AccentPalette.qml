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

    component Entry: Rectangle {
        id: entry
        required property string accent_key
        required property color swatch
        property string accent_name
        readonly property bool current: accentPopup.current === accent_key
        readonly property bool hovered: touch.containsMouse
        objectName: "entry_" + accent_key
        width: 218
        height: 38
        radius: 6
        border.width: current ? 1 : 0
        border.color: swatch
        color: current || hovered ? Theme.accentSoft : "transparent"
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.Linear } }
        Accessible.role: Accessible.Button
        Accessible.name: accent_name
        Accessible.onPressAction: accentPopup.choose(accent_key)

        Rectangle {
            x: 10
            y: 6.5
            width: 25
            height: 25
            radius: 5
            color: entry.swatch
            border.width: 1
            border.color: Theme.pick("#66FFFFFF", "#1A000000")
        }
        Text {
            objectName: "name"
            x: 46
            width: 162
            height: entry.height
            text: entry.accent_name
            font.pixelSize: 13
            font.weight: entry.current ? Font.DemiBold : Font.Medium
            color: Theme.textPrimary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        MouseArea {
            id: touch
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: accentPopup.choose(entry.accent_key)
        }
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
            radius: 7
            color: Theme.pick("transparent", "#26101828")
        }
        Rectangle {
            anchors.fill: parent
            radius: 7
            color: Theme.pick("#202D35", "#FFFFFF")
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
                Entry { accent_key: "teal"; swatch: "#0F766E"; accent_name: qsTr("青色") }
                Entry { accent_key: "blue"; swatch: "#4A6FA5"; accent_name: qsTr("雾蓝") }
                Entry { accent_key: "purple"; swatch: "#6B5B95"; accent_name: qsTr("雾紫") }
                Entry { accent_key: "orange"; swatch: "#C05621"; accent_name: qsTr("陶土橙") }
                Entry { accent_key: "rose"; swatch: "#9E4A68"; accent_name: qsTr("雾玫") }
                Entry { accent_key: "pine"; swatch: "#4A7C59"; accent_name: qsTr("松绿") }
                Entry { accent_key: "mustard"; swatch: "#B08D2F"; accent_name: qsTr("芥末黄") }
                Entry { accent_key: "coffee"; swatch: "#8D6E63"; accent_name: qsTr("咖啡棕") }
                Entry { accent_key: "slate"; swatch: "#64748B"; accent_name: qsTr("石板灰") }
                Entry { accent_key: "bean"; swatch: "#B0708A"; accent_name: qsTr("豆沙粉") }
            }
        }
    }
}
