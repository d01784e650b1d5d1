pragma ComponentBehavior: Bound
import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The About box: logo, product name, version, tagline, the product page and
// the copyright line. Only its own buttons close it; clicks beside the
// panel reach nothing.
Item {
    id: root

    required property MainWindowFacade facade
    readonly property alias panel: panel
    // A context property of the engine, which qmllint does not see.
    property string site_address: download_page_address // qmllint disable unqualified

    function close() { facade.about_dialog_visible = false }

    ModalBackdrop {}

    Rectangle {
        id: panel
        objectName: "panel"
        x: dragArea.panel_x
        y: dragArea.panel_y
        width: 420
        height: 360
        radius: Theme.radiusFrame
        border.width: 2
        border.color: Theme.dialogBorder
        color: Theme.surface
        clip: true

        Image {
            x: 180
            y: 30
            width: 60
            height: 60
            sourceSize.width: 120; sourceSize.height: 120
            source: Theme.icon("logo")
            Accessible.role: Accessible.Graphic
        }
        Row {
            objectName: "productName"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 109
            height: 30
            Text {
                height: 30
                text: qsTr("Korva")
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontPageTitle
                font.weight: Font.Bold
                verticalAlignment: Text.AlignVCenter
                color: Theme.brandFirst
            }
            Text {
                objectName: "productNameRest"
                height: 30
                text: qsTr("Line")
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontPageTitle
                font.weight: Font.Bold
                verticalAlignment: Text.AlignVCenter
                // The dark slate of the teal look would vanish on the dark
                // panel: there it takes the primary text colour, as the rail.
                color: root.facade.accent_theme !== "teal" ? Theme.accentInk
                       : Theme.dark ? Theme.textPrimary : Theme.brandSecondOnTeal
            }
        }
        Text {
            objectName: "version"
            x: 20
            y: 144
            width: 380
            height: 19
            text: qsTr("版本 {}").replace("{}", () => root.facade.app_version)
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Theme.dialogDetailText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            x: 20
            y: 162
            width: 380
            height: 19
            text: qsTr("做最快的文件传输工具")
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Theme.textMuted
        }
        Rectangle {
            x: 28
            y: 197
            width: 364
            height: 1
            color: Theme.dialogBorder
        }
        // A build without a download site shows no dead link.
        ButtonBase {
            id: website
            objectName: "websiteRow"
            touch_name: "websiteTouch"
            visible: root.site_address !== ""
            enabled: root.site_address !== ""
            y: 212
            width: 420
            height: 22
            radius: 0
            fade: false
            text: qsTr("官网")
            contentItem: Item {
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: 22
                    spacing: 4
                    Text {
                        height: 22
                        text: website.text
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.fontInput
                        verticalAlignment: Text.AlignVCenter
                        color: website.hovered ? Theme.accentInkStrong : Theme.accentInk
                    }
                    Text {
                        height: 22
                        text: root.site_address.replace("https://", "")
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.fontInput
                        verticalAlignment: Text.AlignVCenter
                        color: website.hovered ? Theme.accentInkStrong : Theme.accentInk
                    }
                }
            }
            onClicked: root.facade.open_link(root.site_address)
        }
        Text {
            x: 20
            y: 245
            width: 380
            height: 20
            text: qsTr("© 2026 KorvaLine 保留所有权利。")
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontSmall
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Theme.dialogCopyright
        }
        TextButton {
            id: closeButton
            objectName: "closeButton"
            touch_name: "closeTouch"
            x: 165
            y: 275
            width: 90
            height: 37
            outline_width: 1
            outline: Theme.dialogOutline
            hover_fill: Theme.buttonHover
            text: qsTr("关闭")
            label_theme_family: false
            tooltip: qsTr("关闭关于窗口。")
            onClicked: root.close()
        }
        DialogDragArea {
            id: dragArea
            objectName: "dragArea"
            width: 420
            height: 42
            container_width: root.width
            container_height: root.height
            panel_width: 420
            panel_height: 360
            panel_x: (root.width - 420) / 2
            panel_y: (root.height - 360) / 2
        }
        IconButton {
            objectName: "closeIconButton"
            touch_name: "closeIconTouch"
            x: 380
            y: 10
            width: 30
            height: 30
            radius: width / 2
            hover_fill: Theme.dialogCircleHover
            icon_name: "close-thin"
            icon_size: 14
            icon_source_size: 28
            icon_color: hovered ? Theme.dialogDetailText : Theme.textMuted
            // The hint-less close icon still reads out its meaning.
            Accessible.name: qsTr("关闭关于窗口。")
            onClicked: root.close()
        }
    }
}
