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
        Item {
            objectName: "websiteRow"
            visible: root.site_address !== ""
            y: 212
            width: 420
            height: 22
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                height: 22
                spacing: 4
                Text {
                    height: 22
                    text: qsTr("官网")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontInput
                    verticalAlignment: Text.AlignVCenter
                    color: websiteTouch.containsMouse ? Theme.accentInkStrong : Theme.accentInk
                }
                Text {
                    height: 22
                    text: root.site_address.replace("https://", "")
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.fontInput
                    verticalAlignment: Text.AlignVCenter
                    color: websiteTouch.containsMouse ? Theme.accentInkStrong : Theme.accentInk
                }
            }
            MouseArea {
                id: websiteTouch
                objectName: "websiteTouch"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                enabled: root.site_address !== ""
                onClicked: root.facade.open_link(root.site_address)
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("官网")
            }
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
        Rectangle {
            id: closeButton
            objectName: "closeButton"
            x: 165
            y: 275
            width: 90
            height: 37
            radius: Theme.radiusControl
            border.width: 1
            border.color: Theme.dialogOutline
            color: closeTouch.containsMouse ? Theme.buttonHover : "transparent"
            Behavior on color { ColorAnimation { duration: Theme.hoverFade; easing.type: Easing.Linear } }
            Accessible.role: Accessible.Button
            Accessible.name: closeLabel.text
            Accessible.onPressAction: root.close()
            Text {
                id: closeLabel
                x: 8
                width: 74
                height: 37
                text: qsTr("关闭")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Theme.fontBody
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: Theme.textPrimary
            }
            MouseArea {
                id: closeTouch
                objectName: "closeTouch"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.close()
            }
            TooltipArea {
                text: qsTr("关闭关于窗口。")
                watch: closeButton
            }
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
        Rectangle {
            objectName: "closeIconButton"
            x: 380
            y: 10
            width: 30
            height: 30
            radius: width / 2
            color: closeIconTouch.containsMouse ? Theme.dialogCircleHover : "transparent"
            Behavior on color { ColorAnimation { duration: Theme.hoverFade; easing.type: Easing.Linear } }
            Image {
                x: 8
                y: 8
                width: 14
                height: 14
                sourceSize.width: 28; sourceSize.height: 28
                source: Theme.tinted("close-thin", closeIconTouch.containsMouse ? Theme.dialogDetailText : Theme.textMuted)
                Accessible.role: Accessible.Graphic
            }
            MouseArea {
                id: closeIconTouch
                objectName: "closeIconTouch"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.close()
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("关闭关于窗口。")
            }
        }
    }
}
