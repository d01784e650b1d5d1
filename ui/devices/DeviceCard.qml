import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// One device of a strip: platform icon, selection badge, name and status
// (with the online dot on favourites), the dashed outline while offline,
// the more-actions menu on favourites and the close button and code copy area
// on a pairing-code entry. Names are plain text, elided.
Rectangle {
    id: card

    required property MainWindowFacade facade
    required property int index
    required property string subtitle
    required property string platform
    required property string target_key
    required property string display_name
    required property string state_text
    required property bool remote
    required property bool favorite
    required property bool identity_changed
    required property bool online
    required property bool has_pairing_job
    required property bool available
    required property bool selected
    required property bool pairing_pending
    property bool on_favorites: true

    readonly property bool hovered: touch.hovered
    readonly property alias actions_menu: menu
    readonly property string icon_name: {
        if (has_pairing_job) return "device-link"
        const known = { "windows_pc": "device-windows", "linux": "device-linux", "android": "device-android",
                        "macos": "device-macos", "iphone": "device-iphone", "ipad": "device-ipad" }
        if (known.hasOwnProperty(platform)) return known[platform]
        return favorite ? "device-windows" : "device-other"
    }
    readonly property color tint: available ? Theme.accent : Theme.textFaint

    function choose() {
        if (card.available) card.facade.select_target(card.target_key)
    }

    objectName: "device_card_" + index
    width: 120
    height: 110
    radius: Theme.radiusCard
    color: selected ? Theme.accentSoft : hovered ? Theme.hoverSurface : Theme.surface
    border.color: selected ? Theme.accentLight : hovered ? Theme.accent : Theme.rule
    border.width: online || (available && !favorite) ? 1 : 0
    // Only hover and selection changes fade, not the first colour.
    property bool settled: false
    Component.onCompleted: settled = true
    Behavior on color { enabled: card.settled; ColorAnimation { duration: Theme.hoverFade } }

    DashedOutline {
        objectName: "offline_outline"
        visible: !card.online
        anchors.fill: parent
        dash_color: !card.favorite && card.pairing_pending ? Theme.accent : Theme.rule
    }
    // The card draws its own hover and selection; the button under the
    // contents takes the pointer and the keyboard.
    ButtonBase {
        id: touch
        objectName: "card_touch"
        touch_name: "card_face"
        anchors.fill: parent
        radius: card.radius
        enabled: card.available
        fade: false
        Accessible.name: card.display_name
        onClicked: card.choose()
    }
    TooltipArea {
        objectName: "favorite_hint"
        // A hidden area still watches its parent: switch it off as well.
        // An open menu lies where the hint would show.
        visible: card.favorite
        enabled: card.favorite && !menu.opened
        anchors.fill: parent
        text: qsTr("在线时选择此设备；离线设备会保留在常用列表。")
    }

    Rectangle {
        objectName: "selection_badge"
        x: 7
        y: 7
        width: 14
        height: 14
        radius: width / 2
        color: card.selected ? Theme.accent : Theme.surface
        border.width: 1
        border.color: card.selected ? Theme.accent : Theme.roles.checkBorder
        Image {
            objectName: "check_mark"
            visible: card.selected
            x: 3
            y: 3
            width: 8
            height: 8
            sourceSize.width: 16; sourceSize.height: 16
            source: Theme.tinted("check", Theme.onFill)
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
        }
    }
    Image {
        objectName: "platform_icon"
        x: 51
        y: 31
        width: 18
        height: 18
        sourceSize.width: 36; sourceSize.height: 36
        source: Theme.tinted(card.icon_name, card.tint)
        Accessible.role: Accessible.Graphic
        Accessible.name: ""
    }
    Text {
        objectName: "name_text"
        x: 20
        y: 54
        width: 80
        height: 17
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: card.display_name
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        // A pairing entry's name is its code: it shrinks rather than lose a
        // character.
        fontSizeMode: card.has_pairing_job ? Text.HorizontalFit : Text.FixedSize
        minimumPixelSize: Theme.fontCaption
        font.pixelSize: Theme.fontSmall
        font.weight: Font.DemiBold
        color: Theme.textPrimary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    // A status too long for one line takes a second one below it, inside
    // the card, before it is cut.
    Row {
        objectName: "status_row"
        y: 74
        height: Math.max(16, statusText.height)
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        Rectangle {
            objectName: "online_dot"
            visible: card.favorite
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: width / 2
            color: card.online ? Theme.statusOnline : Theme.statusOffline
        }
        Text {
            id: statusText
            objectName: "status_text"
            width: Math.min(implicitWidth, card.favorite ? 74 : 84)
            height: Math.max(16, implicitHeight)
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
            text: card.state_text !== "" ? card.state_text : card.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            lineHeight: 0.9
            font.pixelSize: Theme.fontCaption
            color: card.identity_changed ? Theme.dangerText : Theme.textMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // An unreachable favourite cannot be chosen; its status line tells why,
    // with the last transfer's outcome, when clicked.
    ButtonBase {
        objectName: "status_touch"
        touch_name: "status_face"
        visible: card.favorite && !card.available
        enabled: visible
        x: 0
        y: 70
        width: card.width
        height: 24
        radius: Theme.radiusSmall
        // The card's own hover stays on under it.
        hoverEnabled: false
        fade: false
        Accessible.name: statusText.text
        onClicked: card.facade.explain_device_status(card.target_key)
    }

    // A pairing-code entry: its name is the code; clicking it copies it.
    ButtonBase {
        objectName: "code_copy_area"
        touch_name: "code_copy_face"
        visible: card.has_pairing_job
        enabled: visible
        x: 20
        y: 54
        width: 80
        height: 17
        radius: Theme.radiusHint
        hoverEnabled: false
        fade: false
        Accessible.name: card.display_name
        onClicked: {
            card.choose()
            card.facade.copy_pairing_code(card.target_key)
        }
    }
    IconButton {
        objectName: "pairing_close_button"
        touch_name: "pairing_close_touch"
        visible: card.has_pairing_job
        enabled: card.has_pairing_job
        x: 96
        y: 3
        width: 20
        height: 20
        radius: Theme.radiusSmall
        hover_fill: Theme.buttonHover
        fade: false
        icon_name: "close"
        icon_color: Theme.iconClose
        icon_size: 12
        icon_source_size: 24
        tooltip: qsTr("关闭此发送配对码。")
        onClicked: card.facade.close_send_pairing(card.target_key)
    }

    // "···" and its menu, on favourites.
    TextButton {
        id: moreButton
        objectName: "more_button"
        touch_name: "more_touch"
        visible: card.favorite && !card.has_pairing_job
        enabled: visible
        x: 93
        y: 3
        width: 22
        height: 20
        label_inset: 0
        radius: Theme.radiusSmall
        hover_fill: Theme.accentSoft
        text: "···"
        Accessible.name: qsTr("更多设备操作")
        label_size: Theme.fontInput
        label_weight: Font.Bold
        label_theme_family: false
        label_color: hovered ? Theme.accentInk : Theme.textMuted
        tooltip: qsTr("更多设备操作")
        tooltip_enabled: !menu.opened
        onClicked: menu.open_menu()
    }
    // The left edge of the pages' area in the card's coordinates, taken as
    // the menu opens: a menu a language makes wider than the card may pass
    // the strip's edge, never into the navigation beside the pages.
    property real pages_left: -Infinity
    function find_pages_left() {
        let p = card.parent
        while (p && p.objectName !== "pageHost") p = p.parent
        return p ? card.mapFromItem(p, 0, 0).x : -Infinity
    }
    // Placed from the card: its right edge on the card's, its top just
    // below the button.
    DeviceActionsMenu {
        id: menu
        x: Math.max(card.width - width, card.pages_left)
        y: 22
        onAboutToShow: card.pages_left = card.find_pages_left()
        facade: card.facade
        target_key: card.target_key
    }
}
