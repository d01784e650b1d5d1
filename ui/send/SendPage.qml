import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The send page: first-use guide, the content card (text, clipboard images,
// send list, add buttons) and the device card with its two tabs.
Flickable {
    id: root

    required property MainWindowFacade facade
    // The column leaves 16 px for the scroll bar and its cards 12 more, so
    // they end with the send-now bar's card below.
    readonly property real column_width: width - Theme.pageColumnInset
    readonly property real row_width: column_width - 24
    readonly property int item_rows: facade.send_items ? facade.send_items.count : 0
    readonly property int favorite_rows: facade.favorite_devices ? facade.favorite_devices.count : 0
    readonly property int nearby_rows: facade.nearby_devices ? facade.nearby_devices.count : 0
    readonly property bool has_images: facade.send_image_count > 0
    readonly property real list_height: item_rows === 0 ? 78 : Math.min(Math.max(36 * item_rows, 78), 180)

    objectName: "sendPage"
    // What the page offers a host that lays it out: at least 50 px either
    // way, no preferred size, and all the room there is.
    Layout.minimumWidth: 50
    Layout.minimumHeight: 50
    Layout.preferredWidth: 0
    Layout.preferredHeight: 0
    Layout.fillWidth: true
    Layout.fillHeight: true
    clip: true
    contentWidth: Math.max(0, width - Theme.pageScrollLane)
    contentHeight: column.height
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: NeededScrollBar { objectName: "page_scroll_bar" }

    Column {
        id: column
        width: root.column_width
        spacing: 8

        Text {
            objectName: "page_title"
            width: parent.width
            text: qsTr("发送")
            font.pixelSize: Theme.fontPageTitle
            font.weight: Font.DemiBold
            color: Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            objectName: "guide_slot"
            width: parent.width
            active: !root.facade.quick_guide_dismissed
            visible: active
            sourceComponent: SendQuickGuide { facade: root.facade } // qmllint disable unqualified
        }

        // The content card.
        Rectangle {
            id: contentCard
            objectName: "content_card"
            width: parent.width
            height: contentColumn.height + 24
            radius: Theme.radiusPanel
            color: Theme.surface
            border.width: 1
            border.color: Theme.rule

            Column {
                id: contentColumn
                x: 12
                y: 12
                width: root.row_width
                spacing: 9

                Text {
                    width: parent.width
                    height: 22
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("内容")
                    font.pixelSize: Theme.fontNav
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Item {
                    width: parent.width
                    height: 16
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("文字（可不填）")
                        font.pixelSize: Theme.fontSmall
                        color: Theme.textMuted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        objectName: "text_counter"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.has_images
                              ? qsTr("文本 {0} B，图片 {1} 个").replace("{0}", root.facade.send_text_bytes)
                                    .replace("{1}", root.facade.send_image_count)
                              : qsTr("文本数据量：{0} B").replace("{0}", root.facade.send_text_bytes)
                        font.pixelSize: Theme.fontSmall
                        color: Theme.textMuted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Rectangle {
                    objectName: "text_box"
                    width: parent.width
                    height: root.has_images ? 138 : 58
                    radius: Theme.radiusControl
                    color: Theme.roles.fieldSurface
                    border.width: 1
                    border.color: sendField.input.activeFocus ? Theme.accent : Theme.rule
                    Behavior on border.color { ColorAnimation { duration: Theme.hoverFade } }
                    clip: true

                    SendImageStrip {
                        objectName: "image_strip"
                        visible: root.has_images
                        width: parent.width
                        height: root.has_images ? 68 : 0
                        facade: root.facade
                    }
                    MenuTextArea {
                        id: sendField
                        objectName: "send_text_field"
                        y: root.has_images ? 68 : 0
                        width: parent.width
                        height: parent.height - y
                        font_size: Theme.fontInput
                        placeholder_text: qsTr("请输入要发送的文本…")
                        text: root.facade.send_text
                        onEdited: (text) => root.facade.send_text = text
                        // Ctrl+V and the menu's Paste take a clipboard picture into
                        // the send list; without one the text paste goes ahead.
                        key_pressed: (event) => (event.modifiers & Qt.ControlModifier) !== 0
                                                && event.key === Qt.Key_V
                                                && root.facade.paste_clipboard_image()
                        paste_requested: () => root.facade.paste_clipboard_image()
                    }
                }
                Item {
                    width: parent.width
                    height: 18
                    Text {
                        id: filesLabel
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("文件")
                        font.pixelSize: Theme.fontBody
                        color: Theme.textPrimary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        objectName: "files_summary"
                        x: filesLabel.width + 8
                        width: clearButton.x - 8 - x
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.facade.send_list_caption
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: Theme.fontSmall
                        color: Theme.textMuted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    TextButton {
                        id: clearButton
                        objectName: "clear_button"
                        touch_name: "clear_touch"
                        label_object_name: "clear_label"
                        x: parent.width - width
                        y: -2
                        width: Math.max(42, label_width)
                        height: 22
                        label_inset: 6
                        radius: Theme.radiusSmall
                        enabled: root.facade.send_item_count >= 1
                        hover_fill: Theme.accentSoft
                        text: qsTr("清空")
                        label_size: Theme.fontSmall
                        label_weight: Font.Normal
                        label_theme_family: false
                        label_color: !enabled ? Theme.textFaint
                                     : hovered ? Theme.accentInkStrong : Theme.accentInk
                        onClicked: root.facade.clear_send_items()
                    }
                }
                // The send list, or the drop hint while it is empty.
                Rectangle {
                    id: listArea
                    objectName: "send_list_area"
                    width: parent.width
                    height: root.list_height
                    // Tinted while files are dragged over the window or the
                    // pointer is over the area.
                    readonly property bool lit: root.facade.file_drop_highlight || listHover.hovered
                    radius: Theme.radiusControl
                    // Only the tint fades in and out: a change of scheme
                    // recolours the area at once.
                    property real tint: lit ? 1 : 0
                    Behavior on tint { NumberAnimation { duration: Theme.hoverFade } }
                    color: Qt.tint(Theme.roles.fieldSurface,
                                   Qt.rgba(Theme.accentSoft.r, Theme.accentSoft.g, Theme.accentSoft.b, tint))
                    border.width: 1
                    border.color: lit ? Theme.accentLight : Theme.rule
                    clip: true

                    HoverHandler { id: listHover }

                    MouseArea {
                        id: areaTouch
                        objectName: "send_list_touch"
                        anchors.fill: parent
                        hoverEnabled: true
                        // Only the empty list opens the picker; rows handle their
                        // own double-clicks.
                        enabled: root.item_rows === 0
                        acceptedButtons: Qt.LeftButton
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onDoubleClicked: root.facade.choose_files()
                    }
                    Text {
                        objectName: "drop_hint"
                        visible: root.item_rows === 0
                        x: 12
                        width: parent.width - 24
                        height: parent.height
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.Wrap
                        text: qsTr("拖放文件到这里，或使用下方按钮添加")
                        font.pixelSize: Theme.fontBody
                        color: areaTouch.containsMouse || root.facade.file_drop_highlight
                               ? Theme.accentInk : Theme.textMuted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    // The rows take the whole area (five fit without
                    // scrolling); the border is drawn over them.
                    ListView {
                        id: sendList
                        objectName: "send_list"
                        visible: root.item_rows > 0
                        anchors.fill: parent
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        Accessible.role: Accessible.List
                        ScrollBar.vertical: NeededScrollBar { objectName: "list_scroll_bar" }
                        model: root.item_rows > 0 ? root.facade.send_items : null
                        delegate: SendListRow {
                            width: sendList.width // qmllint disable unqualified
                            facade: root.facade // qmllint disable unqualified
                            row_count: root.item_rows // qmllint disable unqualified
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: listArea.radius
                        color: "transparent"
                        border.width: 1
                        border.color: listArea.border.color
                    }
                }
                Item {
                    width: parent.width
                    height: 34
                    ButtonBase {
                        id: addFiles
                        objectName: "add_files_button"
                        touch_name: "add_files_touch"
                        width: 132
                        height: 34
                        radius: Theme.radiusSmall
                        fill: Theme.accent
                        hover_fill: Theme.accentStrong
                        fade_time: Theme.cardFade
                        text: qsTr("添加文件")
                        contentItem: Item {
                            Row {
                                anchors.centerIn: parent
                                spacing: 7
                                Image {
                                    width: 18
                                    height: 18
                                    sourceSize.width: 36; sourceSize.height: 36
                                    source: Theme.tinted("add-file", Theme.accentText)
                                    Accessible.role: Accessible.Graphic
                                    Accessible.name: ""
                                }
                                Text {
                                    width: Math.min(implicitWidth, 132 - 18 - 7 - 12)
                                    height: 18
                                    elide: Text.ElideRight
                                    verticalAlignment: Text.AlignVCenter
                                    text: addFiles.text
                                    font.pixelSize: Theme.fontInput
                                    font.weight: Font.Medium
                                    color: Theme.accentText
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }
                        }
                        onClicked: root.facade.choose_files()
                    }
                    ButtonBase {
                        id: addFolder
                        objectName: "add_folder_button"
                        touch_name: "add_folder_touch"
                        readonly property color ink: Theme.dark ? Theme.accentInk
                                                   : String(Theme.accent).toLowerCase() === String(Theme.accentOf("mustard")).toLowerCase() ? Theme.mustardInk : Theme.accent
                        x: addFiles.width + 8
                        width: 112
                        height: 34
                        radius: Theme.radiusSmall
                        hover_fill: Theme.pick(Theme.hoverSurface, Theme.accentSoft)
                        outline: Theme.accent
                        outline_width: 1
                        fade_time: Theme.cardFade
                        text: qsTr("添加文件夹")
                        contentItem: Item {
                            Row {
                                anchors.centerIn: parent
                                spacing: 7
                                Image {
                                    width: 18
                                    height: 18
                                    sourceSize.width: 36; sourceSize.height: 36
                                    source: Theme.tinted("add-folder", addFolder.ink)
                                    Accessible.role: Accessible.Graphic
                                    Accessible.name: ""
                                }
                                Text {
                                    width: Math.min(implicitWidth, 112 - 18 - 7 - 10)
                                    height: 18
                                    elide: Text.ElideRight
                                    verticalAlignment: Text.AlignVCenter
                                    text: addFolder.text
                                    font.pixelSize: Theme.fontInput
                                    font.weight: Font.Medium
                                    color: addFolder.ink
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }
                        }
                        onClicked: root.facade.choose_folder()
                    }
                    Text {
                        x: addFolder.x + addFolder.width + 8
                        width: parent.width - x
                        height: parent.height
                        horizontalAlignment: Text.AlignRight
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        text: qsTr("也可以拖放文件到此列表")
                        font.pixelSize: Theme.fontSmall
                        color: Theme.textMuted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }

        SendDeviceCard {
            width: parent.width
            facade: root.facade
            favorite_rows: root.favorite_rows
            nearby_rows: root.nearby_rows
        }
    }
}
