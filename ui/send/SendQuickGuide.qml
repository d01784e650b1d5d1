import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The one-line first-use guide: bulb, title, lead, three steps, and "Got it"
// 8 px from the right edge; the free width between goes to nothing.
Rectangle {
    id: root

    required property MainWindowFacade facade
    readonly property color guide_text_color: Theme.textPrimary

    height: 42
    radius: Theme.radiusCard
    color: Theme.accentSoft
    border.width: 1
    border.color: Theme.accentLight
    clip: true

    // Cut before the button when a language's steps are wider than the strip.
    Item {
        x: 12
        width: Math.max(0, root.width - 12 - 8 - gotItButton.width - 8)
        height: parent.height
        clip: true
        Row {
            objectName: "guide_row"
            height: parent.height
            spacing: 8
            Image {
                objectName: "guide_icon"
                y: 13
                width: 16
                height: 16
                sourceSize.width: 32; sourceSize.height: 32
                source: Theme.tinted("guide-bulb", root.guide_text_color)
                Accessible.role: Accessible.Graphic
                Accessible.name: ""
            }
            Repeater {
                model: [
                    { "name": "guide_title", "text": qsTr("第一次用？"), "title": true },
                    { "name": "guide_lead", "text": qsTr("跟着 3 步就能传文件："), "title": false },
                    { "name": "guide_step_1", "text": qsTr("① 选要传的东西"), "title": false },
                    { "name": "guide_step_2", "text": qsTr("② 选传给谁"), "title": false },
                    { "name": "guide_step_3", "text": qsTr("③ 点发送"), "title": false }
                ]
                Text {
                    required property var modelData
                    objectName: modelData.name
                    height: 42
                    verticalAlignment: Text.AlignVCenter
                    text: modelData.text
                    font.family: Theme.fontFamily
                    font.pixelSize: modelData.title ? Theme.fontBody : Theme.fontSmall
                    font.weight: modelData.title ? Font.DemiBold : Font.Normal
                    color: modelData.title ? Theme.accentInk : root.guide_text_color
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
    TextButton {
        id: gotItButton
        objectName: "got_it_button"
        touch_name: "got_it_touch"
        label_object_name: "got_it_label"
        x: root.width - 8 - width
        y: 6
        // Wider only where a translation needs the room.
        width: Math.max(58, label_width)
        height: 30
        fill: Theme.accent
        hover_fill: Theme.accentStrong
        text: qsTr("知道了")
        label_size: Theme.fontSmall
        label_color: Theme.accentText
        onClicked: root.facade.dismiss_quick_guide()
    }
}
