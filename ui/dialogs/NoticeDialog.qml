import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// Why an action was refused or failed, until the user presses OK. It does
// not block the window: only the panel takes the pointer.
Item {
    id: root

    required property MainWindowFacade facade
    readonly property alias panel: panel

    Rectangle {
        id: panel
        objectName: "panel"
        x: dragArea.panel_x
        y: dragArea.panel_y
        width: 430
        height: 220
        radius: Theme.radiusPanel
        border.width: 1
        border.color: Theme.dialogBorder
        color: Theme.dialogPanel

        Text {
            id: titleText
            objectName: "title"
            x: 20
            y: 20
            width: 390
            text: qsTr("提示")
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            font.pixelSize: Theme.fontDialogTitle
            font.weight: Font.DemiBold
            color: Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "message"
            x: 20
            y: titleText.y + titleText.implicitHeight + 14
            width: 390
            height: 150 - y
            text: root.facade.notice_text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            clip: true
            color: Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        DialogActionButton {
            objectName: "okButton"
            x: 320
            y: 164
            width: 90
            style: "primary"
            label_size: Theme.fontInput
            text: qsTr("确定")
            tooltip: qsTr("关闭提示。")
            onClicked: root.facade.close_notice()
        }

        DialogDragArea {
            id: dragArea
            objectName: "dragArea"
            width: 430
            height: 42
            container_width: root.width
            container_height: root.height
            panel_width: 430
            panel_height: 220
            panel_x: (root.width - 430) / 2
            panel_y: (root.height - 220) / 2
        }
    }
}
