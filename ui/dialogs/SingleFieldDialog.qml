import QtQuick
import QtQuick.Controls.Basic
import KorvaLine.Ui
import KorvaLine.Facades

// Lines marked "qmllint disable unqualified" read this file's ids from a
// loaded or delegated component: Qt 6.4's linter wants such a component
// bound to its file, and Loaders and views cannot create a bound one.

// The frame of the dialogs that ask for one value: title, description, one
// text field with a hint, an optional message line, Cancel and a confirm
// button, in a 430 px panel centred until dragged by its top 42 px.
// The instance keeps the value in the facade: `value` is what the field
// shows, `edited` reports each change the user makes (the instance cleans
// it and writes the facade, and the field then shows the cleaned value).
// Escape and Return are seen before the focused element: Escape cancels
// while `escape_enabled`, Return confirms while `confirm_enabled`; else the
// key goes on (Return on the focused Cancel button presses it).
Item {
    id: root

    required property MainWindowFacade facade
    property real panel_height: 225
    property string title
    property string description
    property string placeholder
    property string field_tooltip
    property string value
    property bool field_enabled: true
    property string message
    property color message_color: Theme.dialogDanger
    property string cancel_text: qsTr("取消")
    property string cancel_tooltip
    property bool cancel_enabled: true
    property string confirm_text: qsTr("确定")
    property string confirm_tooltip
    property real confirm_width: 90
    property bool confirm_enabled: false
    property bool escape_enabled: true
    readonly property alias panel: panel
    readonly property alias field: field

    signal edited(string text)
    signal cancelled()
    signal confirmed()

    function confirm() {
        if (root.confirm_enabled) root.confirmed()
    }

    // Returns whether the key was taken.
    function handle_key(event) {
        if (event.key === Qt.Key_Escape) {
            if (!root.escape_enabled) return false
            root.cancelled()
            return true
        }
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (!root.confirm_enabled) return false
            root.confirmed()
            return true
        }
        return false
    }

    function show_value() {
        if (field.text === root.value) return
        const caret = field.cursorPosition
        field.text = root.value
        field.cursorPosition = Math.min(caret, field.text.length)
    }

    onValueChanged: show_value()
    Component.onCompleted: {
        field.text = root.value
        field.cursorPosition = field.text.length
        field.forceActiveFocus()
    }

    Rectangle {
        id: panel
        objectName: "panel"
        x: dragArea.panel_x
        y: dragArea.panel_y
        width: 430
        height: root.panel_height
        radius: Theme.radiusPanel
        border.width: 1
        border.color: Theme.dialogBorder
        color: Theme.dialogPanel

        FocusScope {
            id: keyScope
            objectName: "keyScope"
            anchors.fill: parent
            focus: true
            activeFocusOnTab: true
            Keys.priority: Keys.BeforeItem
            Keys.onPressed: (event) => event.accepted = root.handle_key(event)

            Text {
                id: titleText
                objectName: "title"
                x: 20
                y: 20
                width: 390
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                font.pixelSize: Theme.fontDialogTitle
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: descriptionText
                objectName: "description"
                x: 20
                y: titleText.y + titleText.implicitHeight + 13
                width: 390
                text: root.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontSmall
                color: Theme.textMuted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            TextField {
                id: field
                objectName: "field"
                x: 20
                y: descriptionText.y + descriptionText.implicitHeight + 13
                width: Math.max(390, implicitBackgroundWidth)
                height: Math.max(32, implicitHeight)
                placeholderText: root.placeholder
                enabled: root.field_enabled
                focus: true
                selectByMouse: true
                Accessible.role: Accessible.EditableText
                Accessible.name: root.placeholder
                Keys.priority: Keys.BeforeItem
                Keys.onPressed: (event) => event.accepted = root.handle_key(event)
                onTextEdited: {
                    root.edited(text)
                    root.show_value()
                }

                TooltipArea {
                    objectName: "fieldTooltip"
                    text: root.field_tooltip
                    watch: field
                }
            }
            Loader {
                objectName: "messageRow"
                x: 20
                y: field.y + field.height + 13
                width: 390
                active: root.message !== ""
                sourceComponent: Text {
                    objectName: "message"
                    width: 390
                    text: root.message // qmllint disable unqualified
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.fontSmall
                    color: root.message_color // qmllint disable unqualified
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Row {
                objectName: "buttonRow"
                anchors.right: parent.right
                anchors.rightMargin: 20
                y: root.panel_height - 20 - 36
                height: 36
                spacing: 8

                DialogPushButton {
                    id: cancelButton
                    objectName: "cancelButton"
                    text: root.cancel_text
                    tooltip: root.cancel_tooltip
                    enabled: root.cancel_enabled
                    Keys.priority: Keys.BeforeItem
                    Keys.onPressed: (event) => {
                        if (root.handle_key(event)) {
                            event.accepted = true
                        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                            event.accepted = true
                            root.cancelled()
                        }
                    }
                    onClicked: root.cancelled()
                }
                DialogActionButton {
                    objectName: "confirmButton"
                    // Wider only where a translation needs the room.
                    width: Math.max(root.confirm_width, label_width)
                    style: "primary"
                    label_size: Theme.fontInput
                    active: root.confirm_enabled
                    text: root.confirm_text
                    tooltip: root.confirm_tooltip
                    onClicked: root.confirm()
                }
            }
        }

        DialogDragArea {
            id: dragArea
            objectName: "dragArea"
            width: 430
            height: 42
            container_width: root.width
            container_height: root.height
            panel_width: 430
            panel_height: root.panel_height
            panel_x: (root.width - 430) / 2
            panel_y: (root.height - root.panel_height) / 2
        }
    }
}
