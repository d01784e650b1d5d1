import QtQuick
import KorvaLine.Ui
import KorvaLine.Facades

// The send-now bar below the send page: what will be sent where (or what is
// missing) and the send button, enabled by the desktop's send-ready rule.
// The card leaves a spacer at the bar's right end, so that it ends with
// the page's cards above it.
Item {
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

    readonly property real card_width: Math.max(0, width - Theme.pageColumnInset)

    Rectangle {
        objectName: "bar_card"
        width: root.card_width
        height: root.height
        radius: Theme.radiusPanel
        color: Theme.surface
        border.width: 1
        border.color: Theme.rule
    }

    Text {
        objectName: "bar_caption"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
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
        Accessible.role: Accessible.StaticText
        Accessible.name: text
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
    TextButton {
        id: sendButton
        objectName: "send_button"
        touch_name: "send_touch"
        readonly property bool enabled_look: root.ready
        x: root.card_width - 12 - width
        y: 10
        width: 90
        height: 36
        active: root.ready
        fill: Theme.accent
        hover_fill: Theme.accentStrong
        inactive_fill: Theme.disabledFill
        text: qsTr("立即发送")
        label_theme_family: false
        label_color: Theme.accentText
        inactive_label_color: Theme.disabledText
        tooltip: qsTr("立即向所选设备发送当前文本和文件。")
        onClicked: root.facade.send_now()
    }
}
