import QtQuick
import KorvaLine.Ui

// How a transfer connected: direct (bolt), relay, or unknown; own colours.
Image {
    id: root

    property string method
    readonly property string kind: method === "P2P" ? "p2p"
                                   : (method === "中继" || method === "relay") ? "relay" : "unknown"
    readonly property string hint: kind === "p2p" ? qsTr("P2P 直连：设备之间直接传输。")
                                   : kind === "relay" ? qsTr("中继传输：通过中继节点转发。")
                                   : qsTr("传输方式未知：记录中没有保存连接方式。")

    width: 18
    height: 18
    sourceSize.width: 18; sourceSize.height: 18
    source: Theme.icon("method-" + kind)
    Accessible.role: Accessible.Graphic
    Accessible.name: ""

    TooltipArea {
        objectName: "hint"
        text: root.hint
    }
}
