import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The last card: product name, version and the last update step's result;
// a click opens the About dialog, except on the update button at its end.
Item {
    id: card

    required property MainWindowFacade facade
    readonly property bool update_row_shown: facade.settings_row_enabled
    readonly property real click_width: update_row_shown ? width - 160 : width
    readonly property bool hovered: touch.hovered
    readonly property alias content_row: row

    objectName: "aboutCard"
    height: 92

    Rectangle {
        y: 1
        width: card.width
        height: card.height
        radius: Theme.radiusSection
        color: Theme.cardShadow
    }
    Rectangle {
        objectName: "frame"
        anchors.fill: parent
        radius: Theme.radiusSection
        border.width: 1
        color: card.hovered ? Theme.roles.cardHover : Theme.surface
        border.color: card.hovered ? Theme.accent : Theme.rule
        Behavior on color { ColorAnimation { duration: Theme.hoverFade; easing.type: Easing.Linear } }
        Behavior on border.color { ColorAnimation { duration: Theme.hoverFade; easing.type: Easing.Linear } }
    }
    ButtonBase {
        id: touch
        objectName: "aboutTouch"
        touch_name: "aboutFace"
        width: card.click_width
        height: 92
        radius: Theme.radiusSection
        fade: false
        // The ring traces the card's own edge: the page clips what lies
        // outside the last card.
        ring_x: 0
        ring_y: 0
        // Named for assistive technology but offering no action of its own.
        press_action: false
        text: qsTr("关于 KorvaLine")
        onClicked: card.facade.about_dialog_visible = true
    }
    // Inset as the other cards' rows, so the texts and the update row line
    // up with theirs.
    Item {
        id: row
        x: 18
        width: card.width - 36
        height: Math.min(64, Math.max(texts.implicitHeight, card.update_row_shown ? 38 : 0))
        y: 14 + Math.max(64 - height, 0) / 2

        Column {
            id: texts
            width: Math.max(0, row.width - (card.update_row_shown ? 132 + 12 : 0))
            spacing: 4
            Text {
                objectName: "aboutTitle"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                text: qsTr("关于 KorvaLine")
                font.pixelSize: Theme.fontNav
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                elide: Text.ElideRight
            }
            Text {
                objectName: "versionLine"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                text: qsTr("版本 {} · ").replace("{}", () => card.facade.app_version) + "Korva Labs"
                font.pixelSize: Theme.fontBody
                color: Theme.textMuted
                elide: Text.ElideRight
            }
            Text {
                objectName: "updateStatus"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: card.facade.update_status_text !== ""
                width: parent.width
                text: card.facade.update_status_text
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontSmall
                color: card.facade.update_available ? Theme.accentInk : Theme.textMuted
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        UpdateCheckRow {
            visible: card.update_row_shown
            x: row.width - width
            y: 0
            facade: card.facade
        }
    }
}
