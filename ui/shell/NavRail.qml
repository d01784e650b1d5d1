pragma ComponentBehavior: Bound
import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The 172 px rail: brand, the five page entries, and at the bottom the
// slogan and the version line. A click asks the desktop for the page
// (`navigate`); the selection follows `current_page`.
Rectangle {
    id: root

    required property MainWindowFacade facade
    readonly property real entries_top: 65

    width: 172
    color: Theme.railBackground
    clip: true

    Row {
        objectName: "brand"
        x: 8
        y: 15
        width: 156
        height: 32
        Text {
            objectName: "brandFirst"
            height: 32
            text: qsTr("Korva")
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBrand
            font.weight: 700
            color: Theme.brandFirst
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "brandSecond"
            height: 32
            text: qsTr("Line")
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBrand
            font.weight: 700
            // With the teal accent the word is a neutral grey, which would
            // vanish on the dark rail: there it takes the primary text colour.
            color: root.facade.accent_theme !== "teal" ? Theme.accentInk
                   : Theme.dark ? Theme.textPrimary : Theme.brandSecondOnTeal
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Repeater {
        model: [
            { key: "send", icon: "send", badge: true },
            { key: "receive", icon: "receive", badge: true },
            { key: "history", icon: "history", badge: false },
            { key: "help", icon: "help", badge: false },
            { key: "settings", icon: "settings", badge: false }
        ]
        NavItem {
            required property var modelData
            required property int index
            objectName: "nav_" + modelData.key
            x: 8
            y: root.entries_top + 40 * index
            page_key: modelData.key
            icon_name: modelData.icon
            has_badge_cell: modelData.badge
            label: root.label_of(modelData.key)
            description: root.description_of(modelData.key)
            selected: root.facade.current_page === page_key
            badge_count: page_key === "send" ? root.facade.send_badge_count
                         : page_key === "receive" ? root.facade.receive_badge_count : 0
            onClicked: root.entry_clicked(page_key)
        }
    }

    function label_of(key) {
        switch (key) {
        case "send": return qsTr("发送")
        case "receive": return qsTr("接收")
        case "history": return qsTr("历史")
        case "help": return qsTr("帮助")
        default: return qsTr("设置")
        }
    }

    function description_of(key) {
        switch (key) {
        case "send": return qsTr("选择要发送的文本、文件或文件夹。")
        case "receive": return qsTr("查看并处理接收请求，跟踪传输进度。")
        case "history": return qsTr("查看过去的发送和接收记录。")
        case "help": return qsTr("查看传输场景和操作步骤。")
        default: return qsTr("配置设备名称、接收目录和界面主题。")
        }
    }

    function entry_clicked(key) {
        if (key === "settings") root.facade.device_name_hint = qsTr("设备名称用于让其他设备识别这台设备。")
        root.facade.navigate(key)
    }

    // The flexible gap between the entries and the slogan: it shows
    // nothing, and a screen reader meets it as an empty text.
    Text {
        objectName: "railGap"
        x: 8
        y: root.entries_top + 40 * 5
        width: 156
        height: Math.max(0, sloganText.y - 4 - y)
        text: ""
        Accessible.role: Accessible.StaticText
        Accessible.name: ""
    }

    Text {
        id: sloganText
        objectName: "slogan"
        x: 8
        y: version.y - 4 - height
        width: 156
        text: qsTr("做最快的文件传输工具")
        textFormat: Text.PlainText
        font.pixelSize: Theme.fontSmall
        color: Theme.textMuted
        // As high as its words need: a long translation takes a second line
        // out of the gap above rather than losing its end.
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ButtonBase {
        id: version
        objectName: "versionLine"
        touch_name: "versionPointer"
        x: 8
        y: root.height - 15 - 16
        width: 172
        height: 16
        radius: Theme.radiusHint
        text: root.facade.about_title
        // The ring goes round the words, clear of them and inside the rail.
        ring_x: -5
        ring_y: -3
        ring_width: Math.min(versionText.implicitWidth + 10, root.width - x - 2 - ring_x)
        ring_height: height + 6
        // Its parts are named by id, so it is built at once, not deferred.
        contentItem: Text { // qmllint disable deferred-property-id
            id: versionText
            text: qsTr("版本 {}").replace("{}", () => root.facade.app_version)
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontCaption
            color: Theme.textMuted
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        onClicked: root.facade.about_dialog_visible = true
    }

    Rectangle {
        objectName: "divider"
        x: 171
        width: 1
        height: root.height
        color: Theme.rule
    }
}
