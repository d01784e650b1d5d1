import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The device card of the send page: heading with the chosen target, the
// Favourites/Nearby switch with its extra, and the strip of the chosen tab.
Rectangle {
    id: root

    required property MainWindowFacade facade
    property int favorite_rows: 0
    property int nearby_rows: 0
    readonly property string tab: facade.device_tab
    readonly property real row_width: width - 20

    // The source language shows the tab counts in parentheses, as the other
    // languages' catalogs do; only the source text has no catalog entry.
    function tab_label(translated, source_form, count) {
        const label = root.facade.ui_language === "zh-CN" ? source_form : translated
        return label.replace("{0}", count)
    }

    function choose_tab(key) {
        if (root.facade.device_tab === key) return
        root.facade.device_tab = key
        root.facade.select_target("")
    }

    objectName: "device_card"
    height: 10 + 22 + 8 + 32 + 8 + (tab === "favorites" && favorite_rows === 0 ? 40 : 110) + 10
    radius: Theme.radiusPanel
    color: Theme.surface
    border.width: 1
    border.color: Theme.rule

    Item {
        x: 10
        y: 10
        width: root.row_width
        height: 22
        Text {
            id: heading
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("设备")
            font.pixelSize: Theme.fontNav
            font.weight: Font.DemiBold
            color: Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "target_line"
            readonly property bool chosen: root.facade.selected_target_name !== ""
            x: heading.width + 8
            width: parent.width - x
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignRight
            text: chosen ? root.facade.selected_target_name : qsTr("还没选择设备")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.fontBody
            color: chosen ? Theme.accentInk : Theme.textMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Item {
        x: 10
        y: 40
        width: root.row_width
        height: 32
        Rectangle {
            id: strip
            objectName: "tab_strip"
            width: 196
            height: 32
            radius: Theme.radiusControl
            color: Theme.roles.fieldSurface
            border.width: 1
            border.color: Theme.rule
            clip: true
            Repeater {
                model: [
                    { "key": "favorites", "label": root.tab_label(qsTr("常用设备 {0}"), "常用设备 ({0})", root.favorite_rows) },
                    { "key": "nearby", "label": root.tab_label(qsTr("附近设备 {0}"), "附近设备 ({0})", root.nearby_rows) }
                ]
                Rectangle {
                    id: tabCell
                    required property var modelData
                    required property int index
                    readonly property bool selected: root.tab === modelData.key // qmllint disable unqualified
                    objectName: "tab_" + modelData.key
                    x: 1 + index * 97
                    y: 1
                    width: 96
                    height: 30
                    radius: Theme.radiusTile
                    color: selected ? (tabTouch.hovered ? Theme.accentStrong : Theme.accent)
                                    : (tabTouch.hovered ? Theme.buttonHover : "transparent")
                    Behavior on color { ColorAnimation { duration: Theme.cardFade } }
                    Text {
                        id: tabLabel
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        anchors.rightMargin: 4
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        text: tabCell.modelData.label
                        font.pixelSize: Theme.fontInput
                        font.weight: Font.Medium
                        color: tabCell.selected ? Theme.accentText : Theme.textPrimary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    ButtonBase {
                        id: tabTouch
                        objectName: "tab_touch"
                        touch_name: "tab_face"
                        anchors.fill: parent
                        radius: tabCell.radius
                        fade: false
                        text: tabLabel.text
                        onClicked: root.choose_tab(tabCell.modelData.key) // qmllint disable unqualified
                    }
                }
            }
            Rectangle {
                x: 97
                y: 1
                width: 1
                height: 30
                color: Theme.rule
            }
        }
        AddFavoriteDeviceButton {
            visible: root.tab === "favorites"
            x: parent.width - width
            y: 2
            facade: root.facade
        }
        Text {
            objectName: "nearby_dropped_note"
            visible: root.tab === "nearby" && text !== ""
            x: strip.width + 8
            width: parent.width - x - refreshNearby.width - 8
            anchors.verticalCenter: parent.verticalCenter
            text: root.facade.nearby_dropped_note
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.fontBody
            color: Theme.textMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RefreshNearbyButton {
            id: refreshNearby
            visible: root.tab === "nearby"
            x: parent.width - width
            y: 2
            facade: root.facade
        }
    }

    Text {
        objectName: "remote_device_hint"
        visible: root.tab === "favorites" && root.favorite_rows === 0
        x: 10
        y: 80
        width: root.row_width
        height: 40
        verticalAlignment: Text.AlignVCenter
        text: qsTr("输入对方在设置中分享的 10 位身份码，验证并命名后会显示在这里。")
        font.pixelSize: Theme.fontBody
        color: Theme.textMuted
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Loader {
        objectName: "favorites_slot"
        active: root.tab === "favorites" && root.favorite_rows > 0
        x: 10
        y: 80
        width: root.row_width
        height: 110
        sourceComponent: DeviceStrip {
            facade: root.facade // qmllint disable unqualified
            rows: root.facade.favorite_devices // qmllint disable unqualified
            nearby: false
        }
    }
    Loader {
        objectName: "nearby_slot"
        active: root.tab === "nearby"
        x: 10
        y: 80
        width: root.row_width
        height: 110
        sourceComponent: DeviceStrip {
            facade: root.facade // qmllint disable unqualified
            rows: root.facade.nearby_devices // qmllint disable unqualified
            nearby: true
        }
    }
}
