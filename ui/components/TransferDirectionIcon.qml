import QtQuick
import KorvaLine.Ui

// Outgoing (paper plane) or incoming (tray) pictogram, tinted, with a hint.
Image {
    id: root

    property string direction
    property color icon_color: Theme.defaultIconTint
    readonly property bool outgoing: direction === "sent"
    readonly property string hint: outgoing ? qsTr("发送方向：数据由本机发送。")
                                            : qsTr("接收方向：数据由本机接收。")

    width: 18
    height: 18
    sourceSize.width: 18; sourceSize.height: 18
    source: Theme.tinted(outgoing ? "send" : "receive", icon_color)
    Accessible.role: Accessible.Graphic
    Accessible.name: ""

    TooltipArea {
        objectName: "hint"
        text: root.hint
    }
}
