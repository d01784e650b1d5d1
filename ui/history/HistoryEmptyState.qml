import QtQuick
import KorvaLine.Ui

// Shown in place of the list when no entry passes the filter and search (or
// the history is empty): a title and a hint, centred.
Item {
    id: root

    Column {
        objectName: "texts"
        width: root.width
        y: Math.max(0, (root.height - height) / 2)
        spacing: 6

        Text {
            objectName: "emptyTitle"
            width: root.width
            text: qsTr("没有找到传输记录")
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontCardTitle
            font.weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.textPrimary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "emptyHint"
            width: root.width
            text: qsTr("更换筛选条件或清空搜索关键词试试。")
            textFormat: Text.PlainText
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.textMuted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
