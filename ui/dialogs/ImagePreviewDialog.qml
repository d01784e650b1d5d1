import QtQuick
import QtQuick.Controls.Basic
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// One image of the send list or of a history entry, fitted to the window
// (the shell computes the shown size), in a panel that drags from anywhere
// the controls leave free. Left and Right step through the images when
// there are several; a press beside the panel closes it.
Item {
    id: root

    required property MainWindowFacade facade
    readonly property alias panel: panel
    readonly property int count: facade.image_preview_count
    readonly property real shown_width: facade.preview_shown_width
    readonly property real shown_height: facade.preview_shown_height
    readonly property real panel_width: Math.max(160, shown_width + 32)
    readonly property real panel_height: Math.max(112, shown_height + 56)
    readonly property real image_x: (panel_width - shown_width) / 2
    readonly property real nav_y: 48 + Math.max(0, (shown_height - 36) / 2)

    function close() { facade.image_preview_visible = false }
    function step(delta) {
        if (root.count > 1) root.facade.show_preview_image(delta)
    }

    Component.onCompleted: keyScope.forceActiveFocus()

    MouseArea {
        objectName: "backdrop"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: (mouse) => { if (mouse.button === Qt.LeftButton) root.close() }
        onWheel: (wheel) => wheel.accepted = true
    }

    Rectangle {
        id: panel
        objectName: "panel"
        x: dragArea.panel_x
        y: dragArea.panel_y
        width: root.panel_width
        height: root.panel_height
        radius: Theme.radiusCard
        border.width: 1
        border.color: Theme.accent
        color: Theme.dialogPanel
        clip: true

        FocusScope {
            id: keyScope
            objectName: "keyScope"
            anchors.fill: parent
            focus: true
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Left) {
                    root.step(-1)
                    event.accepted = true
                } else if (event.key === Qt.Key_Right) {
                    root.step(1)
                    event.accepted = true
                }
            }
        }
        Rectangle {
            objectName: "captionBand"
            y: (root.panel_height - 40) / 2
            width: root.panel_width
            height: 40
            color: Theme.previewBand
            Text {
                objectName: "title"
                x: 16
                y: 10
                text: qsTr("图片预览")
                textFormat: Text.PlainText
                font.pixelSize: Theme.fontInput
                font.weight: Font.Medium
                color: Theme.textPrimary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Image {
            objectName: "image"
            x: root.image_x
            y: 48
            width: Math.max(0, root.shown_width)
            height: Math.max(0, root.shown_height)
            source: root.facade.preview_image
            fillMode: Image.PreserveAspectFit
            Accessible.role: Accessible.Graphic
        }
        DialogDragArea {
            id: dragArea
            objectName: "dragArea"
            anchors.fill: parent
            container_width: root.width
            container_height: root.height
            panel_width: root.panel_width
            panel_height: root.panel_height
            panel_x: (root.width - root.panel_width) / 2
            panel_y: (root.height - root.panel_height) / 2
        }
        MouseArea {
            objectName: "imageMenuArea"
            x: root.image_x
            y: 48
            width: Math.max(0, root.shown_width)
            height: Math.max(0, root.shown_height)
            acceptedButtons: Qt.RightButton
            onPressed: (mouse) => imageMenu.popup()
        }
        Loader {
            objectName: "previousButton"
            x: 4
            y: root.nav_y
            active: root.count > 1
            sourceComponent: ImagePreviewNavButton {
                label: qsTr("上一张图片")
                icon_name: "chevron-left"
                onClicked: root.step(-1) // qmllint disable unqualified
            }
        }
        Loader {
            objectName: "nextButton"
            x: root.panel_width - 40
            y: root.nav_y
            active: root.count > 1
            sourceComponent: ImagePreviewNavButton {
                label: qsTr("下一张图片")
                icon_name: "chevron-right"
                onClicked: root.step(1) // qmllint disable unqualified
            }
        }
        IconButton {
            objectName: "closeButton"
            x: root.panel_width - 40
            y: 4
            width: 32
            height: 32
            radius: width / 2
            fill: Theme.previewButton
            hover_fill: Theme.previewCloseHover
            touch_name: "closeTouch"
            icon_name: "close-thin"
            icon_size: 14
            icon_source_size: 28
            icon_color: hovered ? Theme.onFill : Theme.textPrimary
            tooltip: qsTr("关闭图片预览。")
            onClicked: root.close()
        }
    }

    Menu {
        id: imageMenu
        objectName: "imageMenu"
        MenuItem {
            objectName: "copyItem"
            text: qsTr("复制到剪贴板")
            onTriggered: root.facade.copy_preview_image()
        }
        MenuItem {
            objectName: "saveItem"
            text: qsTr("保存到文件")
            onTriggered: root.facade.save_preview_image()
        }
    }
}
