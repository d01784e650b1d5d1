import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The send-now bar below the send page: what will be sent where (or what is
// missing) and the send button, enabled by the desktop's send-ready rule.
Rectangle {
    id: root

    required property MainWindowFacade facade
    readonly property bool ready: facade.send_ready
    readonly property string summary: {
        const f = root.facade
        if (f.send_ready)
            return qsTr("将文本 {0} B，图片 {1} 张，文件 {2} 个，文件夹 {3} 个，发送到 {4}")
                .replace("{0}", f.send_text_bytes).replace("{1}", f.send_image_count)
                .replace("{2}", f.send_file_count).replace("{3}", f.send_folder_count)
                .replace("{4}", () => f.selected_target_name)
        // With a device that can take it, what is missing is the content
        // (listed files may be gone since).
        if (!f.target_job_flag && (f.send_item_count !== 0 || f.send_text !== ""))
            return qsTr("请选择设备")
        return qsTr("请先添加要发送的内容。")
    }

    radius: Theme.radiusPanel
    color: Theme.surface
    border.width: 1
    border.color: Theme.rule

    Text {
        objectName: "bar_caption"
        x: 12
        y: 10
        width: sendButton.x - 9 - x
        height: 18
        verticalAlignment: Text.AlignVCenter
        text: qsTr("操作")
        font.pixelSize: Theme.fontBody
        font.weight: Font.DemiBold
        color: Theme.textPrimary
        elide: Text.ElideRight
    }
    Text {
        objectName: "bar_summary"
        x: 12
        y: 28
        width: sendButton.x - 9 - x
        height: 18
        text: root.summary
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: Theme.fontCaption
        color: Theme.textMuted
    }
    Rectangle {
        id: sendButton
        objectName: "send_button"
        readonly property bool enabled_look: root.ready
        x: root.width - 12 - width
        y: 10
        width: 90
        height: 36
        radius: Theme.radiusControl
        color: !root.ready ? Theme.disabledFill
             : sendTouch.containsMouse ? Theme.accentStrong : Theme.accent
        Behavior on color { ColorAnimation { duration: Theme.hoverFade } }
        Accessible.role: Accessible.Button
        Accessible.name: sendLabel.text
        Accessible.onPressAction: if (root.ready) root.facade.send_now()
        Text {
            id: sendLabel
            x: 8
            width: 74
            height: 36
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            text: qsTr("立即发送")
            font.pixelSize: Theme.fontBody
            font.weight: Font.DemiBold
            color: root.ready ? Theme.accentText : Theme.disabledText
        }
        MouseArea {
            id: sendTouch
            objectName: "send_touch"
            anchors.fill: parent
            enabled: root.ready
            hoverEnabled: true
            cursorShape: root.ready ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: root.facade.send_now()
        }
        TooltipArea {
            anchors.fill: parent
            text: qsTr("立即向所选设备发送当前文本和文件。")
        }
    }
}
